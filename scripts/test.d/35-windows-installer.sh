#!/usr/bin/env bash
# The Windows installers (scripts/make-windows-installer: the default build's and the one for OBS 32)
# under Wine, in the Windows suite's prefix, against fake OBS trees: an obs64.exe of OBS 28.1.2,
# 30.2.3, 32.2.2 or 33.0.0 (its version resource is all the installer reads) and OBS's registry
# key. Each case installs silently, compares the installed files with the staged folder and the
# layout that OBS release loads, loads the installed plug-in the way OBS does (the Windows tests'
# host probe) and uninstalls with the registered QuietUninstallString, after which nothing of ours
# may be left. Refusals: OBS 32 with the default installer, OBS 28, and a running obs64.exe for
# install and uninstall.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$ROOT/build-windows"
declare -A STAGE=([default]="$BUILD/package/nebulix_YOLO26" [obs32]="$BUILD/package-obs32/nebulix_YOLO26")
declare -A API=([default]=33 [obs32]=32)
PROBE="$BUILD/tests/windows_tests.exe"
T="$BUILD/installer-test"
started=$SECONDS

# Normally built a moment ago by the Windows suite; cached, so a second call costs seconds.
if [ ! -f "${STAGE[default]}/nebulix_YOLO26.dll" ] || [ ! -f "${STAGE[obs32]}/nebulix_YOLO26.dll" ] ||
  [ ! -f "$PROBE" ]; then
  "$ROOT/scripts/build-windows"
fi
for tool in makensis wine x86_64-w64-mingw32-gcc x86_64-w64-mingw32-windres; do
  command -v "$tool" >/dev/null || { echo "windows-installer: $tool missing; run scripts/setup" >&2; exit 1; }
done
rm -rf "$T"
mkdir -p "$T/out"

echo "windows-installer: building both installers"
version="$(sed -n 's/^project(nebulix_YOLO26 VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
declare -A INSTALLER=([default]="$T/out/nebulix_YOLO26-$version-windows-x64-setup.exe"
  [obs32]="$T/out/nebulix_YOLO26-obs32-$version-windows-x64-setup.exe")
jobs=()
for flavour in default obs32; do
  "$ROOT/scripts/make-windows-installer" "${STAGE[$flavour]}" "${INSTALLER[$flavour]}" "$version" \
    "${API[$flavour]}" >"$T/$flavour.log" 2>&1 &
  jobs+=("$!:$flavour")
done
for job in "${jobs[@]}"; do
  wait "${job%%:*}" || { cat "$T/${job#*:}.log" >&2; exit 1; }
done

echo "windows-installer: fake OBS 28.1.2, 30.2.3, 32.2.2 and 33.0.0"
for v in 28.1.2 30.2.3 32.2.2 33.0.0; do
  IFS=. read -r major minor patch <<<"$v"
  mkdir -p "$T/obs-$v/bin/64bit"
  x86_64-w64-mingw32-windres -DOBS_MAJOR="$major" -DOBS_MINOR="$minor" -DOBS_PATCH="$patch" \
    "$ROOT/tests/windows/installer/fake_obs.rc" -O coff -o "$T/obs-$v.res.o"
  x86_64-w64-mingw32-gcc -O2 -Wall -Wextra -Werror -o "$T/obs-$v/bin/64bit/obs64.exe" \
    "$ROOT/tests/windows/installer/fake_obs.c" "$T/obs-$v.res.o"
done

export WINEPREFIX="$BUILD/wine" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "windows-installer: creating the Wine prefix"
  timeout 300 wine wineboot --init
  wineserver -w
fi
trap 'wineserver -k 2>/dev/null || true' EXIT

