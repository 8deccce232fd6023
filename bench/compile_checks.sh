#!/usr/bin/env bash
# Compile and link time of checks: 1,000 cases of ten equality checks each, in one file,
# for our harness (HARNESS_CASE + HARNESS_CHECK_EQ), doctest (TEST_CASE + CHECK_EQ) and
# GoogleTest (TEST + EXPECT_EQ), release flags (preset `bench`), one target at a time,
# the three in turn per round. The entries (harness_main, doctest's main, gtest_main) are
# built beforehand and not counted; the generated sources are made beforehand too.
#
# Needs /usr/bin/time, libgtest-dev and doctest-dev
# (scripts/setup.sh time libgtest-dev doctest-dev). Knobs: ROUNDS (default 1).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
rounds=${ROUNDS:-1}

cd "$root"
cmake --preset bench >/dev/null
kinds=(harness_checks doctest_checks gtest_checks)
for k in "${kinds[@]}"; do
  cmake --build "$build" --target "bench/$k.cpp" >/dev/null
done
cmake --build "$build" -j 2 --target harness_main bench_doctest_main >/dev/null

printf '%-22s %5s %10s %10s %10s %12s\n' target round "wall s" "user s" "sys s" "peak KiB"
for ((round = 1; round <= rounds; round++)); do
  for k in "${kinds[@]}"; do
    rm -f "$build/bench/CMakeFiles/bench_$k.dir/$k.cpp.o" "$build/bench/bench_$k"
    out=$( { /usr/bin/time -f '%e %U %S %M' cmake --build "$build" -j 1 --target "bench_$k" \
      >/dev/null; } 2>&1 | tail -1)
    read -r wall user sys peak <<<"$out"
    printf '%-22s %5d %10s %10s %10s %12s\n' "bench_$k" "$round" "$wall" "$user" "$sys" "$peak"
  done
done
