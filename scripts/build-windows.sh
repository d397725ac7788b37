#!/usr/bin/env bash
# Cross-builds the 32-bit Windows DLL (shiori-ruby.dll), the host tool
# (shiori-host.exe) and their tests into build-win32/ (or $BUILD_DIR) with
# mingw-w64, installing the cross compiler, Wine with its 32-bit part and
# GoogleTest's source when they are missing.
# Extra arguments go to CMake's configure step; `--target T...` to the build.
# -DSHIORI_RUBY_TREE=DIR adds the tests against a real x86 Ruby (see
# scripts/windows-ruby.sh).  Run the tests with scripts/test-windows.sh, the
# Windows stage of scripts/test.sh, which makes their Wine prefixes.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-win32}

. scripts/lib/apt.sh
# Wine's 32-bit part comes from the i386 architecture.
ensure_packages build-windows cmake make googletest g++-mingw-w64-i686-posix wine wine32:i386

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
