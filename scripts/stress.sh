#!/usr/bin/env bash
# Stress run: the built suite N times (default 200) with 32 worker threads in shuffled
# order, counting failed runs and temporary directories left behind. Any failure is a bug.
# Usage: scripts/stress.sh [N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export HARNESS_EXPERIMENTAL=1
exec "$root/scripts/repeat_suite.sh" "${1:-200}" --test-threads 32 -Z unstable-options --shuffle
