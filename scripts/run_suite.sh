#!/usr/bin/env bash
# The main job: set up, build, and run handoff_integration against the freshly built quorl.
# Every argument goes to the suite (filters, --list, --test-threads, ...).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh >&2
cmake --preset release >/dev/null
cmake --build --preset release --target handoff_integration quorl >&2
exec build/release/tests/handoff_integration/handoff_integration "$@"
