#!/usr/bin/env bash
# The concurrency tests under ThreadSanitizer: the frame pass against settings, toggle and panel,
# and the worker of the lookahead and background modes against frames, updates, the toggle, the
# panel and removal, and the thread that blurs kept frames. The lookahead coverage test is left
# out here: under the sanitizer the slow model runs past its longest delay, so frames rightly go
# on with estimated boxes; the frames and threads it uses are exercised by the tests that run.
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
  GTEST_FILTER='Concurrency.*:AsyncPass*:FrameMasker.*-AsyncPass.LookaheadCovers*' xvfb-run -a ctest --output-on-failure -R '^(fixture_.*|unit_tests)$'
