#!/usr/bin/python3
"""Makes a micro SD card image for the emulated console, and the same tree as
plain files for the PC build.

usage: make_card.py IMAGE FILES_DIR plain|test

The tree is written to FILES_DIR first; the FAT image then gets every
directory's entries in the order in which FILES_DIR's own directory listing
returns them. The launcher lists the card in listing order without sorting,
so both builds show the same list only when both listings agree.
"""
import os
import shutil
import subprocess
import sys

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


def main():
    image, files, kind = sys.argv[1:4]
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
