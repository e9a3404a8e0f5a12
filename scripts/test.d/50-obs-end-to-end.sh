#!/usr/bin/env bash
# End to end in a real OBS Studio (Debian's obs-studio under Xvfb): the plug-in installed into a
# throw-away OBS, a media source playing the sample clip with the filter attached, recordings
# checked with an independent face detector. One short OBS run per scenario; see tests/e2e/run_e2e.py.
# Environment: NEBULIX_E2E_BUILD (build folder, default build/), NEBULIX_E2E_KEEP=1 keeps the
# work folder, NEBULIX_E2E_ONLY="name ..." runs only those scenarios, NEBULIX_E2E_FIGURES=FILE
# writes the figures per mode there (bench/report.py reads out/bench/e2e-modes.json).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${NEBULIX_E2E_BUILD:-$ROOT/build}"
MODEL="$ROOT/.deps/models/yolo26n-face.onnx"

missing=()
for tool in obs Xvfb ffmpeg ffprobe cmake; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
/usr/bin/python3 -c "import cv2, numpy" 2>/dev/null || missing+=("python3-opencv")
if [ "${#missing[@]}" -gt 0 ]; then
  echo "obs-end-to-end: missing ${missing[*]}; run scripts/setup" >&2
  exit 1
fi
if [ ! -f "$MODEL" ]; then
  echo "obs-end-to-end: no face model at $MODEL; run scripts/setup" >&2
  exit 1
fi

"$ROOT/scripts/build" "$BUILD"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/nebulix-e2e-clip.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
"$ROOT/scripts/make-sample-clip" "$WORK/sample.mp4"

args=(--build-dir "$BUILD" --clip "$WORK/sample.mp4" --model "$MODEL")
[ "${NEBULIX_E2E_KEEP:-0}" = 1 ] && args+=(--keep)
# shellcheck disable=SC2206 # scenario names are single words
[ -n "${NEBULIX_E2E_ONLY:-}" ] && args+=(--only ${NEBULIX_E2E_ONLY})
[ -n "${NEBULIX_E2E_FIGURES:-}" ] && args+=(--modes-json "${NEBULIX_E2E_FIGURES}")
# A hard limit over everything: every OBS run has its own time-outs and kills a hung OBS; this
# one catches anything else. The harness ends its OBS processes on SIGTERM.
timeout --kill-after=30 2400 /usr/bin/python3 "$ROOT/tests/e2e/run_e2e.py" "${args[@]}"
