#!/usr/bin/env bash
# Checks every tracked C++ file's includes against the layers ARCHITECTURE.md allows:
#   - a file in a folder of the "Folders" table includes only its own folder and the
#     folders its row names (test files also harness/ and tests/tool_driver/);
#   - inside harness/, a module includes only modules listed before it under
#     "Inside harness/".
# Prints each include that breaks a rule, with its file and line; exits 1 if any does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Rows of the Folders table: "| `folder/` | `a/` `b/` | what it is |".
declare -A allowed=()
folders=()
while IFS='|' read -r _ folder uses _; do
  folder=$(tr -d ' `' <<<"$folder")
  [[ $folder == */ ]] || continue
  folders+=("$folder")
  allowed[$folder]="$folder $(tr -d '`' <<<"$uses")"
done < <(sed -n '/^## Folders/,/^## /p' ARCHITECTURE.md | grep '^| `')

# The harness's modules, lowest first: the numbered list under "Inside harness/".
mapfile -t harness_order < <(sed -n '/^## Inside harness/,/^## /p' ARCHITECTURE.md |
  sed -n 's/^[0-9]*\. `\([a-z_]*\)`.*/\1/p')
declare -A harness_rank=()
for i in "${!harness_order[@]}"; do harness_rank[${harness_order[$i]}]=$i; done

# The folder of a path, in REPLY: the longest folder of the table it lies in. (REPLY
# rather than output, since a subshell per include would make the check slow.)
folder_of() {
  REPLY=""
  local f
  for f in "${folders[@]}"; do
    if [[ $1 == "$f"* && ${#f} -gt ${#REPLY} ]]; then REPLY=$f; fi
  done
}
# The harness module a file belongs to: its name without the test, platform and reporter
# suffixes (crash_linux.cpp -> crash, json_reporter.cpp -> reporter).
harness_module() {
  local m=${1##*/}
  m=${m%.*}
  m=${m%_test}
  m=${m%_posix}
  m=${m%_linux}
  m=${m%_win32}
  [[ $m == *_reporter ]] && m=reporter
  REPLY=$m
}

bad=0
while IFS= read -r file; do
  folder_of "$file"
  own=$REPLY
  [[ -n $own ]] || continue
  is_test=0
  [[ $file == *_test.cpp || $file == *_test.hpp ]] && is_test=1
  uses=" ${allowed[$own]} "
  ((is_test)) && uses+=" harness/ tests/tool_driver/ "
  while IFS=: read -r line include; do
    folder_of "$include"
    target=$REPLY
    if [[ -n $target && $uses != *" $target "* ]]; then
      echo "$file:$line: includes \"$include\": $own may not use $target (ARCHITECTURE.md)"
      bad=1
    fi
    # Within harness/, library code only includes modules below its own.
    if [[ $own == harness/ && $is_test == 0 && ${#harness_rank[@]} -gt 0 ]]; then
      [[ $include == */* && $include != harness/* ]] && continue
      harness_module "$file"
      from=$REPLY
      harness_module "$include"
      to=$REPLY
      [[ $from == "$to" ]] && continue
      if [[ -n ${harness_rank[$from]:-} && -n ${harness_rank[$to]:-} ]] &&
        ((harness_rank[$to] > harness_rank[$from])); then
        echo "$file:$line: includes \"$include\": $to stands above $from in harness/ (ARCHITECTURE.md)"
        bad=1
      fi
    fi
  done < <(grep -n '^#include "' "$file" | sed 's/^\([0-9]*\):#include "\([^"]*\)".*/\1:\2/')
done < <(git ls-files -- '*.cpp' '*.hpp')
exit "$bad"
