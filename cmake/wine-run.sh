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
# The program's output reaches the caller through files, passed on as it
# comes: the first program in a prefix that makes a window starts Wine's
# desktop process, which inherits the program's descriptors and outlives
# it.  Had it the caller's pipe, CTest would read on until that process
# ended with the last Wine program of the run, long after the test.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
taskset -c "$cpu" wine "$@" <&0 >"$out" 2>"$err" &
pid=$!
tail -s 0.1 --pid=$pid -n +1 -f "$out" &
tail -s 0.1 --pid=$pid -n +1 -f "$err" >&2 &
status=0
wait $pid || status=$?
# The two tails end once they have passed on what the program wrote.
wait
exit $status
