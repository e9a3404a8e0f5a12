; The Windows installer: puts the staged plug-in folder where the installed OBS loads plug-ins from
; and registers an uninstaller. Built by scripts/make-windows-installer, which passes:
;   STAGE    the staged folder (nebulix_YOLO26.dll, onnxruntime.dll, DirectML.dll, texts, data\)
;   FILES    an include file with the File and Delete lines for everything in STAGE
;   OUTFILE  the installer to write
;   VERSION  the project's version, x.y.z
;   OBS_API  33 (the DLL reports 33.0.3, refused by OBS 32) or 32 (reports 32.0.0)
; Exit codes in silent mode (/S): 0 done, 1 cancelled, 2 OBS is running, 3 this OBS refuses this build
; (OBS 32 and the API 33 build), 4 OBS older than 29, 5 no administrator rights.

!macro REQUIRE_DEFINE NAME
  !ifndef ${NAME}
    !error "${NAME} must be defined (-D${NAME}=...)"
  !endif
!macroend
!insertmacro REQUIRE_DEFINE STAGE
!insertmacro REQUIRE_DEFINE FILES
!insertmacro REQUIRE_DEFINE OUTFILE
!insertmacro REQUIRE_DEFINE VERSION
!insertmacro REQUIRE_DEFINE OBS_API
!if "${OBS_API}" != "33"
  !if "${OBS_API}" != "32"
    !error "OBS_API must be 33 or 32, not ${OBS_API}"
  !endif
!endif

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include "${FILES}"

!define PLUGIN "nebulix_YOLO26"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PLUGIN}"
!define OBS32_PACKAGE "${PLUGIN}-obs32-${VERSION}-windows-x64-setup.exe"
!define EXIT_CANCELLED 1
!define EXIT_OBS_RUNNING 2
!define EXIT_OBS_REFUSES 3
!define EXIT_OBS_TOO_OLD 4
!define EXIT_NO_ADMIN 5

Name "Nebulix YOLO26"
OutFile "${OUTFILE}"
BrandingText "Nebulix YOLO26 ${VERSION}"
; Set again in .onInit for all users (C:\ProgramData); the user does not pick it, OBS looks only there.
InstallDir "$APPDATA\obs-studio\plugins\${PLUGIN}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1031 "ProductName" "Nebulix YOLO26"
VIAddVersionKey /LANG=1031 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1031 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1031 "FileDescription" "Nebulix YOLO26 für OBS Studio – Installation"
VIAddVersionKey /LANG=1031 "CompanyName" "Nebulix YOLO26 developers"
VIAddVersionKey /LANG=1031 "LegalCopyright" "Nebulix YOLO26 developers"

Var ObsDir     ; OBS's program folder, empty if none was found
Var ObsVersion ; major.minor.patch of obs64.exe, empty if unknown
Var ObsMajor
Var BinDir     ; where nebulix_YOLO26.dll and its runtime go
Var FoundText  ; what the welcome page says about OBS
Var CreatedParents ; 2: we created obs-studio\ and plugins\, 1: only plugins\, 0: neither

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TITLE "Nebulix YOLO26 ${VERSION} für OBS Studio"
!define MUI_WELCOMEPAGE_TEXT "Dieser Assistent installiert den Videofilter Nebulix YOLO26: er findet Gesichter im Bild und macht sie unkenntlich, alles auf diesem Computer.$\r$\n$\r$\n$FoundText$\r$\n$\r$\nZielordner:$\r$\n$BinDir$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "Nebulix YOLO26 ist installiert.$\r$\n$\r$\nStarten Sie OBS Studio und fügen Sie einer Videoquelle (Kamera, Medienquelle) unter „Filter“ → „+“ den Filter „Nebulix YOLO26“ hinzu.$\r$\n$\r$\nEntfernen: Windows-Einstellungen → Apps → „Nebulix YOLO26“."
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

; Sets $0 to 1 while a process called obs64.exe runs, else to 0 (Toolhelp snapshot of all processes).
!macro OBS_RUNNING_FUNCTION PREFIX
Function ${PREFIX}ObsRunning
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $0 0
  System::Call 'kernel32::CreateToolhelp32Snapshot(i 2, i 0) p .r1' ; TH32CS_SNAPPROCESS
  ; PROCESSENTRY32W on x64: 568 bytes, szExeFile at offset 44.
  System::Alloc 568
  Pop $2
  System::Call '*$2(i 568)'
  System::Call 'kernel32::Process32FirstW(p r1, p r2) i .r3'
  ${DoWhile} $3 <> 0
    System::Call '*$2(i, i, i, i, l, i, i, i, i, i, &w260 .r4)'
    ${If} $4 == "obs64.exe" ; == ignores case
      StrCpy $0 1
      ${Break}
    ${EndIf}
    System::Call 'kernel32::Process32NextW(p r1, p r2) i .r3'
  ${Loop}
  System::Free $2
  System::Call 'kernel32::CloseHandle(p r1)'
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

