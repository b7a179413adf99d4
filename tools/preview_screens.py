#!/usr/bin/python3
"""Compose the screens that the launcher builds from res/, for looking at them.

Writes PNGs into OUT_DIR (default: a new temporary directory, printed at the
end): the menu with each game highlighted, the preview and legal pictures, the
storage dialog with either option framed, the SD-card browser with a few rows
and the highlight bar, the key-test page at a few steps, and a text sample of
the 18x32 and built-in fonts. Drawing follows the launcher: pictures blended by
their alpha at the launcher's positions, text from the font image's coverage.

Usage: /usr/bin/python3 tools/preview_screens.py [--res RES_DIR] [OUT_DIR]
"""

import argparse
import os
import re
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, ".."))
W, H = 1280, 720

GAME_POS = [(90, 188), (359, 190), (650, 191), (87, 418), (364, 418), (627, 418)]
QA_KEYS = [("up", (150, 218)), ("down", (150, 408)), ("left", (57, 311)), ("right", (247, 311)),
           ("button", (454, 311)), ("button", (591, 311)), ("button", (785, 408)),
           ("button", (922, 408)), ("button", (1059, 408)), ("button", (785, 218)),
           ("button", (922, 218)), ("button", (1059, 218)), ("button", (150, 100)),
           ("button", (922, 100))]


