#!/usr/bin/env bash
# Message latency and idle wake-ups of `quorl poll` (bench_poll_latency, see the top of
# bench/poll_latency_bench.cpp): the quorl of this tree and, when OLD_QUORL names
# another build of the tool, that one in the same run for reference, alternately.
#
# Knobs (environment): SENDS (messages per latency run, default 200), IDLE_SECONDS
# (default 10), ROUNDS (how often each tool is measured, default 1), JOBS (build
# parallelism, default 2), OLD_QUORL (path of another quorl executable).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
sends=${SENDS:-200}
idle_seconds=${IDLE_SECONDS:-10}
rounds=${ROUNDS:-1}
jobs=${JOBS:-2}

cd "$root"
# Warnings are not errors here for the reason given in bench/run.sh.
cmake --preset bench >/dev/null
cmake --build "$build" -j "$jobs" --target bench_poll_latency quorl >/dev/null

tools=("$build/quorl/quorl")
[ -n "${OLD_QUORL:-}" ] && tools+=("$OLD_QUORL")
for round in $(seq 1 "$rounds"); do
  for tool in "${tools[@]}"; do
    echo "== round $round: $tool"
    "$build/bench/bench_poll_latency" latency "$tool" "$sends"
    "$build/bench/bench_poll_latency" idle "$tool" "$idle_seconds"
  done
done
