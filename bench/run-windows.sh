#!/usr/bin/env bash
# The Windows benchmark: builds the DLL, the benchmark and its direct helper
# into build-win32/ against the cached x86 Ruby (scripts/windows-ruby.sh)
# and runs it under Wine in a private prefix, on two CPUs: the benchmark
# places its threads on them itself (one CPU, two, or both unpinned).
# SHIORI_WINE_CPU names the two (a taskset list such as 10,11); by default
# they are the first two this shell may use.  Arguments go to the
# benchmark: the rounds, and --no-reloads to leave out the reloads.
# SHIORI_BENCH_RUBY picks the Ruby series (scripts/windows-ruby.sh; 3.4,
# the one users install, by default).
set -euo pipefail
cd "$(dirname "$0")/.."
ruby_tree=$(scripts/windows-ruby.sh "${SHIORI_BENCH_RUBY:-3.4}" | tail -n 1)
BUILD_DIR=build-win32 scripts/build-windows.sh -DSHIORI_RUBY_TREE="$ruby_tree" \
  --target shiori-bench-windows >&2
export WINEPREFIX=$PWD/build-win32/wineprefix
if [ -z "${SHIORI_WINE_CPU:-}" ]; then
  # The allowed CPUs, expanded from taskset's list (0-3,8 gives 0 1 2 3 8).
  allowed=$(taskset -pc $$ | sed 's/.*: *//' | tr ',' '\n' |
    awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }' | head -n 2 | paste -sd, -)
  export SHIORI_WINE_CPU=$allowed
fi
[ -d "$WINEPREFIX" ] || cmake/wine-run.sh wineboot -i >/dev/null 2>&1
exec cmake/wine-run.sh build-win32/shiori-bench-windows.exe "$@"
