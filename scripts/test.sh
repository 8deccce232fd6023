#!/usr/bin/env bash
# Every test of the project: set up, build, run all tests through ctest. Exits non-zero
# on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh
cmake --preset dev
cmake --build --preset dev
ctest --preset dev --timeout 600
