#!/usr/bin/env bash
# What flushing a message to the device costs `quorl send`. The same send three ways, in
# one hyperfine run (interleaving is hyperfine's): as it is; under strace with its fsync
# calls let through; under strace with every fsync skipped (strace's fault injection
# answers 0 without calling the system). The two traced runs carry the same tracing cost,
# so their difference is what the flushes cost; the plain run is the send a user waits for.
#
# The home lies on the file system of the build directory (the flush is free on a tmpfs).
# Builds quorl with the preset `bench` first. Knobs (environment): RUNS (default 300).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-300}

cd "$root"
cmake --preset bench >/dev/null
cmake --build build/bench -j 2 --target quorl >/dev/null
quorl=$root/build/bench/quorl/quorl

work=$(mktemp -d "$root/build/bench/send_flush.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset QUORL_HANDOFF_CHILD QUORL_UNDER_WRAPPER QZT_TRAMPOLINE_HOPS QUORL_ID QUORL_SESSION_ID \
  QZT_HOME
export HOME=$work QZT_TRAMPOLINE_GUARD=1
"$quorl" poll me listen --once --pulse-interval 1 >/dev/null
trace="strace -f -qq -e trace=fsync -o /dev/null"

echo "start $(date -u '+%Y-%m-%d %H:%M:%S') UTC, load $(cut -d' ' -f1-3 /proc/loadavg)," \
  "$(df --output=fstype "$work" | tail -1)"
hyperfine -N --warmup 20 --runs "$runs" --export-json "$work/send.json" \
  --prepare "rm -rf $work/.qzt/quorlery/me/inbox/*" \
  "$quorl send me hello" \
  "$trace $quorl send me hello" \
  "$trace -e inject=fsync:retval=0 $quorl send me hello" >/dev/null
python3 - "$work/send.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
name = ["send", "traced, flushed", "traced, flush skipped"]
for n, x in zip(name, r):
    print(f"{n:24} mean {x['mean']*1e3:7.3f} ms  median {x['median']*1e3:7.3f} ms")
flush = r[1]["median"] - r[2]["median"]
print(f"flush cost per send (median difference of the traced runs): {flush*1e3:.3f} ms;"
      f" send without it: {(r[0]['median'] - flush)*1e3:.3f} ms")
PY
