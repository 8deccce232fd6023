#!/usr/bin/env bash
# The harness as another project uses it: builds the example consumer (examples/mathlib)
# twice and runs its tests through ctest,
#   1. package: the harness's install component of the dev build, installed into a fresh
#      prefix; the example is configured with that prefix alone (CMAKE_PREFIX_PATH), so
#      nothing of the source tree is on its include path;
#   2. fetch: the working tree through FetchContent, with nlohmann_json made unfindable,
#      as on a machine where the tool's dependencies are not installed.
# Each time ctest must list every case of the example's programs as a test of its own,
# and no test of this project. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build=$root/build/consumer
# A fresh prefix outside the tree, so that no path of the tree can stand in for it.
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
example=$root/examples/mathlib
# The example's programs, whose cases ctest must list one by one.
programs=(mathlib_tests mathlib_properties)

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

fail() {
  echo "test_consumer: $*" >&2
  exit 1
}

# Every case the programs of build directory $1 list, as ctest should name them, sorted.
expected_tests() {
  local program
  for program in "${programs[@]}"; do
    "$1/$program" --list --format terse | sed -n "s/^\(.*\): test\$/$program.\1/p"
  done | sort
}

# Builds the example in build directory $1 (configured with the rest of the arguments),
# checks that ctest lists each case and nothing else, and runs the tests.
build_and_test() {
  local dir=$1
  shift
  rm -rf "$dir"
  cmake -S "$example" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir"
  local listed expected
  listed=$(cd "$dir" && ctest -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort)
  expected=$(expected_tests "$dir")
  [[ $(wc -l <<<"$expected") -ge 2 ]] || fail "$dir: the example's programs list no cases"
  if [[ $listed != "$expected" ]]; then
    diff <(echo "$expected") <(echo "$listed") >&2 || true
    fail "$dir: ctest does not list exactly the example's cases (< expected, > listed)"
  fi
  (cd "$dir" && ctest -j 2 --output-on-failure)
}

# The guide's C++ and CMake blocks are parts of the example, word for word, so that what the
# guide shows is what this script builds.
guide_blocks_in_example() {
  local example_text block="" in_block=0 line found=0
  example_text=$(cat "$example"/*.cpp "$example"/*.hpp "$example"/CMakeLists.txt)
  while IFS= read -r line; do
    if ((in_block)); then
      if [[ $line == '```' ]]; then
        in_block=0
        found=$((found + 1))
        [[ $example_text == *"$block"* ]] ||
          fail "harness/README.md: this block is not in examples/mathlib word for word:"$'\n'"$block"
      else
        block+=${block:+$'\n'}$line
      fi
    elif [[ $line == '```cpp' || $line == '```cmake' ]]; then
      in_block=1
      block=""
    fi
  done <"$root/harness/README.md"
  ((found >= 5)) || fail "harness/README.md: expected its C++ and CMake blocks, found $found"
}

echo "== consumer: the guide's blocks are the example's code"
guide_blocks_in_example

echo "== consumer: the installed package"
cmake --preset dev >/dev/null
cmake --build --preset dev --target harness_main
cmake --install build/dev --component harness --prefix "$prefix" >/dev/null
# The component holds the harness and nothing of the tool or the tests.
stray=$(cd "$prefix" && find . -type f | grep -Ev '^\./(include/harness/|lib[^/]*/(libharness\.a|libharness_main\.a|libqh_os\.a|cmake/harness/))' || true)
[[ -z $stray ]] || fail "the harness component installs more than the harness: $stray"
build_and_test "$build/package" -DCMAKE_PREFIX_PATH="$prefix"
tree_includes=$(cd "$build/package" && ninja -t commands | grep -oE -- "(-I|-isystem )$root/[^ ]*" |
  grep -v -- "$root/examples/" || true)
[[ -z $tree_includes ]] || fail "the package build reads headers from the tree: $tree_includes"

echo "== consumer: FetchContent of the working tree, without nlohmann_json"
build_and_test "$build/fetch" -DMATHLIB_FETCH_HARNESS=ON -DFETCHCONTENT_SOURCE_DIR_HARNESS="$root" \
  -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON
# The consumer's build holds the harness and os/ and nothing else of this tree.
extra=$(cd "$build/fetch" && ninja -t targets all | grep -E '^_deps/harness-build/' |
  grep -E '(quorl|handoff|tool_driver|_tests)' || true)
[[ -z $extra ]] || fail "the FetchContent build builds more than the harness: $extra"