; Asks to quit OBS until it no longer runs; stops with EXIT_OBS_RUNNING on "Abbrechen" or in silent mode.
Function ${PREFIX}RefuseWhileObsRuns
  retry:
    Call ${PREFIX}ObsRunning
    StrCmp $0 0 done
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "OBS Studio läuft gerade (obs64.exe).$\r$\n$\r$\nBitte beenden Sie OBS Studio und versuchen Sie es dann noch einmal." /SD IDCANCEL IDRETRY retry
    SetErrorLevel ${EXIT_OBS_RUNNING}
    Quit
  done:
FunctionEnd

Function ${PREFIX}RequireAdmin
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_OK|MB_ICONSTOP "Dafür sind Administratorrechte nötig." /SD IDOK
    SetErrorLevel ${EXIT_NO_ADMIN}
    Quit
  ${EndIf}
FunctionEnd
!macroend
!insertmacro OBS_RUNNING_FUNCTION ""
!insertmacro OBS_RUNNING_FUNCTION "un."

; OBS's installer writes its folder as the default value of HKLM\SOFTWARE\OBS Studio (64-bit view;
; the 32-bit view is read too, where a 32-bit installer without its own view would have put it);
; the version is that of bin\64bit\obs64.exe's version resource.
Function FindObs
  StrCpy $ObsDir ""
  StrCpy $ObsVersion ""
  StrCpy $ObsMajor 0
  ReadRegStr $0 HKLM "SOFTWARE\OBS Studio" ""
  ${If} $0 == ""
    SetRegView 32
    ReadRegStr $0 HKLM "SOFTWARE\OBS Studio" ""
    SetRegView 64
  ${EndIf}
  ${If} $0 == ""
  ${OrIfNot} ${FileExists} "$0\bin\64bit\obs64.exe"
    Return
  ${EndIf}
  StrCpy $ObsDir $0
  ClearErrors
  GetDllVersion "$ObsDir\bin\64bit\obs64.exe" $1 $2
  ${If} ${Errors}
    Return
  ${EndIf}
  IntOp $ObsMajor $1 >> 16
  IntOp $ObsMajor $ObsMajor & 0xFFFF
  IntOp $3 $1 & 0xFFFF
  IntOp $4 $2 >> 16
  IntOp $4 $4 & 0xFFFF
  StrCpy $ObsVersion "$ObsMajor.$3.$4"
FunctionEnd

Function .onInit
  SetShellVarContext all
  SetRegView 64
  Call RequireAdmin
  Call FindObs
  StrCpy $INSTDIR "$APPDATA\obs-studio\plugins\${PLUGIN}"

  ${If} $ObsVersion == ""
    ; No OBS (or none whose version can be read): the layout of OBS 33 and later for the default
    ; build; the OBS 32 build takes the older layout, which every release from 29 on loads.
    !if ${OBS_API} == 33
      StrCpy $BinDir "$INSTDIR"
      StrCpy $FoundText "OBS Studio wurde nicht gefunden. Das Plugin wird für OBS 33 und neuer installiert."
    !else
      StrCpy $BinDir "$INSTDIR\bin\64bit"
      StrCpy $FoundText "OBS Studio wurde nicht gefunden. Das Plugin wird für OBS 29 bis 32 installiert (OBS 33 lädt es dort auch)."
    !endif
    MessageBox MB_OKCANCEL|MB_ICONINFORMATION "$FoundText$\r$\n$\r$\nZielordner: $BinDir" /SD IDOK IDOK found_none_ok
      SetErrorLevel ${EXIT_CANCELLED}
      Quit
    found_none_ok:
  ${ElseIf} $ObsMajor < 29
    MessageBox MB_OK|MB_ICONSTOP "OBS Studio $ObsVersion ist zu alt für Nebulix YOLO26. Bitte aktualisieren Sie OBS Studio auf Version 29 oder neuer." /SD IDOK
    SetErrorLevel ${EXIT_OBS_TOO_OLD}
    Quit
  ${ElseIf} $ObsMajor < 33
    !if ${OBS_API} == 33
      ${If} $ObsMajor == 32
        MessageBox MB_OK|MB_ICONSTOP "OBS Studio $ObsVersion lädt dieses Paket nicht: es ist für OBS 33 gebaut, und OBS 32 weist Plugins ab, die für eine neuere OBS-Version gebaut sind.$\r$\n$\r$\nBitte nehmen Sie stattdessen das Paket für OBS 32:$\r$\n${OBS32_PACKAGE}" /SD IDOK
        SetErrorLevel ${EXIT_OBS_REFUSES}
        Quit
      ${EndIf}
    !endif
    ; OBS 29 to 32 load plug-ins from plugins\<name>\bin\64bit, with data\ in plugins\<name>\data.
    StrCpy $BinDir "$INSTDIR\bin\64bit"
    StrCpy $FoundText "Gefunden: OBS Studio $ObsVersion in $ObsDir."
  ${Else}
    StrCpy $BinDir "$INSTDIR"
    StrCpy $FoundText "Gefunden: OBS Studio $ObsVersion in $ObsDir."
  ${EndIf}

  Call RefuseWhileObsRuns
