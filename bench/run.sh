#!/usr/bin/env bash
# Builds the benchmark's targets into build/ and runs the benchmark.  Options
# are passed on to shiori-bench (e.g. --rounds 5 --processes 11).  BUILD_TYPE
# picks the configuration (RelWithDebInfo by default, as scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DSHIORI_BUILD_BENCH=ON >/dev/null
# Build output goes to stderr: stdout carries the results only.
cmake --build build -j "$(nproc)" --target shiori-ruby shiori-ruby-nopause shiori-bench-direct shiori-bench shiori-bench-several \
  shiori-bench-calls >&2
build/shiori-bench "$@"
# The steps of one request, each alone: where the time beyond the floors goes.
echo
exec build/shiori-bench-calls
