#!/usr/bin/env bash
# The Debian packages as shipped: scripts/package --linux-only, then for each .deb lintian (no
# error, no warning), its file list, and the NEEDED lists of the module and the runner inside it.
# Installing them into real Debian releases with their OBS is the next suite's job.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
"$ROOT/scripts/package" --linux-only >/dev/null
VERSION="$(sed -n 's/^project(nebulix_YOLO26 VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

RUNTIME="libstdc++.so.6;libm.so.6;libgcc_s.so.1;libc.so.6"
for name in nebulix-yolo26 nebulix-yolo26-obs32; do
  deb="$ROOT/out/packages/${name}_${VERSION}_amd64.deb"
  echo "debian-package: $(basename "$deb")"
  lintian --fail-on error,warning "$deb" 2> >(grep -v 'root privileges' >&2)

  expected="$(printf '%s\n' ./usr/bin/nebulix-blur \
    ./usr/lib/x86_64-linux-gnu/nebulix_YOLO26/libonnxruntime.so.1 \
    ./usr/lib/x86_64-linux-gnu/obs-plugins/nebulix_YOLO26.so \
    "./usr/share/doc/$name/changelog.gz" "./usr/share/doc/$name/copyright" \
    "./usr/share/lintian/overrides/$name" ./usr/share/man/man1/nebulix-blur.1.gz \
    ./usr/share/obs/obs-plugins/nebulix_YOLO26/locale/de-DE.ini \
    ./usr/share/obs/obs-plugins/nebulix_YOLO26/locale/en-US.ini \
    ./usr/share/obs/obs-plugins/nebulix_YOLO26/manifest.json \
    ./usr/share/obs/obs-plugins/nebulix_YOLO26/models/yolo26n-face.onnx)"
  actual="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort)"
  if [ "$actual" != "$expected" ]; then
    echo "debian-package: unexpected files in $deb:" >&2
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    exit 1
  fi

  rm -rf "$WORK/root"
  dpkg-deb -x "$deb" "$WORK/root"
  module="$WORK/root/usr/lib/x86_64-linux-gnu/obs-plugins/nebulix_YOLO26.so"
  cmake "-DBINARY=$module" "-DALLOWED=libobs.so.0;libonnxruntime.so.1;$RUNTIME" \
    -P "$ROOT/tests/shared_libraries.cmake" >/dev/null
  cmake "-DBINARY=$WORK/root/usr/bin/nebulix-blur" "-DALLOWED=libobs.so.0;libonnxruntime.so.1;$RUNTIME" \
    -P "$ROOT/tests/shared_libraries.cmake" >/dev/null
  # The private runtime is found through the module's own run path, not the system's.
  readelf -d "$module" | grep -q 'RUNPATH.*\[\$ORIGIN/\.\./nebulix_YOLO26\]' ||
    { echo "debian-package: the module's RUNPATH does not name the private runtime" >&2; exit 1; }
  readelf -d "$WORK/root/usr/bin/nebulix-blur" | grep -q 'RUNPATH.*\[\$ORIGIN/\.\./lib/x86_64-linux-gnu/nebulix_YOLO26\]' ||
    { echo "debian-package: the runner's RUNPATH does not name the private runtime" >&2; exit 1; }
  # Which API each build reports, asked of the module itself (it loads with its private runtime).
  want=$((0x21000003))
  [ "$name" = nebulix-yolo26-obs32 ] && want=$((0x20000000))
  got="$(python3 -c 'import ctypes, sys; print(ctypes.CDLL(sys.argv[1]).obs_module_ver())' "$module")"
  [ "$got" = "$want" ] ||
    { echo "debian-package: $name reports API $(printf '%#x' "$got"), not $(printf '%#x' "$want")" >&2; exit 1; }
  echo "debian-package: $name ok (API $(printf '%#x' "$got"))"
done
