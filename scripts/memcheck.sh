#!/usr/bin/env bash
# valgrind memcheck over a representative module run: the sample ghost
# loaded, 1,000 requests, unloaded, driven by the host tool.  Fails on any
# error in our code or any block it definitely lost; libruby's own noise is
# suppressed.  Expects a build in build/ (or $BUILD_DIR).  It runs the module
# built without the pause before the worker's signals, so that it measures
# memory, not 100 s of waiting; the code is otherwise the shipped module's.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
requests=${REQUESTS:-1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r examples/ghost "$work/ghost"
ruby tests/memcheck/requests.rb "$requests" > "$work/requests.txt"
echo "memcheck: load, $requests requests, unload"
if valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
     --show-leak-kinds=definite --suppressions=tests/sanitizers/valgrind-libruby.supp \
     "$build_dir/shiori-host" --module "$build_dir/shiori-ruby-nopause.so" \
     "$work/ghost" "$work/requests.txt" >/dev/null 2>"$work/log"; then
  grep -E "^shiori-host: (load|unload)" "$work/log" || true
  echo "memcheck: no errors, nothing definitely lost"
else
  grep -v "^shiori-host: request" "$work/log" >&2
  echo "memcheck: errors found" >&2
  exit 1
fi
