#!/usr/bin/env bash
# Shows that scripts/check_layers.sh fails where it should: it is run on a small tree of
# its own (a git work tree in a temporary directory, with this tree's ARCHITECTURE.md) that
# holds one file at a time, and must pass or fail as each row below says. Run by the test
# command's `layers` stage; exits 1 when a row does not hold.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$root/ARCHITECTURE.md" "$scratch/"
git -C "$scratch" init -q

failed=0
# expect <pass|fail> <file> <its one line>: the check's verdict on the tree with that file.
expect() {
  local want=$1 file=$2 text=$3 got output
  mkdir -p "$scratch/$(dirname "$file")"
  printf '%s\n' "$text" >"$scratch/$file"
  git -C "$scratch" add "$file"
  if output=$(QH_LAYERS_ROOT=$scratch "$root/scripts/check_layers.sh" 2>&1); then
    got=pass
  else
    got=fail
  fi
  if [[ $got != "$want" ]]; then
    echo "check_layers_test: $file with '$text': expected $want, got $got: $output"
    failed=1
  elif [[ $got == fail && $output != "$file:1: "* ]]; then
    echo "check_layers_test: $file with '$text': the failure names no line of it: $output"
    failed=1
  fi
  git -C "$scratch" rm -q -f "$file"
}

# System headers: os/ only, or a file ARCHITECTURE.md names as an exception.
expect pass os/thing_posix.cpp '#include <unistd.h>'
expect fail harness/crash_linux.cpp '#include <signal.h>'
expect fail harness/backtrace_linux.cpp '#include <execinfo.h>'
expect fail quorl/unicode_win32.cpp '#include <windows.h>'
expect fail quorl/store.cpp '#  include <sys/stat.h>'
expect fail handoff/new_posix_test.cpp '#include <sys/stat.h>'
expect fail tests/tool_driver/sandbox.cpp '#include <stdio.h>'
expect fail bench/new_bench.cpp '#include <unistd.h>'
expect pass bench/poll_latency_bench.cpp '#include <unistd.h>'
expect pass quorl/read_posix_test.cpp '#include <grp.h>'
# What is no system header: the C++ standard library, a project folder, a library listed.
expect pass harness/check.cpp '#include <csignal>'
expect pass quorl/record.cpp '#include <nlohmann/json.hpp>'
expect pass quorl/unicode_utf8proc.cpp '#include <utf8proc.h>'
expect pass examples/mathlib/mathlib_test.cpp '#include <harness/check.hpp>'
# Layers, and a module's parts inside harness/.
expect fail os/file.cpp '#include "harness/check.hpp"'
expect fail handoff/pending.cpp '#include "quorl/store.hpp"'
expect pass quorl/store.cpp '#include "handoff/handoff.hpp"'
expect pass harness/runner_select.cpp '#include "options.hpp"'
expect fail harness/options_table.cpp '#include "runner.hpp"'
expect fail harness/isolation/wire.cpp '#include "harness/runner.hpp"'
expect pass harness/runner/pool.cpp '#include "isolation.hpp"'

exit "$failed"
