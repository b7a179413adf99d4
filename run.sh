#!/usr/bin/env bash
# Builds the PC build and runs launcher-sim on the demo resources: in a window
# when a display is available, otherwise headless through the tour script,
# which prints where it left its snapshots. Arguments are passed on.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target launcher-sim
exec build/default/sim/launcher-sim "$@"
