#!/usr/bin/env bash
# The console's journeys on a real Linux kernel in an emulated 32-bit ARM
# machine, step by step beside the PC build (see docs/journeys.md).
#
# usage: run_journeys.sh --build DIR --agent BIN [--sim LAUNCHER_SIM] [journey.py options]
#
# DIR is the armhf build, whose console package (cpack) the machine is made
# from; BIN is its journey agent (tests/journey/journey_agent). The PC
# build's launcher-sim is taken from build/default, built there when missing.
# Everything is left in DIR/journey (default build/journey): the machine,
# qemu's command line, the boot logs, every screen. Exit status 77 means
# skipped: this machine cannot run qemu-system-arm.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
agent= build= sim=
rest=()
while [ $# -gt 0 ]; do
  case $1 in
    --agent) agent=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --sim) sim=$2; shift 2 ;;
    *) rest+=("$1"); shift ;;
  esac
done
[ -n "$build" ] && [ -n "$agent" ] || { echo "usage: $0 --build DIR --agent BIN [--sim LAUNCHER_SIM]" >&2; exit 2; }
out=$build/journey

skip() { echo "journey: SKIPPED: $*"; exit 77; }
command -v qemu-system-arm >/dev/null || skip "qemu-system-arm is not installed (package qemu-system-arm)"
# Start a machine, stopped, and quit it at once through the monitor: where
# qemu cannot run at all (no run-time, no permission) this says why.
probe=$(printf '{"execute":"qmp_capabilities"}\n{"execute":"quit"}\n' |
  timeout 60 qemu-system-arm -M virt,highmem=off -cpu cortex-a15 -display none -nodefaults -S -qmp stdio 2>&1)
grep -q '"host-qmp-quit"' <<<"$probe" || skip "qemu-system-arm cannot start a machine here: $(head -c 300 <<<"$probe")"
for t in mkfs.vfat mcopy mkfs.exfat cpio depmod arm-linux-gnueabihf-readelf cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$t" >/dev/null || { echo "journey: FAILED: $t is missing (run ./setup.sh)"; exit 1; }
done

if [ -z "$sim" ]; then
  sim=$src/build/default/sim/launcher-sim
  if [ ! -x "$sim" ]; then
    echo "journey: building the PC build's launcher-sim in build/default"
    (cd "$src" && cmake --preset default >/dev/null && cmake --build --preset default --target launcher-sim) >"$out.sim-build.log" 2>&1 ||
      { echo "journey: FAILED: cannot build launcher-sim; see $out.sim-build.log"; exit 1; }
  fi
fi

mkdir -p "$out"
echo "journey: making the machine in $out/machine from the console's package"
"$here/make_machine.sh" --build "$build" --agent "$agent" \
  --out "$out/machine" --cache "$src/build/journey-cache" || { echo "journey: FAILED: the machine could not be made"; exit 1; }
rm -rf "$out/run" "$out/run-first-attempt" "$out/result"
/usr/bin/python3 "$here/journey.py" --machine "$out/machine" --sim "$sim" --run "$out/run" "${rest[@]}" && exit 0
# A whole emulated machine on a loaded 2-core host can miss one of its
# bounded waits; one more run tells such a miss from a fault. The first
# attempt's logs and screens stay beside the second's, and a pass on the
# second run is reported as such (also in $out/result, which ./test.sh shows).
echo "journey: first attempt failed (kept in $out/run-first-attempt); running the journeys once more"
mv "$out/run" "$out/run-first-attempt"
if /usr/bin/python3 "$here/journey.py" --machine "$out/machine" --sim "$sim" --run "$out/run" "${rest[@]}"; then
  echo "passed on retry; the first attempt's logs are in $out/run-first-attempt" >"$out/result"
  echo "journey: passed on retry; the first attempt failed, its logs are kept in $out/run-first-attempt"
  exit 0
fi
exit 1
