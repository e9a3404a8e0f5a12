#!/usr/bin/env bash
# The tests where threads meet, under ThreadSanitizer: the frame pass against settings, toggle and
# panel; the worker of the lookahead and background modes against frames, updates, the toggle, the
# panel and removal; the mask thread; the whole lookahead chain on its own threads in real time;
# and the bounded queue and overlapped stages (read, filter, write) of a file run. The stepped
# scheduler tests run every step on one thread, so they are left to the other builds.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$ROOT/build-tsan"
GEN=()
command -v ninja >/dev/null && GEN=(-G Ninja)
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD" "${GEN[@]}" -DCMAKE_BUILD_TYPE=Debug -DNEBULIX_SANITIZE=thread \
    -DNEBULIX_WERROR=ON -DNEBULIX_BUILD_TOOLS=OFF
fi
cmake --build "$BUILD" -j "$(nproc)" --target unit_tests
cd "$BUILD"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/tests/sanitizer/tsan.supp" \
  xvfb-run -a ctest --output-on-failure -j "$(nproc)" \
  -R '^(fixture_.*|unit\.(Concurrency|ThreadedModesInRealTime|KeptRing|BoundedQueue|StagePipeline)\..*)$'
