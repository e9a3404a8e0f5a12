#!/usr/bin/env bash
# DirectML for real, under Wine: Direct3D 12 from vkd3d on Mesa's software Vulkan driver (lavapipe),
# built by shared/tools/wine-directml/setup.sh (cached under /var/cache/nebulix/). The Windows test
# program's DirectmlUnderWine tests run from a folder that holds those DLLs: the filter's own load
# (DirectML stays active, without graph fusion, whose faces match the CPU's), the packed plug-in in
# the host on three I420 frames against a CPU-fallback run, and a model no DirectML session builds
# or a failing check leaving the CPU.
# Each DirectML Run takes about half a second here, so the frames are few.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$ROOT/build-windows"
# shared/ lies beside the clone (beside the main work tree for a worktree under wt/).
TOOL="${NEBULIX_WINE_DIRECTML:-}"
for candidate in "$ROOT/../shared/tools/wine-directml" "$ROOT/../../shared/tools/wine-directml"; do
  [ -z "$TOOL" ] && [ -x "$candidate/setup.sh" ] && TOOL="$(cd "$candidate" && pwd)"
done
CACHE=/var/cache/nebulix/wine-directml-vkd3d-1.17

[ -x "${TOOL:-/none}/setup.sh" ] || { echo "windows-directml: shared/tools/wine-directml/setup.sh not found" >&2; exit 1; }
"$ROOT/scripts/build-windows"
echo "windows-directml: Direct3D 12 for Wine (cached in $CACHE)"
"$TOOL/setup.sh" "$CACHE" >/dev/null

# The test program and its DLLs in <root>\bin\64bit\ (a root without models\), with Direct3D 12 beside.
STAGE="$BUILD/directml"
BIN="$STAGE/bin/64bit"
rm -rf "$STAGE"
mkdir -p "$BIN" "$STAGE/frames" "$STAGE/models"
cp "$BUILD"/tests/{windows_tests.exe,obs.dll,onnxruntime.dll,DirectML.dll} "$BIN/"
cp "$CACHE"/{d3d12.dll,libvkd3d-1.dll,libvkd3d-shader-1.dll,libvkd3d-utils-1.dll,libgcc_s_seh-1.dll} "$BIN/"

# Three frames with one face each, as I420 planes and as the picture they came from.
frame() { # name source filter
  local size
  ffmpeg -loglevel error -nostdin -y -i "$2" -vf "$3" -frames:v 1 -f image2 -c:v ppm "$STAGE/frames/$1.ppm"
  size="$(head -c 20 "$STAGE/frames/$1.ppm" | sed -n 2p | tr ' ' x)"
  ffmpeg -loglevel error -nostdin -y -i "$STAGE/frames/$1.ppm" -pix_fmt yuv420p -f rawvideo \
    "$STAGE/frames/${1}_$size.i420"
}
frame a-messi /usr/share/doc/opencv-doc/examples/data/messi5.jpg null
frame b-astronaut /usr/lib/python3/dist-packages/skimage/data/astronaut.png null
frame c-messi-mirrored /usr/share/doc/opencv-doc/examples/data/messi5.jpg hflip
# The bundled model without its trim prelude, with int64 indices, and its first layers
# (tests/windows/make_directml_models.py).
"$ROOT/.deps/venv/bin/python" "$ROOT/tests/windows/make_directml_models.py" "$ROOT/.deps/models/yolo26n-face.onnx" \
  "$BUILD/package/nebulix_YOLO26/data/models/face-check.ppm" "$STAGE/models"

export WINEPREFIX="$BUILD/wine" WINEARCH=win64 WINEDEBUG=-all LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;d3d12=n;winedbg.exe=d" D3D12SHIM_TARGET=libvkd3d-utils-1.dll
export ROOT BUILD STAGE BIN
# Every Wine process of this run under one X display: Wine's DXGI needs one, and a wineserver
# started without it would keep its processes display-less.
wineserver -k 2>/dev/null || true
echo "windows-directml: tests under Wine with DirectML"
status=0
timeout --kill-after=30 900 xvfb-run -a bash -c '
  set -euo pipefail
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "windows-directml: creating the Wine prefix"
    timeout 300 wine wineboot --init
    wineserver -w
  fi
  winpath() { winepath -w "$1" 2>/dev/null; }
  status=0
  NEBULIX_DIRECTML=1 \
    NEBULIX_PACKAGE="$(winpath "$BUILD/package/nebulix_YOLO26")" \
    NEBULIX_DEFAULT_MODEL="$(winpath "$ROOT/.deps/models/yolo26n-face.onnx")" \
    NEBULIX_DIRECTML_FRAMES="$(winpath "$STAGE/frames")" \
    NEBULIX_DIRECTML_MODELS="$(winpath "$STAGE/models")" \
    wine "$BIN/windows_tests.exe" --gtest_color=no --gtest_filter="DirectmlUnderWine.*" || status=$?
  wineserver -k 2>/dev/null || true
  exit "$status"' || status=$?
exit "$status"
