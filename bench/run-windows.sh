#!/usr/bin/env bash
# The Windows benchmark: builds the DLL and the benchmark into build-win32/
# against the cached x86 Ruby (scripts/windows-ruby.sh) and runs it under
# Wine pinned to one CPU, in a private prefix.  An argument sets the rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
ruby_tree=$(scripts/windows-ruby.sh | tail -n 1)
BUILD_DIR=build-win32 scripts/build-windows.sh -DSHIORI_RUBY_TREE="$ruby_tree" \
  --target shiori-bench-windows >&2
export WINEPREFIX=$PWD/build-win32/wineprefix
[ -d "$WINEPREFIX" ] || cmake/wine-run.sh wineboot -i >/dev/null 2>&1
exec cmake/wine-run.sh build-win32/shiori-bench-windows.exe "$@"
