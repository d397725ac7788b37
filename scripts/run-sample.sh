#!/usr/bin/env bash
# The main job: builds the module and the host tool, then lets the sample
# ghost answer a recorded host session through the real module.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh >/dev/null
exec build/shiori-host examples/ghost/ examples/session.txt
