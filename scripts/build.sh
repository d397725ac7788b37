#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR), passing extra CMake options on.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
# Options before --target go to CMake; --target and what follows to the build.
configure=() build=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--target" ]; then build=("$@"); break; fi
  configure+=("$1"); shift
done
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${configure[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" "${build[@]}"