PROGRAMDATA="$WINEPREFIX/drive_c/ProgramData"
PLUGIN_DIR='C:\ProgramData\obs-studio\plugins\nebulix_YOLO26'
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\nebulix_YOLO26'
OBS_KEY='HKLM\SOFTWARE\OBS Studio'
winpath() { winepath -w "$1" 2>/dev/null; }
fail() { echo "windows-installer: $*" >&2; exit 1; }
reg_value() { # name: the value's data in the uninstall key, or nothing
  wine reg query "$UNINSTALL_KEY" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
set_obs() { # version or "none", [registry view 64 or 32]: OBS's key pointing at that fake tree
  wine reg delete "$OBS_KEY" /f /reg:64 >/dev/null 2>&1 || true
  wine reg delete "$OBS_KEY" /f /reg:32 >/dev/null 2>&1 || true
  [ "$1" = none ] || wine reg add "$OBS_KEY" /ve /d "$(winpath "$T/obs-$1")" /f "/reg:${2:-64}" >/dev/null
}
# Nothing of ours from an earlier, broken run; the prefix has no obs-studio folder of its own.
wine reg delete "$UNINSTALL_KEY" /f >/dev/null 2>&1 || true
rm -rf "$PROGRAMDATA/obs-studio"

# A running obs64.exe, there until stop_obs: it says "running" once the process exists.
start_obs() { # version
  mkfifo "$T/obs.in" "$T/obs.out"
  wine "$T/obs-$1/bin/64bit/obs64.exe" --run <"$T/obs.in" >"$T/obs.out" &
  obs_job=$!
  exec 7>"$T/obs.in" 8<"$T/obs.out"
  local said=""
  read -r -t 120 said <&8 || true
  [ "${said%$'\r'}" = running ] || fail "the fake obs64.exe did not start"
}
stop_obs() {
  exec 7>&- 8<&-
  wait "$obs_job"
  rm -f "$T/obs.in" "$T/obs.out"
}

# The files below ProgramData\obs-studio, relative to it, sorted; folders end in "/".
installed_tree() {
  [ -d "$PROGRAMDATA/obs-studio" ] || return 0
  (cd "$PROGRAMDATA/obs-studio" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \)) |
    LC_ALL=C sort
}
# What one layout puts there: the staged folder with its DLLs in `bin` ("" or "bin/64bit/").
expected_tree() { # bin [extra lines]
  local bin="$1"; shift
  {
    printf '%s\n' plugins/ plugins/nebulix_YOLO26/ plugins/nebulix_YOLO26/uninstall.exe "$@"
    [ -z "$bin" ] || printf 'plugins/nebulix_YOLO26/%s\n' bin/ bin/64bit/
    (cd "${STAGE[default]}" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \)) |
      sed -E "s|^([^/]*\.dll)$|$bin\1|; s|^|plugins/nebulix_YOLO26/|"
  } | LC_ALL=C sort -u
}
check_tree() { # what [expected tree]
  local actual
  actual="$(installed_tree)"
  if [ "$actual" != "$2" ]; then
    echo "windows-installer: $1: unexpected files below C:\\ProgramData\\obs-studio:" >&2
    diff <(echo "$2") <(echo "$actual") >&2 || true
    exit 1
  fi
}

run_installer() { # flavour expected-exit-code
  local status=0
  wine "${INSTALLER[$1]}" /S || status=$?
  [ "$status" = "$2" ] || fail "the $1 installer exited with $status, not $2"
}

