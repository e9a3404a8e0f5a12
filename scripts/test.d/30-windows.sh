#!/usr/bin/env bash
# The Windows build, checked here: scripts/build-windows (DLL, zip and the Windows tests, cached),
# the DLL's exports and imports (objdump -p), then under Wine (wine64, no 32-bit part needed) the
# core's detector and frame tests, the installation tests on the real onnxruntime.dll, and the
# packed plug-in folder loaded as OBS 32.2+ and older releases load plug-ins, with decoy runtimes.
# A fresh machine spends most of its time on the one-off OpenCV build (cached in .deps/windows).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$ROOT/build-windows"

"$ROOT/scripts/build-windows"

echo "windows: exports and imports of the packed nebulix_YOLO26.dll"
PACKAGE="$BUILD/package/nebulix_YOLO26"
"$ROOT/tests/windows/check-dll" "$PACKAGE/nebulix_YOLO26.dll" # as shipped

echo "windows: zip layout"
ZIP="$ROOT/out/windows/nebulix_YOLO26-windows-x64.zip"
expected="$(printf 'nebulix_YOLO26/%s\n' DirectML.dll LIESMICH.txt README.txt \
  data/locale/de-DE.ini data/locale/en-US.ini data/manifest.json data/models/face-check.ppm \
  data/models/yolo26n-face.onnx \
  nebulix_YOLO26.dll onnxruntime.dll)"
actual="$(unzip -Z1 "$ZIP" | LC_ALL=C sort)"
if [ "$actual" != "$expected" ]; then
  echo "windows: unexpected zip contents:" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi
# The manifest carries the project's version (CMakeLists.txt) and the Windows architecture.
manifest="$(unzip -p "$ZIP" nebulix_YOLO26/data/manifest.json)"
version="$(sed -n 's/^project(nebulix_YOLO26 VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
"$ROOT/.deps/venv/bin/python" -c '
import json, sys
m = json.loads(sys.argv[2])
want = {"display_name": "Nebulix YOLO26", "id": "nebulix_yolo26", "version": sys.argv[1], "os_arch": "windows-x64"}
bad = {k: m.get(k) for k, v in want.items() if m.get(k) != v}
if bad or not m.get("description"):
    sys.exit("windows: manifest.json differs: %s" % (bad or "no description"))
' "$version" "$manifest"

# Wine in a prefix of its own inside the build folder; no Mono or Gecko prompts, no debug output.
export WINEPREFIX="$BUILD/wine" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A fixed locale: the tests' paths outside ASCII depend on the ANSI code page (1252 for en-US).
export LC_ALL=C.UTF-8
command -v wine >/dev/null || { echo "windows: wine missing; run scripts/setup" >&2; exit 1; }
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "windows: creating the Wine prefix"
  timeout 300 wine wineboot --init
  wineserver -w
fi

echo "windows: fixture models"
for script in "$ROOT"/tests/fixtures/make_*.py; do
  "$ROOT/.deps/venv/bin/python" "$script" "$BUILD/fixtures" >/dev/null
done

winpath() { winepath -w "$1" 2>/dev/null; }
echo "windows: tests under Wine"
status=0
NEBULIX_FIXTURES="$(winpath "$BUILD/fixtures")" \
  NEBULIX_DEFAULT_MODEL="$(winpath "$ROOT/.deps/models/yolo26n-face.onnx")" \
  NEBULIX_MODULE="$(winpath "$BUILD/nebulix_YOLO26.dll")" \
  NEBULIX_PACKAGE="$(winpath "$PACKAGE")" \
  timeout --kill-after=30 900 wine "$BUILD/tests/windows_tests.exe" --gtest_color=no || status=$?
wineserver -k 2>/dev/null || true
exit "$status"
