#!/usr/bin/env bash
# Runs the built suite N times and counts failed runs and temporary directories left
# behind in the system temporary directory. Extra arguments go to every run.
# Usage: scripts/repeat_suite.sh N [suite options...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
suite=${SUITE:-$root/build/release/tests/handoff_integration/handoff_integration}
runs=${1:?usage: repeat_suite.sh N [suite options...]}
shift
tmp=${TMPDIR:-/tmp}

leftovers() { find "$tmp" -maxdepth 1 -name '.tmp??????' -newer "$marker" | wc -l; }
marker=$(mktemp)
failed=0
start=$(date +%s.%N)
for ((i = 1; i <= runs; i++)); do
  if ! out=$("$suite" "$@" 2>&1); then
    failed=$((failed + 1))
    printf 'run %d failed:\n%s\n' "$i" "$out" >&2
  fi
done
end=$(date +%s.%N)
left=$(leftovers)
rm -f "$marker"
printf 'runs: %d  failed: %d  leftover temporary directories: %d  mean run: %.2fs\n' \
  "$runs" "$failed" "$left" "$(echo "($end - $start) / $runs" | bc -l)"
[[ $failed -eq 0 && $left -eq 0 ]]
