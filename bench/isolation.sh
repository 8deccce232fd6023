#!/usr/bin/env bash
# The cost of isolation (--isolate: each case in a child process of its own): the suite
# and a program of 1,000 trivial cases, each run with and without isolation, default
# thread count and one thread. Prints one table, then the 1,000-case program's ratios from
# starts in turn (bench_runner starts: one run with isolation, one without, the order
# swapped every time), which drift of the machine's load between hyperfine's batches does
# not skew; then what isolation costs whatever the number of cases (one case, with and
# without it, in turn), beside its floor on this machine: a copy of a small process that
# ends at once (bench_runner copies). bench/README.md holds the figures.
#
# Needs hyperfine (apt-get install hyperfine). Knobs (environment): RUNS (hyperfine runs of
# the suite, default 10), RUNS_1K (runs of the 1,000-case program, default 5), STARTS
# (starts in turn of each, default 400), JOBS (build parallelism, default 2).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-10}
runs_1k=${RUNS_1K:-5}
starts=${STARTS:-400}
jobs=${JOBS:-2}

command -v hyperfine >/dev/null || { echo "isolation.sh: hyperfine is missing" >&2; exit 1; }

# Nothing from the caller's environment may steer the programs under test, except the
# switch that allows the experimental options, --isolate among them.
while IFS= read -r name; do
  unset "$name"
done < <(env | sed -n 's/^\(HARNESS_[A-Za-z0-9_]*\)=.*/\1/p')
export HARNESS_EXPERIMENTAL=1

cd "$root"
# The suite from the release preset; the 1,000-case program from the bench preset (release
# flags and the benchmarks).
cmake --preset release >/dev/null
cmake --build build/release -j "$jobs" --target handoff_integration >/dev/null
cmake --preset bench >/dev/null
cmake --build build/bench -j "$jobs" --target bench_harness_1k_cases bench_runner >/dev/null

suite=build/release/tests/handoff_integration/handoff_integration
cases=build/bench/bench/bench_harness_1k_cases
runner=build/bench/bench/bench_runner
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

hyperfine -N --warmup 1 --runs "$runs" --export-csv "$work/suite.csv" \
  "$suite" "$suite -Z unstable-options --isolate" \
  "$suite --test-threads 1" "$suite --test-threads 1 -Z unstable-options --isolate" >&2
hyperfine -N --warmup 1 --runs "$runs_1k" --export-csv "$work/cases.csv" \
  "$cases" "$cases -Z unstable-options --isolate" \
  "$cases --test-threads 1" "$cases --test-threads 1 -Z unstable-options --isolate" >&2

echo
echo "machine: $(nproc) cores, $(uname -sr); load average $(cut -d' ' -f1-3 /proc/loadavg) at end"
echo
printf '%-78s %10s %8s %8s\n' "command (hyperfine -N, mean of runs)" "mean ms" "sd ms" "ratio"
for file in suite cases; do
  # Columns: command,mean,stddev,... in seconds; an isolated run is compared with the same
  # command without isolation.
  awk -F, 'NR > 1 {
    cmd = $1; plain = cmd; sub(/ -Z unstable-options --isolate/, "", plain)
    ratio = ""
    if (plain == cmd) { base[plain] = $2 } else { ratio = sprintf("%.2fx", $2 / base[plain]) }
    printf "%-78s %10.1f %8.1f %8s\n", cmd, $2 * 1000, $3 * 1000, ratio
  }' "$work/$file.csv"
done

echo
printf '%-28s %22s %22s %16s\n' "1,000 cases, in turn" "in process mean/median" "isolated mean/median" "ratio mean/med"
for threads in "" "--test-threads 1"; do
  # The programs write their reports to the same file; the runner's three lines come last.
  # shellcheck disable=SC2086 # $threads is zero or two words
  "$runner" starts "$starts" "$cases" $threads -- "$cases" $threads -Z unstable-options --isolate \
    >"$work/starts.txt" 2>&1
  tail -n 3 "$work/starts.txt" | awk -v label="${threads:-default threads}, $starts each" '
    $1 == "first" { a = sprintf("%.1f / %.1f ms", $2 / 1000, $3 / 1000) }
    $1 == "second" { b = sprintf("%.1f / %.1f ms", $2 / 1000, $3 / 1000) }
    $1 == "ratio" { r = sprintf("%.2fx / %.2fx", $2, $3) }
    END { printf "%-28s %22s %22s %16s\n", label, a, b, r }'
done

# One case: the program's start and end are the same both ways, so the difference is what
# one worker costs by itself (its copy, its start, its end), whatever the number of cases.
echo
printf '%-28s %22s %22s %16s\n' "fixed cost, in turn" "in process mean/median" "isolated mean/median" "difference"
"$runner" starts "$starts" "$cases" --exact case_00000 -- \
  "$cases" --exact case_00000 -Z unstable-options --isolate >"$work/one.txt" 2>&1
copy=$("$runner" copies "$starts")
tail -n 3 "$work/one.txt" | awk -v copy="$copy" -v label="1 case, $starts each" '
  $1 == "first" { a = $2; am = $3 }
  $1 == "second" { b = $2; bm = $3 }
  END {
    split(copy, c, " ")
    printf "%-28s %22s %22s %16s\n", label, sprintf("%.1f / %.1f ms", a / 1000, am / 1000),
      sprintf("%.1f / %.1f ms", b / 1000, bm / 1000), sprintf("+%.1f / +%.1f ms", (b - a) / 1000, (bm - am) / 1000)
    printf "%-28s %22s\n", "floor: a copy that ends", sprintf("%.2f / %.2f ms", c[2] / 1000, c[3] / 1000)
  }'
