#!/usr/bin/env bash
# Installs what building and testing need on Debian, when it is missing.
# Needs root (or sudo) only when something has to be installed.
set -euo pipefail

packages=(cmake make g++ pkg-config googletest libgtest-dev ruby-dev valgrind)

. "$(dirname "$0")/lib/apt.sh"
ensure_packages install-deps "${packages[@]}"
