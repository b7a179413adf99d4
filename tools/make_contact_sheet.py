#!/usr/bin/python3
"""Make the contact sheet of the launcher's screens, docs/screens.png.

Runs launcher-sim headless through the tour of run.sh (sim/demo/tour.script)
on a fresh demo root and lays the PC build's snapshots of each kind of screen
(start-up, menu, preview, storage dialog, browser, test mode, key test) out
in a grid with their names. The sheet shows what the launcher draws from the
committed resource set, so it changes whenever the artwork or the drawing
does: --check makes it afresh and compares its pixels with the committed file
(status 1 when they differ, with the command that remakes it).

Usage: /usr/bin/python3 tools/make_contact_sheet.py [--sim LAUNCHER_SIM] [--out FILE] [--check]
"""

import argparse
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, ".."))
SHEET = os.path.join(ROOT, "docs", "screens.png")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"  # fonts-dejavu-core

# The tour's snapshots on the sheet, in its order, with their captions.
SCREENS = [
    ("01-legal.png", "Start-up: legal notice"),
    ("02-menu-game0.png", "Main menu"),
    ("05-menu-game5.png", "Main menu, another game"),
    ("08-preview.png", "Preview"),
    ("10-dialog-local-storage.png", "Storage dialog"),
    ("11-dialog-micro-sd-card.png", "Storage dialog: Micro SD Card"),
    ("12-browser-root.png", "SD-card browser"),
    ("14-browser-subdirectory.png", "Browser: a system's folder"),
    ("20-testmode.png", "Test mode (factory card)"),
    ("22-qa-step5.png", "Key test"),
    ("23-qa-success.png", "Key test passed"),
    ("24-qa-fail.png", "Key test failed"),
]
COLUMNS = 4
THUMB = (320, 180)
GAP = 16
CAPTION = 30
BACKGROUND = (24, 26, 32)
TEXT = (220, 224, 232)


def tour(sim, work):
    """Runs the tour on a fresh demo root; returns the snapshot folder."""
    root = os.path.join(work, "root")
    shots = os.path.join(work, "snapshots")
    os.makedirs(shots)
    subprocess.run([sys.executable, os.path.join(ROOT, "sim", "demo", "make_demo_root.py"),
                    "--res", os.path.join(ROOT, "res"), "--files", os.path.join(ROOT, "sim", "demo", "files"),
                    "--out", root], check=True)
    cmd = (os.environ.get("LAUNCHER_EMULATOR", "").split() +
           [sim, "--root", root, "--headless", "--time-scale", "5",
            "--script", os.path.join(ROOT, "sim", "demo", "tour.script"), "--snapshot-dir", shots])
    run = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=600)
    if run.returncode != 0:
        sys.exit("make_contact_sheet: launcher-sim ended with status %d:\n%s" % (run.returncode, run.stderr))
    missing = [name for name, _ in SCREENS if not os.path.exists(os.path.join(shots, name))]
    if missing:
        sys.exit("make_contact_sheet: the tour left no %s:\n%s" % (", ".join(missing), run.stderr))
    return shots


def sheet(shots):
    rows = (len(SCREENS) + COLUMNS - 1) // COLUMNS
    w = COLUMNS * THUMB[0] + (COLUMNS + 1) * GAP
    h = rows * (THUMB[1] + CAPTION) + (rows + 1) * GAP
    out = Image.new("RGB", (w, h), BACKGROUND)
    draw = ImageDraw.Draw(out)
    font = ImageFont.truetype(FONT, 16)
    for i, (name, caption) in enumerate(SCREENS):
        x = GAP + (i % COLUMNS) * (THUMB[0] + GAP)
        y = GAP + (i // COLUMNS) * (THUMB[1] + CAPTION + GAP)
        shot = Image.open(os.path.join(shots, name)).convert("RGB")
        out.paste(shot.resize(THUMB, Image.LANCZOS), (x, y))
        draw.text((x + THUMB[0] // 2, y + THUMB[1] + 8), caption, font=font, fill=TEXT, anchor="mt")
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sim", default=os.path.join(ROOT, "build", "default", "sim", "launcher-sim"))
    ap.add_argument("--out", default=SHEET)
    ap.add_argument("--check", action="store_true",
                    help="make the sheet afresh and compare it with the committed one")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="contact-sheet-") as work:
        made = sheet(tour(args.sim, work))
        if not args.check:
            # No time stamp or other varying chunk: the same pixels give the same file.
            made.save(args.out, optimize=True)
            print(args.out)
            return 0
        try:
            committed = Image.open(args.out).convert("RGB")
        except OSError as e:
            print("make_contact_sheet: cannot read %s: %s" % (args.out, e), file=sys.stderr)
            return 1
        if committed.size != made.size or committed.tobytes() != made.tobytes():
            fresh = os.path.join(tempfile.gettempdir(), "screens-fresh.png")
            made.save(fresh, optimize=True)
            print("make_contact_sheet: %s is not what the launcher draws now (fresh sheet: %s); "
                  "remake it with tools/make_contact_sheet.py and commit it" % (args.out, fresh), file=sys.stderr)
            return 1
        print("make_contact_sheet: %s is up to date" % args.out)
        return 0


if __name__ == "__main__":
    sys.exit(main())
