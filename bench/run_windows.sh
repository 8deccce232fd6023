#!/usr/bin/env bash
# The runner's capture on Windows: cross-builds bench_runner with MinGW-w64 (release flags)
# and runs it under Wine, capturing SIZES MiB of a child's standard output through
# os::run_process and, for reference, through a plain CreatePipe/ReadFile loop. The child
# is bench_runner itself in its `emit` mode. Prints one row per size and mode: the time
# the capture took inside the process (mean and spread of RUNS runs), that time per GiB
# (equal per-GiB times across sizes mean linear growth), the CPU time of the process and
# its child, and the peak resident set. The runs go in rounds over every size and mode.
#
# Knobs (environment): SIZES (MiB, default "128 256 512 1024"), RUNS (default 3),
# JOBS (build parallelism, default 2). Needs /usr/bin/time, wine64 and the MinGW-w64
# compiler (scripts/windows_test.sh installs them).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/windows-bench
sizes=${SIZES:-128 256 512 1024}
runs=${RUNS:-3}
jobs=${JOBS:-2}

cd "$root"
cmake -S . -B "$build" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQH_BUILD_BENCH=ON -DQH_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target bench_runner
exe=$build/bench/bench_runner.exe

export WINEPREFIX=$build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || command -v wineserver64 || echo /usr/lib/wine/wineserver64)
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot -i
  "$wineserver" -w
fi
work=$(mktemp -d)
# One Wine server for every run, so that none of them pays for starting it (one that is
# running already for this prefix serves as well).
"$wineserver" -p || true
trap 'rm -rf "$work"; "$wineserver" -k 2>/dev/null || true' EXIT
"$wine" "$exe" capture 0 "$exe" emit 0 >/dev/null

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
# Rounds of every size and mode in turn, so that a change of the machine's load falls on
# all of them alike; each run appends "mode mib ms wall_s user_s sys_s peak_kib".
for ((round = 0; round < runs; ++round)); do
  for mib in $sizes; do
    bytes=$((mib * 1048576))
    for mode in capture capture-plain; do
      /usr/bin/time -f '%e %U %S %M' -o "$work/time" \
        "$wine" "$exe" "$mode" "$bytes" "$exe" emit "$bytes" >"$work/out"
      ms=$(awk -v m="$mode" '$1 == m { print $2 }' "$work/out")
      echo "$mode $mib $ms $(cat "$work/time")" >>"$work/runs"
    done
  done
done

echo
echo "machine: $(nproc) cores, $(uname -sr), $("$wine" --version), $(x86_64-w64-mingw32-g++-posix --version | head -n 1)"
echo "load average (1/5/15 min): $load_start at start, $(cut -d' ' -f1-3 /proc/loadavg) at end"
echo
echo "in-process ms: the capture's own time, mean and sample deviation of $runs runs; per GiB: that"
echo "mean scaled to 1 GiB; cpu s: user + system time of the process and its child; peak KiB:"
echo "the largest maximum resident set of the runs (/usr/bin/time %M)"
echo
printf '%-42s %9s %8s %10s %8s %9s\n' "capture under Wine" "in-proc ms" "sd ms" "ms per GiB" "cpu s" "peak KiB"
for mib in $sizes; do
  for mode in capture capture-plain; do
    label="$mib MiB, $([[ $mode == capture ]] && echo "os::run_process" || echo "plain ReadFile loop (reference)")"
    awk -v label="$label" -v mib="$mib" -v mode="$mode" '
      $1 == mode && $2 == mib { ms[n++] = $3; cpu += $5 + $6; if ($7 > peak) peak = $7 }
      END {
        for (i = 0; i < n; ++i) sum += ms[i]
        mean = sum / n
        for (i = 0; i < n; ++i) var += (ms[i] - mean) ^ 2
        sd = n > 1 ? sqrt(var / (n - 1)) : 0
        printf "%-42s %9.1f %8.1f %10.1f %8.2f %9d\n", label, mean, sd, mean * 1024 / mib, cpu / n, peak
      }' "$work/runs"
  done
done
