#!/usr/bin/env bash
# Start-up of `quorl list` against /bin/true, with an empty home and with a home whose
# plugin registry names this quorl's own directory (the tool reads the registry, finds its
# own installation and runs the command itself). Each pair is measured by
# `bench_runner starts`: one run of each in turn, the order swapped every time, so the
# machine's drift falls on both alike. Prints mean and median per command and the ratios.
#
# Builds quorl and bench_runner with the preset `bench` first. Knobs (environment): RUNS
# (runs of each command per home, default 2000), OLD_QUORL=<another quorl> adds that build
# against /bin/true the same way (for instance the tool before a change).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-2000}
old=${OLD_QUORL:-}

cd "$root"
source "$root/bench/lib.sh"
build_bench 2 quorl bench_runner
runner=$root/build/bench/bench/bench_runner
quorl=$root/build/bench/quorl/quorl

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/empty_home"
# A registry naming the directory of `tool`, in the home for that tool.
registry_home() {
  local home=$work/registry_home_$2
  mkdir -p "$home/.rezuze/plugins"
  printf '{"version":2,"plugins":{"qzt@hobnix":[{"installPath":"%s","version":"x","scope":"user"}]}}\n' \
    "$(cd "$(dirname "$1")" && pwd)" >"$home/.rezuze/plugins/installed_plugins.json"
  echo "$home"
}

# Only the home decides what the tool does.
clear_tool_switches

echo "start $(date -u '+%Y-%m-%d %H:%M:%S') UTC, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-14s %-22s %12s %12s %10s %10s\n' home command "mean us" "median us" "x mean" "x median"
for home in empty_home registry_home; do
  tools=("$quorl")
  [[ -n $old ]] && tools+=("$old")
  for tool in "${tools[@]}"; do
    label="quorl list"
    [[ $tool == "$old" ]] && label="quorl list (old)"
    dir=$work/$home
    [[ $home == registry_home ]] && dir=$(registry_home "$tool" "${#label}")
    out=$(HOME=$dir USERPROFILE=$dir "$tool" list 2>&1) || {
      echo "startup.sh: $tool list failed in $home: $out" >&2
      exit 1
    }
    # Run by itself, never handed over: the output is the tool's own answer.
    [[ $out == "No quorls." ]] || {
      echo "startup.sh: $tool list in $home said: $out" >&2
      exit 1
    }
    # The tool's own "No quorls." goes to standard error, which is discarded.
    HOME=$dir USERPROFILE=$dir "$runner" starts "$runs" /bin/true -- "$tool" list \
      2>/dev/null >"$work/result"
    awk -v home="$home" -v label="$label" '
      $1 == "first" { tm = $2; td = $3 }
      $1 == "second" { qm = $2; qd = $3 }
      $1 == "ratio" { rm = $2; rd = $3 }
      END {
        printf "%-14s %-22s %12.1f %12.1f\n", home, "/bin/true", tm, td
        printf "%-14s %-22s %12.1f %12.1f %10.3f %10.3f\n", home, label, qm, qd, rm, rd
      }' "$work/result"
  done
done
echo "end $(date -u '+%Y-%m-%d %H:%M:%S') UTC, load $(cut -d' ' -f1-3 /proc/loadavg)"
