#!/usr/bin/python3
"""Makes a micro SD card image for the emulated console, and the same tree as
plain files for the PC build.

usage: make_card.py IMAGE FILES_DIR plain|test
       make_card.py IMAGE FILES_DIR big [EXFAT_IMAGE]

The tree is written to FILES_DIR first; the FAT image then gets every
directory's entries in the order in which FILES_DIR's own directory listing
returns them. The launcher lists the card in listing order without sorting,
so both builds show the same list only when both listings agree.
"""
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exfat_folder  # noqa: E402
import fat_folder  # noqa: E402

# One name that the shell would take apart in every way that FAT allows: a
# single quote, a command substitution in both spellings, a variable, a
# command separator, a background sign, a comment sign and a double blank.
HOSTILE = "it's $(touch pwned) `id` $HOME; & #x  y.nes"

TREE = {
    "game": {
        "Action": {"Mega Quest.gen": "md", "Turbo Ninja.smd": "md"},
        "Puzzles": {"Block Drop.gb": "gb"},
        "Star Racer.sfc": "sfc",
        HOSTILE: "nes",
        "Pocket Hero.gba": "gba",
        "readme.txt": "not a game",
    }
}


def write_tree(base, tree):
    for name, content in tree.items():
        path = os.path.join(base, name)
        if isinstance(content, dict):
            os.mkdir(path)
            write_tree(path, content)
        else:
            with open(path, "w") as f:
                f.write("ROM %s\n" % content)


def copy_to_image(image, host_dir, card_dir):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")
    for name in os.listdir(host_dir):  # the directory's own order
        src = os.path.join(host_dir, name)
        dst = card_dir + "/" + name
        if os.path.isdir(src):
            subprocess.run(["mmd", "-i", image, dst], check=True, env=env)
            copy_to_image(image, src, dst)
        else:
            subprocess.run(["mcopy", "-i", image, "-D", "o", src, dst], check=True, env=env)


# The big card: one FAT32 folder of a whole ROM set (5,000 files by
# default) with names of 40-56 characters, as such sets name their files, a
# few subdirectories and files that are not games among them; written
# straight into the image (fat_folder.py), in FILES_DIR's listing order; and,
# when asked, the same folder in the same order on an exFAT card
# (exfat_folder.py).
TITLES = ["Legend of Racer", "Super Dungeon", "Mega Quest", "Star Fighter", "Turbo Ninja", "Block Drop",
          "Pocket Hero", "Dragon Knight", "Space Pilot", "Castle Run"]
SUBTITLES = ["The Return of the Lost King", "Revenge of the Shadow Army", "Quest for the Crystal Crown",
             "Battle for the Northern Sea", "Escape from the Iron Tower"]
REGIONS = ["(Japan)", "(USA)", "(Europe)", "(World)", "(USA, Europe)"]
BIG_EXTS = [".smd", ".nes", ".sfc", ".gba", ".gb", ".gen", ".SMC", ".bin", ".gg", ".gbc", ".a26", ".a78", ".fds"]
OTHER_EXTS = [".txt", ".srm", ".sav"]
BIG_DIRS = ["Hacks and Translations", "Prototypes", "Unlicensed"]


def big_names(count, seed=21):
    rnd = random.Random(seed)
    names = []
    for i in range(count):
        ext = OTHER_EXTS[i // 50 % 3] if i % 50 == 7 else BIG_EXTS[rnd.randrange(len(BIG_EXTS))]
        region = " " + rnd.choice(REGIONS) + ext
        head = "%s %04d - " % (rnd.choice(TITLES), i)
        # The subtitle cut so that the whole name is 40 to 56 characters.
        keep = rnd.randint(40, 56) - len(head) - len(region)
        names.append(head + rnd.choice(SUBTITLES)[:max(keep, 1)] + region)
    return names


def make_big(image, files, count, exfat_image=None):
    shutil.rmtree(files, ignore_errors=True)
    game = os.path.join(files, "game")
    os.makedirs(game)
    names = big_names(count)
    for i, d in enumerate(BIG_DIRS):
        # Spread through the listing, not in front: the browser still lists
        # them first.
        names.insert((i + 1) * count // (len(BIG_DIRS) + 1), d)
    for n in names:
        if n in BIG_DIRS:
            os.mkdir(os.path.join(game, n))
        else:
            open(os.path.join(game, n), "w").close()
    if os.path.exists(image):
        os.unlink(image)
    # A 1 GiB card (sparse), FAT32 as mkfs.vfat makes it for that size.
    with open(image, "wb") as f:
        f.truncate(1 << 30)
    subprocess.run(["mkfs.vfat", "-F", "32", "-n", "BIGCARD", image], check=True, stdout=subprocess.DEVNULL)
    order = os.listdir(game)
    fat_folder.write_folder(image, "game", order, BIG_DIRS)
    if exfat_image:
        # The same folder on exFAT, in the same order.
        if os.path.exists(exfat_image):
            os.unlink(exfat_image)
        with open(exfat_image, "wb") as f:
            f.truncate(1 << 30)
        subprocess.run(["mkfs.exfat", "-L", "BIGEXFAT", exfat_image], check=True, stdout=subprocess.DEVNULL)
        exfat_folder.write_folder(exfat_image, "game", order, BIG_DIRS)


def main():
    image, files, kind = sys.argv[1:4]
    if kind == "big":
        make_big(image, files, 5000, sys.argv[4] if len(sys.argv) > 4 else None)
        return
    tree = {"game": dict(TREE["game"])}
    if kind == "test":
        tree["game"]["KTR48_test.txt"] = "factory test marker"
    shutil.rmtree(files, ignore_errors=True)
    os.makedirs(files)
    write_tree(files, tree)
    if os.path.exists(image):
        os.unlink(image)
    # The emulated SD card wants a power-of-two size.
    subprocess.run(["mkfs.vfat", "-C", "-n", "JOURNEY", image, str(32 * 1024)],
                   check=True, stdout=subprocess.DEVNULL)
    copy_to_image(image, files, "::")


if __name__ == "__main__":
    main()
