#!/usr/bin/env python3
"""Checks the dependency rule of the source tree and counts its include arrows.

Folders, from the bottom up: platform; display and audio; graphics; pages;
launcher. A folder includes headers of its own folder and of folders below
it, with one arrow upward that the design draws: pages/ includes
launcher/pages.h, launcher/state.h and launcher/main.h, since the main loop,
the menu and the pages call each other and the pages read the launcher's
shared variables. sim/ (the PC build) includes platform/, its own
headers and launcher/observer.h, nothing else of the launcher.

Prints one line per arrow between folders (with the number of includes
behind it) and exits 1, naming each offending include, when the rule is
broken. Usage: check_layers.py [SOURCE_DIR]
"""
import os
import re
import sys

RANK = {"platform": 0, "display": 1, "audio": 1, "graphics": 2, "pages": 3, "launcher": 4}
# The one upward arrow, and the headers it may reach.
UPWARD = {("pages", "launcher"): {"launcher/pages.h", "launcher/state.h", "launcher/main.h"}}
SIM_MAY = {"platform", "sim"}
SIM_LAUNCHER = {"launcher/observer.h"}
INCLUDE = re.compile(r'\s*#\s*include\s+"(([a-z_]+)/[^"]+)"')


def arrows(root):
    found = {}
    for folder in list(RANK) + ["sim"]:
        top = os.path.join(root, folder)
        for dirpath, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith((".cpp", ".h", ".inc")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if m and m.group(2) != folder and (m.group(2) in RANK or m.group(2) == "sim"):
                            rel = os.path.relpath(path, root)
                            found.setdefault((folder, m.group(2)), []).append((rel, number, m.group(1)))
    return found


def allowed(src, dst, header):
    if src == "sim":
        return dst in SIM_MAY or header in SIM_LAUNCHER
    if dst == "sim":
        return False
    if RANK[dst] < RANK[src]:
        return True
    return header in UPWARD.get((src, dst), set())


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    found = arrows(root)
    faults = []
    upward = 0
    for (src, dst), places in sorted(found.items()):
        up = src in RANK and dst in RANK and RANK[dst] >= RANK[src]
        upward += up
        print(f"{src:9} -> {dst:9} {len(places):3} includes{'  (upward)' if up else ''}")
        faults += [p for p in places if not allowed(src, dst, p[2])]
    print(f"{len(found)} arrows between folders, {upward} of them upward")
    for rel, number, header in faults:
        print(f"{rel}:{number}: includes {header}, against the dependency rule", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
