#!/usr/bin/env bash
# Cross-builds the 32-bit Windows DLL (shiori-ruby.dll), the host tool
# (shiori-host.exe) and their tests into build-win32/ (or $BUILD_DIR) with
# mingw-w64, installing the cross compiler, Wine with its 32-bit part and
# GoogleTest's source when they are missing.
# Extra arguments go to CMake's configure step; `--target T...` to the build.
# Run the tests with scripts/test.sh (its Windows stage), or by hand:
#   ctest --test-dir build-win32
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-win32}

packages=(cmake make googletest g++-mingw-w64-i686-posix wine wine32:i386)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "build-windows: need root to install ${missing[*]}" >&2; exit 1; }
    as_root=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  # Wine's 32-bit part comes from the i386 architecture.
  dpkg --print-foreign-architectures | grep -qx i386 || "${as_root[@]}" dpkg --add-architecture i386
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# GoogleTest is built from the source that Debian's package ships.
gtest_source=$(dpkg -L googletest | grep -m1 '/googletest/googletest/CMakeLists.txt$' || true)
gtest_source=${gtest_source%/googletest/CMakeLists.txt}
[ -n "$gtest_source" ] || { echo "build-windows: GoogleTest's source not found" >&2; exit 1; }

configure=() build=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--target" ]; then build=("$@"); break; fi
  configure+=("$1"); shift
done
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake \
  -DSHIORI_GTEST_SOURCE_DIR="$gtest_source" "${configure[@]}" >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" "${build[@]}"
