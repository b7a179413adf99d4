#!/usr/bin/env bash
# Builds the PC build and runs launcher-sim on the demo root: in a window
# when a display is available, otherwise headless through the tour script,
# which visits every screen and leaves a snapshot of each in a folder whose
# path it prints. Arguments, when given, go to launcher-sim as they are.
#
# ./run.sh --console boots the emulated console instead: the console build
# (armhf) on a real kernel in qemu-system-arm, in qemu's own window, with the
# PC keyboard as the gamepad (tests/journey/console_window.py).
# ./run.sh --console --until-menu boots it without a window, waits until the
# menu is on its display and ends it. LAUNCHER_CONSOLE_BUILD names an armhf
# build directory to take the console binary from in place of build/armhf
# (it is built there, not configured).
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh

if [ "${1:-}" = "--console" ]; then
  window=(--display gtk)
  if [ "${2:-}" = "--until-menu" ]; then
    window=(--until-menu res)
  elif [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: --console shows the emulated console in a window, and there is no display here."
    echo "run.sh: ./run.sh runs the PC build instead, which tours every screen headless."
    exit 1
  fi
  build=${LAUNCHER_CONSOLE_BUILD:-build/armhf}
  if [ -z "${LAUNCHER_CONSOLE_BUILD:-}" ]; then
    cmake --preset armhf >/dev/null
  fi
  cmake --build "$build" --target launcher journey_agent
  out=build/armhf/console
  tests/journey/make_machine.sh --build "$build" --agent "$build/tests/journey/journey_agent" \
    --out "$out/machine" --cache build/journey-cache
  exec /usr/bin/python3 tests/journey/console_window.py --machine "$out/machine" --run "$out/run" "${window[@]}"
fi
cmake --preset default >/dev/null
cmake --build --preset default --target launcher-sim
sim=build/default/sim/launcher-sim

if [ $# -gt 0 ]; then
  exec "$sim" "$@"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$sim"
fi

# The tour runs on a fresh copy of the demo root, so that it always starts
# with the card out, whatever an earlier session left behind.
out=$(mktemp -d "${TMPDIR:-/tmp}/launcher-tour.XXXXXX")
python3 sim/demo/make_demo_root.py --res res --files sim/demo/files --out "$out/root"
echo "run.sh: no display; touring every screen headless (snapshots: $out)"
"$sim" --root "$out/root" --headless --time-scale 5 --script sim/demo/tour.script --snapshot-dir "$out"
echo "run.sh: the tour's snapshots are in $out"
