# What the benchmark scripts share; sourced by them, not run. Each script sets `root` (the
# repository) and `work` (its scratch directory) before it calls these.

# Configures the preset `bench` and builds the given targets quietly, with at most $1 jobs.
build_bench() {  # jobs target...
  local jobs=$1
  shift
  (cd "$root" && cmake --preset bench >/dev/null &&
    cmake --build build/bench -j "$jobs" --target "$@" >/dev/null)
}

# Median peak RSS (KiB) of three runs of a command, standard output to /dev/null.
peak_rss() {
  local i
  for i in 1 2 3; do
    /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>/dev/null
    cat "$work/rss"
  done | sort -n | sed -n 2p
}

# Unsets every variable of the tool's own (QZT_*, QUORL_*), so that only what a script sets
# decides what the tool does, whatever the caller's shell holds.
clear_tool_switches() {
  local name
  for name in $(compgen -e); do
    case $name in QZT_* | QUORL_*) unset "$name" ;; esac
  done
}