FunctionEnd

Section "Nebulix YOLO26" SecMain
  SectionIn RO
  Call RefuseWhileObsRuns ; OBS may have been started while the wizard was open

  ; Folders above ours that this installation creates, kept from an earlier installation.
  ClearErrors
  ReadRegDWORD $CreatedParents HKLM "${UNINSTALL_KEY}" "CreatedParents"
  ${If} ${Errors}
    StrCpy $CreatedParents 0
    ${IfNot} ${FileExists} "$APPDATA\obs-studio\*"
      StrCpy $CreatedParents 2
    ${ElseIfNot} ${FileExists} "$APPDATA\obs-studio\plugins\*"
      StrCpy $CreatedParents 1
    ${EndIf}
  ${EndIf}

  ; The binaries of an earlier installation for another OBS layout, so that only one copy remains.
  ${If} $BinDir == $INSTDIR
    !insertmacro NEBULIX_REMOVE_BINARIES "$INSTDIR\bin\64bit"
    RMDir "$INSTDIR\bin\64bit"
    RMDir "$INSTDIR\bin"
  ${Else}
    !insertmacro NEBULIX_REMOVE_BINARIES "$INSTDIR"
  ${EndIf}

  SetOutPath "$BinDir"
  !insertmacro NEBULIX_INSTALL_BINARIES
  !insertmacro NEBULIX_INSTALL_FILES
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SectionGetSize ${SecMain} $0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Nebulix YOLO26 (OBS-Plugin)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Nebulix YOLO26 developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "CreatedParents" $CreatedParents
SectionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
  Call un.RequireAdmin
  Call un.RefuseWhileObsRuns
FunctionEnd

Section "Uninstall"
  Call un.RefuseWhileObsRuns
  ClearErrors
  ReadRegDWORD $CreatedParents HKLM "${UNINSTALL_KEY}" "CreatedParents"
  ${If} ${Errors}
    StrCpy $CreatedParents 0
  ${EndIf}

  ; Both layouts: the binaries lie in one of the two.
  !insertmacro NEBULIX_REMOVE_BINARIES "$INSTDIR"
  !insertmacro NEBULIX_REMOVE_BINARIES "$INSTDIR\bin\64bit"
  RMDir "$INSTDIR\bin\64bit"
  RMDir "$INSTDIR\bin"
  !insertmacro NEBULIX_REMOVE_FILES
  ; Normally this runs in a copy in the temp folder, started by uninstall.exe, which may not have
  ; exited yet. Run in place (_?=), it cannot delete itself; whoever ran it that way does.
  StrCpy $1 0
  ${DoUntil} $EXEPATH == "$INSTDIR\uninstall.exe"
    Delete "$INSTDIR\uninstall.exe"
    ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= 100
      Delete /REBOOTOK "$INSTDIR\uninstall.exe"
      RMDir /REBOOTOK "$INSTDIR"
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
  RMDir "$INSTDIR"
  ${If} $CreatedParents >= 1
    RMDir "$APPDATA\obs-studio\plugins"
  ${EndIf}
  ${If} $CreatedParents >= 2
    RMDir "$APPDATA\obs-studio"
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
