#!/usr/bin/env python3
"""Builds the demo root of launcher-sim.

The root mirrors the console's file system: the resource set under
usr/local/share/minigui/res, the two game scripts under data, a version
file, the libretro front end's configuration files, a stand-in video player
and a demo card. The card lies in .card (out of the console); the sim's
"card insert" makes it the root's sdcard. .card-factory is a second card that
carries the test marker file. Everything is generated deterministically.
"""
import argparse
import os
import random
import shutil
import stat

MARK = ".launcher-sim-root"

SYSTEMS = [
    # directory, extensions, number of games
    ("NES", [".nes", ".nes", ".nes", ".fds"], 64),
    ("Mega Drive", [".bin", ".smd", ".gen", ".md.bin"], 48),
    ("SNES", [".sfc", ".smc"], 52),
    ("Game Boy", [".gb", ".gbc"], 40),
    ("GBA", [".gba"], 36),
    ("Game Gear", [".gg"], 26),
    ("Atari 2600", [".a26"], 30),
    ("Atari 7800", [".a78"], 24),
    ("Homebrew", [".nes", ".gba", ".gbc", ".sfc"], 24),
]

ADJ = ["Super", "Mega", "Turbo", "Hyper", "Little", "Crystal", "Shadow", "Iron", "Neon",
       "Silent", "Lost", "Royal", "Cosmic", "Wild", "Golden", "Frozen", "Thunder", "Pixel",
       "Brave", "Midnight", "Rocket", "Tiny", "Ancient", "Electric"]
NOUN = ["Quest", "Racer", "Knight", "Island", "Dungeon", "Galaxy", "Ninja", "Castle",
        "Blaster", "Kart", "Tennis", "Golf", "Soccer", "Dragon", "Pilot", "Wizard", "Tanks",
        "Rally", "Puzzle", "Frog", "Caverns", "Harbor", "Voyage", "Circus"]
TAIL = ["", "", "", " II", " III", " 64", " Deluxe", " DX", " Returns", " Adventure",
        " (USA)", " (Europe)", " (Japan)", " (Rev 1)", " - Special Edition"]


def game_names(rng, n):
    seen = set()
    out = []
    while len(out) < n:
        name = rng.choice(ADJ) + " " + rng.choice(NOUN) + rng.choice(TAIL)
        if name not in seen:
            seen.add(name)
            out.append(name)
    return out


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    os.chmod(path, mode)


def rom_bytes(rng, size):
    return bytes(rng.getrandbits(8) for _ in range(size))


def make_card(card, rng):
    game = os.path.join(card, "game")
    total = 0
    for directory, exts, count in SYSTEMS:
        for i, name in enumerate(game_names(rng, count)):
            ext = exts[i % len(exts)]
            write(os.path.join(game, directory, name + ext), rom_bytes(rng, 64 + rng.randrange(192)))
            total += 1
    # Deeper levels, names that need quoting, and files that are not games.
    nested = os.path.join(game, "Homebrew", "Puzzles", "Hard")
    for name in ["Block Drop.nes", "Don't Panic.gba", "$HOME Sweet Home.gb", "Tic`Tac`Toe.a26",
                 "Back\\slash.sfc", "\"Quoted\" Cart.gen"]:
        write(os.path.join(nested, name), rom_bytes(rng, 128))
        total += 1
    for name in ["Moon Lander.nes", "Maze Runner.gbc", "Bounce.a78", "readme.txt", "Makefile"]:
        write(os.path.join(game, "Homebrew", name), rom_bytes(rng, 128))
        total += 1
    write(os.path.join(game, "Homebrew", "Puzzles", "Slide 15.sfc"), rom_bytes(rng, 128))
    for name in ["Favourite Racer.nes", "Sky Pilot.gba", "notes.txt", "cover.jpg", "save.srm"]:
        write(os.path.join(game, name), rom_bytes(rng, 96))
        total += 1
    os.makedirs(os.path.join(game, "Homebrew", "Empty Folder"), exist_ok=True)
    return total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--res", required=True, help="the resource set (res/)")
    ap.add_argument("--files", required=True, help="the demo files (sim/demo/files)")
    ap.add_argument("--out", required=True)
    a = ap.parse_args()

    out = a.out
    if os.path.exists(out):
        if os.listdir(out) and not os.path.exists(os.path.join(out, MARK)):
            raise SystemExit(f"{out} exists and is not a demo root; not touching it")
        shutil.rmtree(out)
    os.makedirs(out)

    res = os.path.join(out, "usr/local/share/minigui/res")
    for sub in ["images", "font", "music"]:
        src = os.path.join(a.res, sub)
        dst = os.path.join(res, sub)
        if os.path.isdir(src):
            shutil.copytree(src, dst)
        else:
            os.makedirs(dst)
    # The player is a stand-in, so the video needs only to exist.
    write(os.path.join(res, "images/logo.mp4"), b"\x00\x00\x00\x18ftypmp42 demo logo stand-in\n")

    exe = 0o755
    for name, dst in [("start.sh", "data/start.sh"), ("start_sdcard.sh", "data/start_sdcard.sh"),
                      ("ffplay", "usr/bin/ffplay"), ("version", "etc/version")]:
        with open(os.path.join(a.files, name), "rb") as f:
            write(os.path.join(out, dst), f.read(), exe if dst != "etc/version" else 0o644)

    ra = os.path.join(out, "usr/lib/libretro/retroarch")
    # No a7800.cfg: an Atari 7800 game falls back to retroarch.cfg.
    for system in ["nes", "md", "sfc", "gba", "a2600", "retroarch"]:
        write(os.path.join(ra, system + ".cfg"),
              f"# libretro front end configuration: {system}\nvideo_fullscreen = \"true\"\n")

    for d in ["proc/sys/vm", "tmp", "dev/input"]:
        os.makedirs(os.path.join(out, d), exist_ok=True)
    write(os.path.join(out, "proc/sys/vm/drop_caches"), "0\n")

    rng = random.Random(48)
    total = make_card(os.path.join(out, ".card"), rng)
    write(os.path.join(out, ".card-factory/game/KTR48_test.txt"), "factory test card\n")
    write(os.path.join(out, ".card-factory/game/Test Cart.nes"), rom_bytes(rng, 64))

    write(os.path.join(out, MARK), f"launcher-sim demo root; card with {total} files\n")


if __name__ == "__main__":
    main()
