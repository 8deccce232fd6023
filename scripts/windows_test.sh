#!/usr/bin/env bash
# The Windows build: cross-compiles every target with MinGW-w64 and runs all tests through
# ctest under Wine. Works unattended, as root, without a display. Exits non-zero on any
# failure. Usage: scripts/windows_test.sh [extra ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The compiler with POSIX threads (std::thread, std::mutex) and Wine's 64-bit loader, on
# top of the common build packages.
scripts/setup.sh g++-mingw-w64-x86-64-posix wine64

build=build/windows
# The prefix the toolchain file points Wine at (QH_WINE_PREFIX): inside the build tree,
# so a fresh build starts from a fresh Wine and nothing outside build/ is touched.
export WINEPREFIX="$root/$build/wine-prefix"
export WINEDEBUG=-all
# No prompts to install Mono or Gecko: nothing here needs them, and nobody could answer.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

wine=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || command -v wineserver64 || echo /usr/lib/wine/wineserver64)

# Configure first: it creates the build directory the prefix lives in.
cmake --preset windows

if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  echo "windows_test: creating the Wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot -i
  # wineboot returns before the prefix is fully written; the server ends when it is.
  "$wineserver" -w
fi

# One Wine server for the whole run, with Wine's background processes (services, device
# manager, ...) started here, detached from any test's output. Otherwise the first program
# of a Wine session starts them with its own standard output and error, and ctest, which
# waits for a test's output to close, counts the whole session as that test's time (up to
# its time-out): each case is a program run of its own, and the session lasts the run.
# (It refuses when a server of this prefix runs already, which serves as well.)
"$wineserver" -p || true
# Ending it ends this prefix's background processes too, so none outlives the script.
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true

status=0
cmake --build --preset windows || status=$?
if ((status == 0)); then
  ctest --preset windows --timeout 600 "$@" || status=$?
fi
exit "$status"
