#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, when any is missing.
# Usage: scripts/setup.sh [extra packages...]   (as root on Debian)
set -euo pipefail

packages=(cmake ninja-build g++ clang-14 clang-format-14 ccache nlohmann-json3-dev libxml2-utils
  libutf8proc-dev pkg-config jq man-db lintian dpkg-dev strace "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
