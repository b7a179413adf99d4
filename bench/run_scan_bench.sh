#!/usr/bin/env bash
# The card browser's scan of big FAT32 folders on the emulated console (the
# journeys' machine, Debian's armmp kernel in qemu-system-arm). Builds the
# console build (preset armhf), makes the machine from its package, then runs
# bench/scan_bench.py; the arguments go to it (--sizes 1000,10000,
# --rounds N, --old-rounds N). Run by hand: it is no test and no CI step; a
# whole run takes about fifteen minutes, most of it the old scan's 10,000
# files. bench/README.md explains the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
./setup.sh
cmake --preset armhf >/dev/null
cmake --build --preset armhf -j6
work=build/armhf/scan-bench
mkdir -p "$work"
tests/journey/make_machine.sh --build build/armhf --agent build/armhf/tests/journey/journey_agent \
  --out "$work/machine" --cache build/journey-cache
exec /usr/bin/python3 bench/scan_bench.py --machine "$work/machine" --bench build/armhf/bench/scan_bench \
  --work "$work" "$@"
