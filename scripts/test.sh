#!/usr/bin/env bash
# Every test of the project: sets up what is missing, then
#   1. builds the dev preset (warnings are errors) and runs every test through ctest,
#   2. the same built by clang 14, and under the address/undefined-behaviour and the
#      thread sanitizer,
#   3. a short run of every fuzz target (FUZZ_SECONDS each, default 60),
#   4. the Windows build, cross-compiled with MinGW-w64, with its tests under Wine.
# Exits non-zero on any failure. QH_TEST_STAGES picks stages, e.g. "dev" or "dev asan".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
stages=${QH_TEST_STAGES:-dev clang asan tsan fuzz windows}
jobs=$(nproc 2>/dev/null || echo 2)

scripts/setup.sh libclang-rt-14-dev

for preset in dev clang asan tsan; do
  [[ " $stages " == *" $preset "* ]] || continue
  echo "== $preset: build and test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  # The sanitizers make unexpected reports fatal.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 TSAN_OPTIONS=halt_on_error=1 \
    ctest --preset "$preset" -j "$jobs" --timeout 600
done

if [[ " $stages " == *" fuzz "* ]]; then
  echo "== fuzz: ${FUZZ_SECONDS:-60}s per target"
  scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
fi

if [[ " $stages " == *" windows "* ]]; then
  echo "== windows: cross build, tests under Wine"
  scripts/windows_test.sh
fi
