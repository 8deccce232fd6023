#!/usr/bin/env bash
# Every test of the project: sets up what is missing, then
#   1. format: every tracked C++ file is as clang-format (.clang-format) would write it;
#      layers: every include is one ARCHITECTURE.md allows (scripts/check_layers.sh), and
#      the check fails where it should (scripts/check_layers_test.sh),
#   2. dev: the debug build with GCC (warnings are errors), every test through ctest,
#   3. asan: clang 14 with the address and undefined-behaviour sanitizers, every test,
#   4. tsan: GCC with the thread sanitizer, every test,
#   5. consumer: the example project (examples/mathlib) against the harness's installed
#      package and through FetchContent (scripts/test_consumer.sh),
#   6. fuzz: a short run of every fuzz target (FUZZ_SECONDS each, default 60),
#   7. windows: the Windows build, cross-compiled with MinGW-w64, its tests under Wine,
#   8. package: the Debian package built, checked with lintian, installed, run and removed
#      (scripts/test_package.sh).
# Exits non-zero on any failure. QH_TEST_STAGES picks stages, e.g. "dev" or "dev asan";
# "clang" (the plain clang 14 debug build) is not among the default ones, since the asan
# stage builds with clang 14 already. The time of each stage is printed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
stages=${QH_TEST_STAGES:-format layers dev asan tsan consumer fuzz windows package}
jobs=$(nproc 2>/dev/null || echo 2)
# ctest runs each case of every test program as a process of its own, and most cases spend
# their time waiting for the processes and timers they start; two per core keeps the cores
# as busy as the programs' own worker threads did when each program was one test.
test_jobs=$((jobs * 2))

scripts/setup.sh libclang-rt-14-dev

timings=()
stage_started=0
begin_stage() {
  echo "== $1"
  stage_started=$SECONDS
}
end_stage() {
  local took=$((SECONDS - stage_started))
  timings+=("$(printf '%-8s %3dm%02ds' "$1" $((took / 60)) $((took % 60)))")
}
report_times() {
  ((${#timings[@]})) || return 0
  echo "== stage times"
  printf '  %s\n' "${timings[@]}"
}
trap report_times EXIT

wants() { [[ " $stages " == *" $1 "* ]]; }

if wants format; then
  begin_stage "format: clang-format --dry-run -Werror on every tracked C++ file"
  git ls-files -z -- '*.cpp' '*.hpp' | xargs -0 clang-format-14 --dry-run -Werror
  end_stage format
fi

if wants layers; then
  begin_stage "layers: includes against ARCHITECTURE.md"
  scripts/check_layers.sh
  scripts/check_layers_test.sh
  end_stage layers
fi

for preset in dev clang asan tsan; do
  wants "$preset" || continue
  begin_stage "$preset: build and test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  # The sanitizers make unexpected reports fatal.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 TSAN_OPTIONS=halt_on_error=1 \
    ctest --preset "$preset" -j "$test_jobs" --timeout 600
  end_stage "$preset"
done

if wants consumer; then
  begin_stage "consumer: the example project against the installed harness and through FetchContent"
  scripts/test_consumer.sh
  end_stage consumer
fi

if wants fuzz; then
  begin_stage "fuzz: ${FUZZ_SECONDS:-60}s per target"
  scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
  end_stage fuzz
fi

if wants windows; then
  begin_stage "windows: cross build, tests under Wine"
  scripts/windows_test.sh -j "$test_jobs"
  end_stage windows
fi

if wants package; then
  begin_stage "package: the Debian package, lintian, install, run, remove"
  JOBS=$jobs scripts/test_package.sh
  end_stage package
fi
