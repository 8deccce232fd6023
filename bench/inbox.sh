#!/usr/bin/env bash
# A long inbox: one identity with 100,000 messages waiting (COUNT), each named as `send`
# names them and a dozen bytes long. Measures, each against its reference in turn through
# `bench_runner starts` (one run of each in turn, the order swapped every time):
#   1. `quorl read me --max 1` against `ls -U` of the inbox (RUNS runs; each run takes
#      one message, so the inbox shrinks by RUNS + 20 over the row);
#   2. `quorl list` against `ls -U` of the inbox;
#   3. `quorl poll me listen --once` on the backlog (it reports all of it and ends)
#      against `quorl read me --keep` (POLL_RUNS runs), and the listener's peak resident
#      set (/usr/bin/time %M, the median of three runs).
# Both commands of a pair run through `sh -c 'exec "$@" > /dev/null'`, so both pay the same
# shell and neither's output is measured. OLD_QUORL=<another quorl> adds that build's
# rows the same way, on a copy of the same inbox (for instance the tool before a change).
#
# The messages are written straight into the inbox by Python (100,000 runs of `quorl send`
# would take half an hour for their flushes alone), on the file system of the build
# directory. Builds quorl and bench_runner with the preset `bench` first. Knobs
# (environment): COUNT (default 100000), RUNS (default 200), POLL_RUNS (default 10).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${COUNT:-100000}
runs=${RUNS:-200}
poll_runs=${POLL_RUNS:-10}
old=${OLD_QUORL:-}

cd "$root"
source "$root/bench/lib.sh"
build_bench 2 quorl bench_runner
runner=$root/build/bench/bench/bench_runner
quorl=$root/build/bench/quorl/quorl

work=$(mktemp -d "$root/build/bench/inbox.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset QUORL_HANDOFF_CHILD QUORL_UNDER_WRAPPER QZT_TRAMPOLINE_HOPS QUORL_ID QUORL_SESSION_ID \
  QZT_HOME
export QZT_TRAMPOLINE_GUARD=1

# A home with the identity `me` and `count` messages, oldest first a microsecond apart.
make_home() {
  local home=$1
  HOME=$home "$quorl" poll me listen --once --pulse-interval 1 >/dev/null
  python3 - "$home/.qzt/quorlery/me/inbox" "$count" <<'PY'
import os, sys, time
inbox, count = sys.argv[1], int(sys.argv[2])
start = time.time_ns() - count * 1000 - 10**9
for i in range(count):
    name = f"{start + i * 1000:020d}-4242-{i}.msg"
    with open(os.path.join(inbox, name), "w") as f:
        f.write(f"message {i}\n")
PY
}

quiet=(/bin/sh -c 'exec "$@" > /dev/null' sh)
# "first" and "second" of `bench_runner starts` as "label mean_us median_us ratio_mean
# ratio_median" rows.
pair() {
  local label=$1 reference=$2 n=$3
  shift 3
  local first=() second=()
  while [[ $1 != -- ]]; do
    first+=("$1")
    shift
  done
  shift
  second=("$@")
  "$runner" starts "$n" "${quiet[@]}" "${first[@]}" -- "${quiet[@]}" "${second[@]}" \
    2>/dev/null >"$work/result"
  awk -v label="$label" -v reference="$reference" '
    $1 == "first" { fm = $2; fd = $3 }
    $1 == "second" { sm = $2; sd = $3 }
    $1 == "ratio" { rm = $2; rd = $3 }
    END {
      printf "%-34s %12.1f %12.1f\n", reference, fm / 1000, fd / 1000
      printf "%-34s %12.1f %12.1f %9.3f %9.3f\n", label, sm / 1000, sd / 1000, rm, rd
    }' "$work/result"
}


echo "start $(date -u '+%Y-%m-%d %H:%M:%S') UTC, load $(cut -d' ' -f1-3 /proc/loadavg)," \
  "$(df --output=fstype "$work" | tail -1), $count messages"
printf '%-34s %12s %12s %9s %9s\n' command "mean ms" "median ms" "x mean" "x median"
tools=("$quorl")
[[ -n $old ]] && tools+=("$old")
for tool in "${tools[@]}"; do
  suffix=""
  [[ $tool == "$old" ]] && suffix=" (old)"
  home=$work/home_${#suffix}
  make_home "$home"
  inbox=$home/.qzt/quorlery/me/inbox
  export HOME=$home
  pair "read --max 1$suffix" "ls -U" "$runs" ls -U "$inbox" -- "$tool" read me --max 1
  pair "list$suffix" "ls -U" "$runs" ls -U "$inbox" -- "$tool" list
  pair "poll --once$suffix" "read --keep$suffix" "$poll_runs" "$tool" read me --keep -- \
    "$tool" poll me listen --once
  echo "peak KiB: poll --once$suffix $(peak_rss "$tool" poll me listen --once)," \
    "read --keep$suffix $(peak_rss "$tool" read me --keep)," \
    "read --max 1$suffix $(peak_rss "$tool" read me --max 1)," \
    "list$suffix $(peak_rss "$tool" list)"
done
echo "end $(date -u '+%Y-%m-%d %H:%M:%S') UTC, load $(cut -d' ' -f1-3 /proc/loadavg)"
