#!/bin/sh
# Runs a Windows program under Wine for CMake and CTest: pinned to one CPU
# (the first that the caller may use),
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
# The first CPU this process may run on, unless SHIORI_WINE_CPU names one.
cpu=${SHIORI_WINE_CPU:-$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')}
exec taskset -c "$cpu" wine "$@"