class Font:
    def __init__(self, glyphs, gw, gh, has_bold):
        self.glyphs, self.gw, self.gh, self.has_bold = glyphs, gw, gh, has_bold

    @staticmethod
    def from_image(path):
        img = Image.open(path)
        assert img.mode == "L", f"{path}: not an 8-bit grey image"
        return Font(img, img.width // 96, img.height // 2, True)

    @staticmethod
    def builtin(inc_path):
        text = open(inc_path, encoding="ascii").read()
        body = text[text.index("builtin_font_runs"):]
        runs = [int(v, 0) for v in re.findall(r"0x[0-9a-fA-F]+|\b\d+\b", body.split("{", 1)[1])]
        pixels = bytearray()
        for b in runs:
            if b == 0:
                break
            pixels += bytes([255 if b & 0x80 else 0]) * (b & 0x7F)
        assert len(pixels) == 960 * 18
        return Font(Image.frombytes("L", (960, 18), bytes(pixels)), 10, 18, False)

    def draw(self, screen, text, x, y, colour, bold=False):
        if x < 0:
            x = (screen.width - len(text) * self.gw) // 2
        if y < 0:
            y = (screen.height - self.gh) // 2
        row = self.gh if (bold and self.has_bold) else 0
        for ch in text:
            if x + self.gw > screen.width:
                break
            code = ord(ch)
            if not 32 <= code <= 127:
                code = 127
            cell = self.glyphs.crop(((code - 32) * self.gw, row, (code - 31) * self.gw, row + self.gh))
            layer = Image.new("RGBA", cell.size, tuple(colour) + (255,))
            layer.putalpha(cell)
            screen.alpha_composite(layer, (x, y))
            x += self.gw


def load(res, name):
    return Image.open(os.path.join(res, "images", name)).convert("RGBA")


def blit(screen, pic, pos):
    screen.alpha_composite(pic, pos)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--res", default=os.path.join(ROOT, "res"))
    ap.add_argument("out", nargs="?")
    args = ap.parse_args()
    out = args.out or tempfile.mkdtemp(prefix="screens-")
    os.makedirs(out, exist_ok=True)
    res = args.res
    font = Font.from_image(os.path.join(res, "font", "18x32.png"))
    builtin = Font.builtin(os.path.join(ROOT, "graphics", "font_builtin.inc"))

    def save(img, name):
        img.convert("RGB").save(os.path.join(out, name))

    bg = load(res, "background.jpg")
    for g, pos in enumerate(GAME_POS):
        screen = bg.copy()
        blit(screen, load(res, f"game_{g}.png"), pos)
        save(screen, f"menu_{g}.png")
    save(load(res, "game_prev.jpg"), "preview.png")
    save(load(res, "legal.jpg"), "legal.png")

    frame = load(res, "messagebox_sel.png")
    for choice, pos in enumerate([(270, 300), (560, 300)]):
        for name, f in (("", font), ("_builtin", builtin)):
            screen = Image.new("RGBA", (W, H), (0, 0, 0, 255))
            f.draw(screen, "Micro SD Card Mounted", 300, 250, (255, 255, 255), True)
            f.draw(screen, "Local Storage", 300, 330, (255, 255, 255), True)
            f.draw(screen, "Micro SD Card", 590, 330, (255, 255, 255), True)
            blit(screen, frame, pos)
            save(screen, f"dialog_{choice}{name}.png")

    names = ["Arcade", "Handheld", "Home Console", "Puzzle Quest (USA).gba", "Rocket Race.nes",
             "Space Miner v1.2.smc", "a_very_long_file_name_that_runs_off_the_end_of_the_screen_1234567890.zip",
             "Zebra.gb"]
    sel = load(res, "list_sel.png")
    for selected in (0, 3):
        screen = load(res, "browser_bg.jpg")
        for i, n in enumerate(names):
            y = 60 + 30 * i
            if i == selected:
                blit(screen, sel, (0, y))
            font.draw(screen, n, 50, y, (255, 255, 255))
        save(screen, f"browser_{selected}.png")
    screen = load(res, "browser_bg.jpg")
    for i in range(20):
        y = 60 + 30 * i
        if i == 19:
            blit(screen, sel, (0, y))
        font.draw(screen, f"Game number {i + 1:02d}.nes", 50, y, (255, 255, 255))
    save(screen, "browser_full.png")

    pics = {(k, v): load(res, f"{k}_{v}.png") for k in ("up", "down", "left", "right", "button") for v in (0, 1)}
    screen = Image.new("RGBA", (W, H), (0, 0, 0, 255))
    # The page never clears between redraws; walk through several steps on one screen.
    for step in range(14):
        font.draw(screen, "QA/QC mode", -1, 600, (255, 255, 255), True)
        for k, (kind, pos) in enumerate(QA_KEYS):
            blit(screen, pics[(kind, 1 if k == step else 0)], pos)
        if step in (0, 5, 13):
            save(screen, f"keytest_{step}.png")
    clean = Image.new("RGBA", (W, H), (0, 0, 0, 255))
    font.draw(clean, "QA/QC mode", -1, 600, (255, 255, 255), True)
    for k, (kind, pos) in enumerate(QA_KEYS):
        blit(clean, pics[(kind, 1 if k == 13 else 0)], pos)
    def pictures_only(img):
        out = Image.new("RGBA", img.size, (0, 0, 0, 255))
        for kind, pos in QA_KEYS:
            pic = pics[(kind, 0)]
            box = (pos[0], pos[1], pos[0] + pic.width, pos[1] + pic.height)
            out.paste(img.crop(box), box[:2])
        return out.tobytes()

    if pictures_only(clean) != pictures_only(screen):
        print("warning: key-test redraws leave traces (pictures not idempotent over black)", file=sys.stderr)
    for text, colour in (("Key fail", (255, 0, 0)), ("Key Test Success", (0, 255, 0))):
        s = Image.new("RGBA", (W, H), (0, 0, 0, 255))
        font.draw(s, text, -1, -1, colour, True)
        save(s, f"verdict_{text.split()[-1].lower()}.png")

    sample = Image.new("RGBA", (W, 260), (20, 20, 30, 255))
    chars = "".join(chr(c) for c in range(32, 128))
    font.draw(sample, chars[:64], 10, 10, (255, 255, 255))
    font.draw(sample, chars[64:], 10, 44, (255, 255, 255))
    font.draw(sample, chars[:64], 10, 90, (255, 255, 255), True)
    font.draw(sample, chars[64:], 10, 124, (255, 255, 255), True)
    builtin.draw(sample, chars, 10, 180, (255, 255, 255))
    builtin.draw(sample, "Micro SD Card Mounted - the built-in 10x18 font", 10, 210, (255, 220, 120))
    save(sample, "fonts.png")
    print(out)


if __name__ == "__main__":
    main()
