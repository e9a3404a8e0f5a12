#!/usr/bin/env bash
# The Windows-only sources still compile (MinGW-w64 syntax check).
set -euo pipefail
exec "$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-windows"
