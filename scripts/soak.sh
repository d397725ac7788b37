#!/usr/bin/env bash
# Long runs through the real module (about twenty minutes, from the fixed
# pauses): 100 load/unload cycles in one process, then 10,000 requests in
# one load, with resident memory at the start and end of each.
#   scripts/soak.sh [CYCLES [REQUESTS]]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh --target shiori-soak >/dev/null
exec build/shiori-soak "$@"
