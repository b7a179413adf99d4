#!/usr/bin/env bash
# Builds the window-less optimised PC build (preset "bench", in build/bench)
# and runs the launcher harness once; the arguments go to launcher_bench
# (--only NAME[,NAME], --keep, --presses N, ...; --help lists them).
# Run by hand: it is no test and no CI step. bench/README.md explains the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
./setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench --target launcher_bench graphics_bench sound_bench
exec build/bench/bench/launcher_bench "$@"
