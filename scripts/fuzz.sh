#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a while (default 60 seconds; first
# argument to change it), one per processor at a time (FUZZ_JOBS to change it), starting
# from the seed corpus in fuzz/corpus/<target>. Every finding kept in
# fuzz/regressions/<target>/ is replayed first. Exits non-zero when a
# target crashes or a check inside it fails; the crashing input is left in build/fuzz/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}

scripts/setup.sh libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# The targets are listed once, in fuzz/CMakeLists.txt; configuring writes the list here.
mapfile -t targets < build/fuzz/fuzz_targets.txt
# Regressions first, all of them, before any time is spent searching.
for target in "${targets[@]}"; do
  if compgen -G "fuzz/regressions/$target/*" >/dev/null; then
    build/fuzz/fuzz/$target fuzz/regressions/$target/*
  fi
done

# One target per processor at a time: each run is a single process bound by the clock, so
# the whole stage takes the time of one target per processor instead of all of them.
run_target() {
  local target=$1 work=build/fuzz/corpus/$1
  # Work on a copy so a run never changes the committed seeds.
  mkdir -p "$work"
  cp -n fuzz/corpus/$target/* "$work"/ 2>/dev/null || true
  (cd build/fuzz && "$root/build/fuzz/fuzz/$target" -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$root/build/fuzz/$target-" "$root/$work" \
    >"$root/build/fuzz/$target.log" 2>&1)
}
parallel=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
declare -A running=()
failed=()
finish_one() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  local target=${running[$pid]}
  unset "running[$pid]"
  echo "fuzz: $target (${seconds}s)"
  tail -n 12 "build/fuzz/$target.log"
  ((status == 0)) || failed+=("$target")
}
for target in "${targets[@]}"; do
  while ((${#running[@]} >= parallel)); do finish_one; done
  run_target "$target" &
  running[$!]=$target
done
while ((${#running[@]})); do finish_one; done
if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]} (the crashing input is in build/fuzz/)" >&2
  exit 1
fi
echo "fuzz: all targets ran clean"
