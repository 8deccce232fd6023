#!/usr/bin/env bash
# Builds the benchmark programs (preset `bench`) and measures, printing one table:
#   1. harness overhead: 10,000 trivial cases, our harness (one thread and the default
#      thread count) against GoogleTest; wall time, peak RSS and compile time;
#   2. runner: /bin/true through os::run_process against posix_spawn + waitpid, and
#      capturing 1 GiB of standard output against `head | cat > /dev/null`;
#   3. start-up of `quorl list` (empty home, and a home with a registry) against /bin/true.
#
# Needs hyperfine and /usr/bin/time (apt-get install hyperfine time).
# Knobs (environment): RUNS (hyperfine runs of the short programs, default 20),
# CAPTURE_RUNS (runs of the 1 GiB captures, default 5), SPAWN_ITERATIONS (default 1000),
# COMPILE_TIMES=0 skips the compile-time measurements (the GoogleTest program takes
# minutes), JOBS (build parallelism, default 2).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
runs=${RUNS:-20}
capture_runs=${CAPTURE_RUNS:-5}
spawn_iterations=${SPAWN_ITERATIONS:-1000}
compile_times=${COMPILE_TIMES:-1}
jobs=${JOBS:-2}
gib=1073741824

for tool in hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 1; }
done

# Nothing from the caller's environment may steer the programs under test.
while IFS= read -r name; do
  unset "$name"
done < <(env | sed -n 's/^\(HARNESS_[A-Za-z0-9_]*\|GTEST_[A-Za-z0-9_]*\)=.*/\1/p')

work=$(mktemp -d)
source "$root/bench/lib.sh"
trap 'rm -rf "$work"' EXIT

# --- build --------------------------------------------------------------------------------
cd "$root"
cmake --preset bench >/dev/null
cmake --build "$build" -j "$jobs" --target bench_harness_cases bench_gtest_cases bench_runner
quorl_ok=1
cmake --build "$build" -j "$jobs" --target quorl || quorl_ok=0

bin=$build/bench
quorl=$build/quorl/quorl

# --- helpers ------------------------------------------------------------------------------
sep=$'\x1f'
rows=() # label, mean ms, sd ms, peak RSS KiB, note; separated by $sep

# hyperfine over name/command pairs; appends "name mean_ms sd_ms" lines to $work/times.
time_commands() {  # runs warmup name cmd [name cmd]...
  local n=$1 warmup=$2
  shift 2
  local args=()
  while (($#)); do
    args+=(-n "$1" "$2")
    shift 2
  done
  hyperfine -N --style basic --warmup "$warmup" --runs "$n" --export-csv "$work/hf.csv" \
    "${args[@]}" >&2
  # command,mean,stddev,median,user,system,min,max (seconds)
  awk -F, 'NR > 1 { printf "%s %.3f %.3f\n", $1, $2 * 1000, $3 * 1000 }' "$work/hf.csv" \
    >>"$work/times"
}

mean_of() { awk -v k="$1" '$1 == k { print $2 }' "$work/times" | tail -n 1; }
sd_of() { awk -v k="$1" '$1 == k { print $3 }' "$work/times" | tail -n 1; }


ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t ? "met" : "MISSED") }'; }

add_row() { rows+=("$1$sep$2$sep$3$sep$4$sep$5"); }

load() { cut -d' ' -f1-3 /proc/loadavg; }
load_start=$(load)

# --- 1. harness overhead ------------------------------------------------------------------
h=$bin/bench_harness_cases
g=$bin/bench_gtest_cases
time_commands "$runs" 3 \
  harness_1_thread "$h --test-threads 1" \
  harness_default_threads "$h" \
  gtest "$g"
