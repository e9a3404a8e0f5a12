#!/usr/bin/env bash
# The Debian packages in the OBS releases Debian ships, each in a clean chroot: bookworm (OBS 29),
# trixie (30) and sid (32). In each run apt installs the package, the chroot's /usr/bin/obs records
# the sample clip under Xvfb with the filter attached, the recording is judged by the end-to-end
# judge, and apt removes and purges the package (tests/releases/run_release.py). In sid the default
# package must be refused as built for a newer libobs, and the obs32 package must load and blur.
# The prepared chroots are cached outside the clone (scripts/release-chroot); every run unpacks a
# fresh copy (tests/releases/fresh-chroot.sh). Needs root.
# Environment: NEBULIX_RELEASES_JOBS (runs at once; default 4 with 8 or more cores, else 1),
# NEBULIX_KEEP=1 keeps the chroots of the runs.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
if [ "$(id -u)" != 0 ]; then
  echo "obs-releases: needs root (debootstrap, chroot, mounts)" >&2
  exit 1
fi
missing=()
for tool in debootstrap zstd unshare ffmpeg ffprobe dpkg-deb; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
/usr/bin/python3 -c "import cv2, numpy" 2>/dev/null || missing+=("python3-opencv")
if [ "${#missing[@]}" -gt 0 ]; then
  echo "obs-releases: missing ${missing[*]}; run scripts/setup" >&2
  exit 1
fi

VERSION="$(sed -n 's/^project(nebulix_YOLO26 VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
DEFAULT="$ROOT/out/packages/nebulix-yolo26_${VERSION}_amd64.deb"
OBS32="$ROOT/out/packages/nebulix-yolo26-obs32_${VERSION}_amd64.deb"
stale() {
  local deb
  for deb in "$DEFAULT" "$OBS32"; do
    [ -f "$deb" ] || return 0
    [ -n "$(find "$ROOT/src" "$ROOT/data" "$ROOT/cmake" "$ROOT/packaging" "$ROOT/tools" \
      "$ROOT/CMakeLists.txt" "$ROOT/scripts/package" -newer "$deb" -print -quit)" ] && return 0
  done
  return 1
}
if stale; then
  "$ROOT/scripts/package" --linux-only >/dev/null
fi

# The three chroots are prepared at once: mostly waiting for the mirror and dpkg.
WORK="$(mktemp -d "${TMPDIR:-/var/tmp}/nebulix-releases.XXXXXX")"
cleanup() {
  local pids
  pids="$(jobs -p)"
  # Each run's fresh-chroot.sh ends what runs in its chroot and undoes its mounts on TERM.
  # shellcheck disable=SC2086 # one pid a word
  [ -n "$pids" ] && kill -TERM $pids 2>/dev/null
  wait
  [ "${NEBULIX_KEEP:-0}" = 1 ] || rm -rf --one-file-system "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
"$ROOT/scripts/make-sample-clip" "$WORK/sample.mp4" >/dev/null

# The three chroots are prepared at once: mostly waiting for the mirror and dpkg.
declare -A TARBALL PREPARING
for suite in bookworm trixie sid; do
  "$ROOT/scripts/release-chroot" "$suite" >"$WORK/$suite.tarball" &
  PREPARING[$suite]=$!
done
failed=0
for suite in bookworm trixie sid; do
  wait "${PREPARING[$suite]}" || failed=1
  TARBALL[$suite]="$(cat "$WORK/$suite.tarball")"
done
if [ "$failed" != 0 ]; then
  echo "obs-releases: preparing a chroot failed" >&2
  exit 1
fi

# name suite package expectation
RUNS=(
  "bookworm bookworm $DEFAULT blur"
  "trixie trixie $DEFAULT blur"
  "sid-default sid $DEFAULT refused"
  "sid-obs32 sid $OBS32 blur"
)
JOBS="${NEBULIX_RELEASES_JOBS:-}"
[ -n "$JOBS" ] || { [ "$(nproc)" -ge 8 ] && JOBS=4 || JOBS=1; }

one_run() { # name suite deb expectation
  # A hard limit over everything; each OBS run has its own time-outs. exec: the job's pid is
  # timeout's, which hands a TERM on to fresh-chroot.sh.
  exec timeout --kill-after=30 900 "$ROOT/tests/releases/fresh-chroot.sh" "${TARBALL[$2]}" "$WORK/$1" \
    /usr/bin/python3 "$ROOT/tests/releases/run_release.py" --chroot "$WORK/$1/root" --deb "$3" \
    --clip "$WORK/sample.mp4" --expect "$4" --name "$1" --tmp "$WORK" >"$WORK/$1.log" 2>&1
}

declare -A PID
bad=()
finish() { # name
  local rc=0
  wait "${PID[$1]}" || rc=$?
  cat "$WORK/$1.log"
  [ "$rc" = 0 ] || bad+=("$1")
}
started=()
for run in "${RUNS[@]}"; do
  read -r name suite deb expect <<<"$run"
  one_run "$name" "$suite" "$deb" "$expect" &
  PID[$name]=$!
  started+=("$name")
  if [ "${#started[@]}" -ge "$JOBS" ]; then
    finish "${started[0]}"
    started=("${started[@]:1}")
  fi
done
for name in "${started[@]}"; do finish "$name"; done

if [ "${#bad[@]}" -gt 0 ]; then
  echo "obs-releases: failed: ${bad[*]}" >&2
  exit 1
fi
echo "obs-releases: all runs passed"