check_installed() { # case bin flavour
  local base="$PROGRAMDATA/obs-studio/plugins/nebulix_YOLO26" f package="${STAGE[$3]}"
  while read -r f; do
    local target="$base/$f"
    case "$f" in */*) ;; *.dll) target="$base/$2$f" ;; esac
    cmp -s "$package/$f" "$target" || fail "$1: $f differs from the staged file"
  done < <(cd "$package" && find . -type f -printf '%P\n')
  # Programs and Features.
  local want
  for want in "DisplayVersion=$version" "Publisher=Nebulix YOLO26 developers" "InstallLocation=$PLUGIN_DIR" \
    "UninstallString=\"$PLUGIN_DIR\\uninstall.exe\"" "QuietUninstallString=\"$PLUGIN_DIR\\uninstall.exe\" /S" \
    "NoModify=0x1" "NoRepair=0x1"; do
    [ "$(reg_value "${want%%=*}")" = "${want#*=}" ] || fail "$1: ${want%%=*} is '$(reg_value "${want%%=*}")'"
  done
  [ -n "$(reg_value DisplayName)" ] || fail "$1: no DisplayName"
  local size_kb=$(($(reg_value EstimatedSize))) staged_kb
  staged_kb="$(du -sk --apparent-size "$package" | cut -f1)"
  if [ "$size_kb" -lt $((staged_kb * 9 / 10)) ] || [ "$size_kb" -gt $((staged_kb * 11 / 10)) ]; then
    fail "$1: EstimatedSize $size_kb KB, the files take $staged_kb KB"
  fi
}

# The installed plug-in loaded as OBS loads it, with the model from the installed data folder; it
# names the API it reports on its second line.
check_loads() { # case bin loader api
  local result="$T/probe-$1.txt" plugin="$PLUGIN_DIR\\${2//\//\\}nebulix_YOLO26.dll"
  wine "$PROBE" --plugin-host-probe "$3" "$plugin" "$PLUGIN_DIR\\data" "$(winpath "$result")" 2>/dev/null ||
    fail "$1: the host probe failed"
  tr -d '\r' <"$result" >"$result.lf"
  grep -qxF "log=300|[Nebulix YOLO26] Version $version (gebaut für libobs $4.0)" "$result.lf" || {
    cat "$result.lf" >&2
    fail "$1: not the build for API $4"
  }
  grep -qxF 'log=300|[Nebulix YOLO26] Modell geladen: YOLO26 OK | CPU-Fallback' "$result.lf" || {
    cat "$result.lf" >&2
    fail "$1: the installed plug-in did not load its model"
  }
  ! grep -q -e '^error=' -e '^log=100|' "$result.lf" || { cat "$result.lf" >&2; fail "$1: errors"; }
  # Its runtime came from the installed folder.
  local want="module=${PLUGIN_DIR}\\${2//\//\\}"
  [ "$(grep -c '^module=' "$result.lf")" = 2 ] || { cat "$result.lf" >&2; fail "$1: runtime not loaded"; }
  while read -r line; do
    [ "${line,,}" = "${want,,}onnxruntime.dll" ] || [ "${line,,}" = "${want,,}directml.dll" ] ||
      fail "$1: $line is not the installed runtime"
  done < <(grep '^module=' "$result.lf")
}

# The uninstaller as Programs and Features runs it. It goes on in a copy of itself in the temp
# folder, so wait for every process of the prefix.
uninstall() { # case
  local command
  command="$(reg_value QuietUninstallString)"
  [ -n "$command" ] || fail "$1: nothing to uninstall"
  local exe="${command%\" /S}"
  wine "${exe#\"}" /S || fail "$1: the uninstaller failed"
  wineserver -w
  [ -z "$(reg_value DisplayName)" ] || fail "$1: the uninstall key is left"
}

# case | OBS | its registry view | installer | exit code | DLL folder below the plug-in folder |
# OBS's loader for the probe
cases=(
  "obs33|33.0.0|64|default|0||obs-32.2"
  "obs30|30.2.3|32|default|0|bin/64bit/|obs-29"
  "obs32_refused|32.2.2|64|default|3||"
  "obs28_refused|28.1.2|64|obs32|4||"
  "obs32|32.2.2|64|obs32|0|bin/64bit/|obs-32.2"
  "no_obs|none||default|0||"
  "no_obs_obs32|none||obs32|0|bin/64bit/|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name obs view flavour code bin loader <<<"$c"
  echo "windows-installer: $name (OBS $obs, $flavour installer)"
  set_obs "$obs" "$view"
  if [ "$name" = obs33 ]; then
    start_obs 33.0.0
    run_installer "$flavour" 2 # OBS runs
    check_tree "$name, OBS running" ""
    stop_obs
  fi
  if [ "$name" = no_obs_obs32 ]; then
    # Another plug-in's folder, there before us, stays.
    mkdir -p "$PROGRAMDATA/obs-studio/plugins/other-plugin"
    : >"$PROGRAMDATA/obs-studio/plugins/other-plugin/other-plugin.dll"
  fi
  before="$(installed_tree)"
  run_installer "$flavour" "$code"
  if [ "$code" != 0 ]; then
    check_tree "$name" "$before"
    [ -z "$(reg_value DisplayName)" ] || fail "$name: refused, yet registered"
    continue
  fi
  check_tree "$name" "$(expected_tree "$bin" ${before:+"$before"})"
  check_installed "$name" "$bin" "$flavour"
  [ -z "$loader" ] || check_loads "$name" "$bin" "$loader" "${API[$flavour]}"
  if [ "$name" = obs33 ]; then
    start_obs 33.0.0
    status=0
    # In place (_?=), so that its exit code is the uninstaller's own.
    wine "$WINEPREFIX/drive_c/ProgramData/obs-studio/plugins/nebulix_YOLO26/uninstall.exe" /S "_?=$PLUGIN_DIR" ||
      status=$?
    stop_obs
    [ "$status" = 2 ] || fail "$name: the uninstaller exited with $status while OBS ran, not 2"
    check_tree "$name, uninstall while OBS runs" "$(expected_tree "$bin")"
  fi
  if [ "$name" = obs30 ]; then
    # OBS updated to 33, the plug-in installed again: only the new layout is left.
    set_obs 33.0.0
    run_installer "$flavour" 0
    check_tree "$name, then OBS 33" "$(expected_tree "")"
    check_installed "$name, then OBS 33" "" "$flavour"
  fi
  uninstall "$name"
  check_tree "$name, uninstalled" "$before"
done
rm -rf "$PROGRAMDATA/obs-studio"
set_obs none
echo "windows-installer: all cases passed in $((SECONDS - started)) s"
