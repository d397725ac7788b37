#!/bin/sh
# Runs a Windows program under Wine for CMake and CTest: pinned to one CPU,
# without Wine's debug output, in a private prefix.  The prefix is
# $WINEPREFIX when set, else "wineprefix" in the build tree that holds the
# program (the first directory upwards with a CMakeCache.txt).
set -e
if [ -z "${WINEPREFIX:-}" ]; then
  dir=$(cd "$(dirname "$1")" && pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ "$dir" = / ] && dir=$(cd "$(dirname "$1")" && pwd)
  WINEPREFIX=$dir/wineprefix
fi
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
# No downloads of optional runtimes when a prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win32
exec taskset -c "${SHIORI_WINE_CPU:-0}" wine "$@"