for k in harness_1_thread harness_default_threads gtest; do
  case $k in
    harness_1_thread) cmd=("$h" --test-threads 1) ;;
    harness_default_threads) cmd=("$h") ;;
    gtest) cmd=("$g") ;;
  esac
  rss=$(peak_rss "${cmd[@]}")
  note=""
  if [[ $k != gtest ]]; then
    r=$(ratio "$(mean_of $k)" "$(mean_of gtest)")
    note="${r}x GoogleTest"
    [[ $k == harness_1_thread ]] && note="$note (target <= 0.50: $(verdict "$r" 0.50))"
  fi
  add_row "10k cases: $k" "$(mean_of $k)" "$(sd_of $k)" "$rss" "$note"
done

# --- 2. runner ----------------------------------------------------------------------------
"$bin/bench_runner" spawn "$spawn_iterations" /bin/true >"$work/spawn"
direct_us=$(awk '$1 == "direct" { print $2 }' "$work/spawn")
runner_us=$(awk '$1 == "run_process" { print $2 }' "$work/spawn")
r=$(ratio "$runner_us" "$direct_us")
add_row "/bin/true via posix_spawn+waitpid (in-process mean of $spawn_iterations)" \
  "$(awk -v u="$direct_us" 'BEGIN { printf "%.3f", u / 1000 }')" "-" "-" ""
add_row "/bin/true via os::run_process (in-process mean of $spawn_iterations)" \
  "$(awk -v u="$runner_us" 'BEGIN { printf "%.3f", u / 1000 }')" "-" "-" \
  "${r}x direct (target <= 1.20: $(verdict "$r" 1.20))"

head_bin=$(command -v head)
capture=("$bin/bench_runner" capture $gib "$head_bin" -c $gib /dev/zero)
capture_plain=("$bin/bench_runner" capture-plain $gib "$head_bin" -c $gib /dev/zero)
capture_huge=("$bin/bench_runner" capture-hugepages $gib "$head_bin" -c $gib /dev/zero)
pipeline=(sh -c "head -c $gib /dev/zero | cat > /dev/null")
time_commands "$capture_runs" 1 \
  capture_run_process "${capture[*]}" \
  capture_plain_reader "${capture_plain[*]}" \
  capture_hugepages "${capture_huge[*]}" \
  head_cat_pipeline "sh -c 'head -c $gib /dev/zero | cat > /dev/null'"
r=$(ratio "$(mean_of capture_run_process)" "$(mean_of head_cat_pipeline)")
add_row "1 GiB stdout captured by os::run_process" "$(mean_of capture_run_process)" \
  "$(sd_of capture_run_process)" "$(peak_rss "${capture[@]}")" \
  "${r}x pipeline (target <= 1.00: $(verdict "$r" 1.00))"
add_row "1 GiB stdout, plain read loop (reference)" "$(mean_of capture_plain_reader)" \
  "$(sd_of capture_plain_reader)" "$(peak_rss "${capture_plain[@]}")" \
  "$(ratio "$(mean_of capture_plain_reader)" "$(mean_of head_cat_pipeline)")x pipeline"
add_row "1 GiB stdout, huge-page read loop (reference)" "$(mean_of capture_hugepages)" \
  "$(sd_of capture_hugepages)" "$(peak_rss "${capture_huge[@]}")" \
  "$(ratio "$(mean_of capture_hugepages)" "$(mean_of head_cat_pipeline)")x pipeline"
add_row "1 GiB: head -c | cat > /dev/null" "$(mean_of head_cat_pipeline)" \
  "$(sd_of head_cat_pipeline)" "$(peak_rss "${pipeline[@]}")" ""

