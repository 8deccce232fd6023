#!/usr/bin/env bash
# Checks every tracked C++ file's includes against the layers ARCHITECTURE.md allows:
#   - a file in a folder of the "Folders" table includes only its own folder and the
#     folders its row names (test files also harness/ and tests/tool_driver/);
#   - inside harness/, a module includes only modules listed before it under
#     "Inside harness/"; a file `<module>_<part>.cpp` (or in a folder `harness/<module>/`)
#     belongs to its module;
#   - outside os/, a file includes no system header: an angle-bracket include is a header
#     of the C++ standard library, of a project folder, or of a library that "Calling the
#     system outside os/" lists, unless that section names the file as an exception.
# Prints each include that breaks a rule, with its file and line; exits 1 if any does.
# QH_LAYERS_ROOT checks another tree (a git work tree with its own ARCHITECTURE.md).
set -euo pipefail
root=${QH_LAYERS_ROOT:-$(cd "$(dirname "$0")/.." && pwd)}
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

# "Calling the system outside os/": the libraries from outside (the first table: an
# include path's first component or a header's name) and the files that call the system
# themselves (the second table), each in backquotes in the first column.
system_section=$(sed -n '/^## Calling the system outside os\//,/^## /p' ARCHITECTURE.md)
declare -A outside_library=()
declare -A system_exception=()
table=0
in_table=0
while IFS= read -r line; do
  if [[ $line != '|'* ]]; then
    in_table=0
    continue
  fi
  ((in_table)) || table=$((table + 1))
  in_table=1
  first=$(cut -d'|' -f2 <<<"$line")
  while read -r name; do
    [[ -n $name ]] || continue
    if ((table == 1)); then outside_library[$name]=1; else system_exception[$name]=1; fi
  done < <(grep -o '`[^`]*`' <<<"$first" | tr -d '`')
done <<<"$system_section"

# The headers of the C++ standard library (C++20), the C headers in their <cxxx> form.
declare -A standard=()
for h in algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat \
  charconv chrono cinttypes climits clocale cmath codecvt compare complex concepts \
  condition_variable coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib \
  cstring ctime cuchar cwchar cwctype deque exception execution expected filesystem format \
  forward_list fstream functional future initializer_list iomanip ios iosfwd iostream \
  istream iterator latch limits list locale map memory memory_resource mutex new numbers \
  numeric optional ostream queue random ranges ratio regex scoped_allocator semaphore set \
  shared_mutex source_location span sstream stack stdexcept stop_token streambuf string \
  string_view syncstream system_error thread tuple type_traits typeindex typeinfo \
  unordered_map unordered_set utility valarray variant vector version; do
  standard[$h]=1
done

# The folder of a path, in REPLY: the longest folder of the table it lies in. (REPLY
# rather than output, since a subshell per include would make the check slow.)
folder_of() {
  REPLY=""
  local f
  for f in "${folders[@]}"; do
    if [[ $1 == "$f"* && ${#f} -gt ${#REPLY} ]]; then REPLY=$f; fi
  done
}
# The harness module a file belongs to: the folder under harness/ it lies in, if any;
# else its name without the test, platform and reporter suffixes (crash_posix_test.cpp ->
# crash, json_reporter.cpp -> reporter), and without parts after the module's own name
# (runner_select.cpp -> runner) when that name is a module of the list.
harness_module() {
  local path=${1#harness/}
  if [[ $path == */* ]]; then
    REPLY=${path%%/*}
    return
  fi
  local m=${path%.*}
  m=${m%_test}
  m=${m%_posix}
  m=${m%_linux}
  m=${m%_win32}
  [[ $m == *_reporter ]] && m=reporter
  local whole=$m
  while [[ -z ${harness_rank[$m]:-} && $m == *_* ]]; do m=${m%_*}; done
  [[ -n ${harness_rank[$m]:-} ]] || m=$whole
  REPLY=$m
}

bad=0
while IFS= read -r file; do
  # System headers: only os/ calls the operating system.
  if [[ $file != os/* && -z ${system_exception[$file]:-} ]]; then
    while IFS=: read -r line header; do
      [[ -n ${standard[$header]:-} ]] && continue
      [[ -n ${outside_library[$header]:-} || -n ${outside_library[${header%%/*}/]:-} ]] && continue
      folder_of "$header"
      [[ -n $REPLY ]] && continue
      echo "$file:$line: includes <$header>: only os/ calls the operating system (ARCHITECTURE.md, \"Calling the system outside os/\")"
      bad=1
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "$file" |
      sed 's/^\([0-9]*\):[^<]*<\([^>]*\)>.*/\1:\2/')
  fi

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
      harness_module "${include#harness/}"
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
