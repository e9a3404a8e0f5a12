#!/usr/bin/env bash
# Smoke run of the frame fuzzer: ten seconds from a fixed seed, so that the target keeps building,
# and keeps passing on the corpus collected so far.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
"$ROOT/scripts/fuzz" 10 -seed=1