# --- 3. quorl start-up --------------------------------------------------------------------
if ((quorl_ok)); then
  empty_home=$work/empty_home
  registry_home=$work/registry_home
  mkdir -p "$empty_home" "$registry_home/.rezuze/plugins"
  quorl_dir=$(cd "$(dirname "$quorl")" && pwd)
  printf '{"version":2,"plugins":{"qzt@hobnix":[{"installPath":"%s","version":"x","scope":"user"}]}}\n' \
    "$quorl_dir" >"$registry_home/.rezuze/plugins/installed_plugins.json"
  # The tool's switches are cleared so that only the home decides what it does.
  for home in empty_home registry_home; do
    (
      clear_tool_switches
      export HOME=$work/$home USERPROFILE=$work/$home QZT_HOME=$work/$home/.qzt
      status=0
      "$quorl" list >"$work/out" 2>&1 || status=$?
      echo "quorl list in $home: exit $status, output: $(head -c 200 "$work/out")" >&2
      ((status == 0)) || exit 1
      time_commands "$runs" 5 "true_$home" /bin/true "quorl_list_$home" "$quorl list"
      peak_rss "$quorl" list >"$work/rss_$home"
    ) || echo "run.sh: quorl list failed in $home; not measured" >&2
  done
  for home in empty_home registry_home; do
    [[ -n $(mean_of "quorl_list_$home") ]] || continue
    r=$(ratio "$(mean_of "quorl_list_$home")" "$(mean_of "true_$home")")
    add_row "/bin/true (beside quorl list, $home)" "$(mean_of "true_$home")" \
      "$(sd_of "true_$home")" "$(peak_rss /bin/true)" ""
    add_row "quorl list, $home" "$(mean_of "quorl_list_$home")" "$(sd_of "quorl_list_$home")" \
      "$(cat "$work/rss_$home")" "${r}x /bin/true (target <= 1.10: $(verdict "$r" 1.10))"
  done
else
  echo "run.sh: quorl did not build; its start-up is not measured" >&2
fi
load_end=$(load)

# --- 1b. compile times (last: the GoogleTest program keeps one core busy for minutes) ----
compile_rows=()
if [[ $compile_times != 0 ]]; then
  cpu_of() { awk -v u="$1" -v s="$2" 'BEGIN { printf "%.1f", u + s }'; }
  for target in bench_harness_cases bench_gtest_cases; do
    obj=$(find "$build/bench/CMakeFiles/$target.dir" -name '*.o')
    exe=$bin/$target
    # From a removed object: compile of the generated source plus the link.
    rm -f "$obj" "$exe"
    /usr/bin/time -f '%e %U %S %M' -o "$work/ct" \
      cmake --build "$build" -j 1 --target "$target" >/dev/null
    read -r full_wall full_user full_sys full_rss <"$work/ct"
    # Link only.
    rm -f "$exe"
    /usr/bin/time -f '%e %U %S %M' -o "$work/ct" \
      cmake --build "$build" -j 1 --target "$target" >/dev/null
    read -r link_wall link_user link_sys _ <"$work/ct"
    compile_rows+=("$(printf '%-20s compile+link %7.1f s wall, %7s s cpu, compiler peak %5d MiB; link only %5.2f s wall, %5s s cpu' \
      "$target" "$full_wall" "$(cpu_of "$full_user" "$full_sys")" $((full_rss / 1024)) \
      "$link_wall" "$(cpu_of "$link_user" "$link_sys")")")
  done
fi

# --- table --------------------------------------------------------------------------------
echo
echo "machine: $(nproc) cores, $(uname -sr), $(c++ --version | head -n 1)"
echo "load average (1/5/15 min): $load_start at start, $load_end at end"
echo
echo "wall time: hyperfine mean of $runs runs ($capture_runs for the 1 GiB captures), whole process"
echo "unless noted; peak KiB: median maximum resident set of 3 runs (/usr/bin/time %M)"
echo
printf '%-70s %10s %8s %9s  %s\n' "benchmark" "mean ms" "sd ms" "peak KiB" "verdict"
for row in "${rows[@]}"; do
  IFS=$sep read -r label mean sd rss note <<<"$row"
  printf '%-70s %10s %8s %9s  %s\n' "$label" "$mean" "$sd" "$rss" "$note"
done
if ((${#compile_rows[@]})); then
  echo
  echo "compile times (cmake --build --target, one job, release flags):"
  printf '  %s\n' "${compile_rows[@]}"
fi
