#!/usr/bin/env bash
# The Debian package of quorl, end to end: builds the release preset (the tool only), makes the package
# (cpack -G DEB), checks it with lintian (no errors), installs it with dpkg -i, runs the
# installed tool (quorl --version, man -w quorl, the bash completion loads), and removes
# it with dpkg -r. As root on Debian (scripts/setup.sh installs lintian and man-db).
# Refuses to run when a package named quorl is installed already, so it never replaces or
# removes one it did not install.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if dpkg -s quorl >/dev/null 2>&1; then
  echo "test_package: a quorl package is installed already; remove it first" >&2
  exit 1
fi

# The release build of what the package holds, without the project's tests: a build of
# its own, so that it costs the tool's build and not the whole tree's.
build=$root/build/package
cmake --preset release -B "$build" -DQH_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-2}"
out=$build/package
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
shopt -s nullglob
debs=("$out"/quorl_*.deb)
((${#debs[@]} == 1)) || {
  echo "test_package: expected one quorl package in $out, found ${#debs[@]}" >&2
  exit 1
}
deb=${debs[0]}
echo "== package: $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

echo "== lintian"
# Errors fail the run; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb"

echo "== install"
installed=0
cleanup() { ((installed)) && dpkg -r quorl >/dev/null || true; }
trap cleanup EXIT
dpkg -i "$deb"
installed=1
version=$(quorl --version)
echo "$version"
[[ $version == "quorl $(dpkg-deb -f "$deb" Version | cut -d- -f1) at /usr/bin/quorl" ]] || {
  echo "test_package: unexpected version line: $version" >&2
  exit 1
}
man -w quorl
[[ $(man -w quorl) == /usr/share/man/man1/quorl.1.gz ]]
bash -c 'source /usr/share/bash-completion/completions/quorl && complete -p quorl'
test -f /usr/share/zsh/vendor-completions/_quorl

echo "== remove"
dpkg -r quorl
installed=0
if command -v quorl >/dev/null || [[ -e /usr/share/man/man1/quorl.1.gz ]]; then
  echo "test_package: files left after dpkg -r" >&2
  exit 1
fi
echo "test_package: ok"
