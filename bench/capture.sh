#!/usr/bin/env bash
# The runner's capture on Linux: 1 GiB of a child's standard output through os::run_process
# against the candidate read loops of bench_runner and `head -c | cat > /dev/null`; and
# 1,000 runs of a program that prints 100 bytes through os::run_process. Every command
# runs once per round, in an order shuffled anew each round (seeded by the round's number,
# so a rerun repeats it), so drift of the machine's load falls on all of them alike and
# no command always follows the same one: a capture right after a quiet stretch pays more
# for its fresh memory on a virtual machine that hands freed memory back to its host; each run is timed by hyperfine, and its peak resident
# set and CPU time (user + system, the children included) taken by /usr/bin/time. Prints
# one table of wall-time mean, standard deviation and median, median CPU time and the
# largest peak per command.
#
# Builds bench_runner with the preset `bench` first. OLD=<path of another bench_runner>
# adds that build's `capture` and `repeat` (for instance the runner before a change,
# built from `git archive` of that commit) as the rows "... (old)".
# Knobs (environment): ROUNDS (default 5), BYTES (default 1 GiB), SMALL_RUNS (default
# 1000), SKIP_LARGE=1 or SKIP_SMALL=1 to leave a part out.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-5}
bytes=${BYTES:-1073741824}
small_runs=${SMALL_RUNS:-1000}
old=${OLD:-}

for tool in hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "capture.sh: $tool is missing" >&2; exit 1; }
done

cd "$root"
cmake --preset bench >/dev/null
cmake --build build/bench -j 1 --target bench_runner >/dev/null
new=$root/build/bench/bench/bench_runner
head_bin=$(command -v head)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

names=()
commands=()
add() { names+=("$1"); commands+=("$2"); }
if [[ ${SKIP_LARGE:-0} != 1 ]]; then
  producer="$head_bin -c $bytes /dev/zero"
  add capture_run_process "$new capture $bytes $producer"
  [[ -n $old ]] && add capture_run_process_old "$old capture $bytes $producer"
  add capture_reserve "$new capture-reserve $bytes $producer"
  add capture_mremap "$new capture-hugepages $bytes $producer"
  add capture_direct "$new capture-direct $bytes $producer"
  add capture_memfd "$new capture-memfd $bytes $producer"
  add head_cat_pipeline "sh -c 'head -c $bytes /dev/zero | cat > /dev/null'"
fi
if [[ ${SKIP_SMALL:-0} != 1 ]]; then
  add small_run_process "$new repeat $small_runs 100 $head_bin -c 100 /dev/zero"
  [[ -n $old ]] && add small_run_process_old "$old repeat $small_runs 100 $head_bin -c 100 /dev/zero"
fi

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "start $(date -u '+%Y-%m-%d %H:%M:%S') UTC, load $(load)" >&2
count=${#names[@]}
for ((round = 0; round < rounds; round++)); do
  args=()
  for k in $(awk -v n="$count" -v seed="$round" 'BEGIN {
      srand(seed + 1); for (i = 0; i < n; i++) p[i] = i
      for (i = n - 1; i > 0; i--) { j = int(rand() * (i + 1)); t = p[i]; p[i] = p[j]; p[j] = t }
      for (i = 0; i < n; i++) print p[i] }'); do
    args+=(-n "${names[k]}" "/usr/bin/time -f %M_%U_%S -a -o $work/rss.${names[k]} ${commands[k]}")
  done
  hyperfine -N --style basic --runs 1 --export-csv "$work/round$round.csv" "${args[@]}" \
    >/dev/null
  # command,mean,... (seconds)
  awk -F, 'NR > 1 { print $1, $2 }' "$work/round$round.csv" >>"$work/times"
done
echo "end $(date -u '+%Y-%m-%d %H:%M:%S') UTC, load $(load)" >&2

printf '%-26s %9s %8s %10s %9s %10s\n' command "mean s" "sd s" "median s" "cpu s" "peak KiB"
for name in "${names[@]}"; do
  awk -v k="$name" '$1 == k { print $2 }' "$work/times" | sort -g >"$work/one"
  peak=$(cut -d_ -f1 "$work/rss.$name" | sort -n | tail -n 1)
  cpu=$(awk -F_ '{ print $2 + $3 }' "$work/rss.$name" | sort -g |
    awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  awk -v name="$name" -v peak="$peak" -v cpu="$cpu" '
    { v[NR] = $1; s += $1 }
    END {
      m = s / NR; for (i = 1; i <= NR; i++) d += (v[i] - m) ^ 2
      sd = NR > 1 ? sqrt(d / (NR - 1)) : 0
      med = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%-26s %9.3f %8.3f %10.3f %9.2f %10d\n", name, m, sd, med, cpu, peak
    }' "$work/one"
done
