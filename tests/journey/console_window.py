#!/usr/bin/python3
"""The emulated console in a window: the console binary on the real kernel,
shown by qemu's own display, driven from the PC keyboard.

usage: console_window.py --machine DIR --run DIR [--display gtk|sdl|none] [--until-menu RES_DIR]

The machine is the journeys' (make_machine.sh) with a display that scans
memory in place of virtio-gpu, and a keyboard (see machine.py). The agent in
the guest takes the keyboard and turns its keys into the gamepad's by the PC
build's window keys; the keys that need the host come back from it and are
handled here: F1 the card in, F5 the factory card in (a card already in is
taken out first), F2 the card out, F12 a screendump into the run directory,
Escape (or closing the window) ends the machine.

--until-menu boots the machine, waits until qemu's display shows the main
menu (most of the screen is the resource set's menu background, from
RES_DIR/images/background.jpg) and ends it: the check of ./run.sh --console
without a window.
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from machine import Machine, MachineError  # noqa: E402


# The menu shows 97% of its background under this measure; the legal and the
# preview pictures, of the same design, 75% and 82%.
MENU_SHARE = 0.92
MENU_TOLERANCE = 24


class ConsoleWindow:
    """The host's side of the window, on a started Machine with a display."""
    def __init__(self, machine):
        self.m = machine
        self.machine_dir = machine.machine_dir
        self.run_dir = machine.run_dir
        self.card = None  # the image in the card reader
        self.snapshots = 0

    def boot(self, env=""):
        """Waits for the guest and starts the launcher; then the keyboard is the pad."""
        m = self.m
        m.wait_agent(240)
        m.agent_call("pad 1 add")
        m.run("echo '%s' > /tmp/journey-env; touch /tmp/journey-go" % env)
        m.expect("main sdCardExist=", 180, "the launcher's start-up")
        return m.agent_call("keyboard start")

    def insert(self, image):
        if self.card:
            self.eject()
            # The kernel must see the card go before the next one comes.
            time.sleep(1)
        self.m.card_insert(os.path.join(self.machine_dir, image))
        self.card = image

    def eject(self):
        if self.card:
            self.m.card_eject()
            self.card = None

    def handle(self, event):
        """Acts on one of the agent's EVENT lines; False ends the machine."""
        if event == "card insert":
            self.insert("card.img")
        elif event == "card factory":
            self.insert("testcard.img")
        elif event == "card remove":
            self.eject()
        elif event == "snapshot":
            self.snapshots += 1
            path = os.path.join(self.run_dir, "console-window-%03d.png" % self.snapshots)
            self.m.screendump(path)
            print("console: snapshot %s" % path, flush=True)
        elif event == "quit":
            return False
        return True

    def wait_menu(self, res_dir, timeout):
        """Polls qemu's display until at least MENU_SHARE of its pixels are the
        menu background's (each channel within MENU_TOLERANCE): after the legal
        picture, the highlighted game's image covers the rest."""
        from PIL import Image, ImageChops
        background = Image.open(os.path.join(res_dir, "images", "background.jpg")).convert("L")
        path = os.path.join(self.run_dir, "console-menu.png")
        deadline = time.monotonic() + timeout
        share = 0.0
        while time.monotonic() < deadline:
            shown = self.m.screendump(path).convert("L")
            if shown.size == background.size:
                diff = ImageChops.difference(shown, background).point(lambda v: 255 if v <= MENU_TOLERANCE else 0)
                share = diff.histogram()[255] / float(shown.size[0] * shown.size[1])
                if share >= MENU_SHARE:
                    return share
            time.sleep(1)
        raise MachineError("qemu's display did not show the menu within %d s (last: %.0f%% of the background, %s)"
                           % (timeout, share * 100, path))

    def run(self):
        """Handles the keys for the host until the window is closed or Escape."""
        while self.m.proc.poll() is None:
            event = self.m.next_event(0.5)
            if event and not self.handle(event):
                break


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--machine", required=True)
    ap.add_argument("--run", required=True)
    ap.add_argument("--display", default="gtk")
    ap.add_argument("--smp", type=int, default=2)
    ap.add_argument("--until-menu", metavar="RES_DIR")
    args = ap.parse_args()
    if args.until_menu:
        args.display = "none"
    m = Machine(os.path.abspath(args.machine), os.path.abspath(args.run), args.smp, display=args.display)
    w = ConsoleWindow(m)
    print("console: booting the emulated console (boot log: %s)" % os.path.join(w.run_dir, "serial.log"), flush=True)
    try:
        m.start()
        w.boot()
        if args.until_menu:
            share = w.wait_menu(args.until_menu, 120)
            print("console: the menu is on the display (%.0f%% of the screen is its background)" % (share * 100),
                  flush=True)
            return 0
        print("console: ready. Keys: arrows d-pad, Return select (BTN_TR), Backspace back (BTN_TL), "
              "Z/X/A/S BTN_SOUTH/EAST/WEST/NORTH, Q/W BTN_TL2/TR2, Space/Tab BTN_START/SELECT, M BTN_MODE; "
              "F1/F2 card in/out, F5 factory card, F3/F4 pad 3 in/out, F12 snapshot, Escape quit", flush=True)
        w.run()
    except MachineError as e:
        print("console: %s" % e, file=sys.stderr)
        return 1
    finally:
        w.m.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
