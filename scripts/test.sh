#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
# The tests mostly wait out the module's fixed pauses, so many run at once.
ctest --test-dir build --output-on-failure -j "$(( $(nproc) * 4 ))"
