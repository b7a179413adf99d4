#!/usr/bin/python3
"""Regenerate the launcher's resource set under res/ (and graphics/font_builtin.inc).

Everything is drawn from code with PIL and Debian-packaged fonts only, so the
output is byte-for-byte reproducible on the same Debian release: no random
state without a fixed seed, no time stamps in PNG files, a fixed JPEG quality.

Usage: /usr/bin/python3 tools/make_resources.py [--out RES_DIR] [--skip-builtin-font] [--check]
"""

import argparse
import math
import os
import random
import struct
import subprocess
import sys
import wave

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, ".."))
FONT_DIR = "/usr/share/fonts/truetype/dejavu/"   # Debian package fonts-dejavu-core
SANS = FONT_DIR + "DejaVuSans.ttf"
SANS_BOLD = FONT_DIR + "DejaVuSans-Bold.ttf"
MONO = FONT_DIR + "DejaVuSansMono.ttf"
MONO_BOLD = FONT_DIR + "DejaVuSansMono-Bold.ttf"

W, H = 1280, 720
SS = 4                     # supersampling factor for vector shapes
JPEG_QUALITY = 92

# Places of the six highlighted game pictures on the menu (top-left corners).
GAME_POS = [(90, 188), (359, 190), (650, 191), (87, 418), (364, 418), (627, 418)]
GAME_SIZE = (250, 215)
TILE_INSET = 12            # the tile body inside its picture; the rest is glow
GAMES = ["Comet Courier", "Brick Bounce", "Pixel Garden",
         "Turbo Lane", "Deep Dive", "Block Drop"]
BRAND = "STARLING"
MODEL = "mini"

# Colours of the house style.
NAVY = (9, 13, 34)
INDIGO = (27, 17, 58)
CYAN = (64, 224, 255)
CYAN_SOFT = (120, 200, 240)
AMBER = (255, 190, 70)
WHITE = (255, 255, 255)
GREY = (150, 160, 185)

_fonts = {}


def font(path, size):
    key = (path, size)
    if key not in _fonts:
        _fonts[key] = ImageFont.truetype(path, size)
    return _fonts[key]


# ---------------------------------------------------------------- primitives

def mask_from(size, draw_fn, ss=SS):
    """Anti-aliased coverage mask: draw_fn(ImageDraw, scale) paints 255 on a
    supersampled canvas, which is then box-filtered down to `size`."""
    big = Image.new("L", (size[0] * ss, size[1] * ss), 0)
    draw_fn(ImageDraw.Draw(big), ss)
    return big.resize(size, Image.BOX)


def scaled(box, s):
    return [v * s for v in box]


def rrect_mask(size, box, radius, width=None):
    """Mask of a rounded rectangle (filled, or an outline `width` pixels wide)."""
    def fn(d, s):
        if width is None:
            d.rounded_rectangle(scaled(box, s), radius * s, fill=255)
        else:
            d.rounded_rectangle(scaled(box, s), radius * s, outline=255, width=round(width * s))
    return mask_from(size, fn)


def polygon_mask(size, points):
    return mask_from(size, lambda d, s: d.polygon([(x * s, y * s) for x, y in points], fill=255))


def ellipse_mask(size, box, width=None):
    def fn(d, s):
        if width is None:
            d.ellipse(scaled(box, s), fill=255)
        else:
            d.ellipse(scaled(box, s), outline=255, width=round(width * s))
    return mask_from(size, fn)


def text_mask(size, xy, text, fnt, anchor="la", spacing=0):
    m = Image.new("L", size, 0)
    d = ImageDraw.Draw(m)
    if spacing:
        x, y = xy
        for ch in text:
            d.text((x, y), ch, fill=255, font=fnt, anchor=anchor)
            x += fnt.getlength(ch) + spacing
    else:
        d.text(xy, text, fill=255, font=fnt, anchor=anchor)
    return m


def text_width(text, fnt, spacing=0):
    return fnt.getlength(text) + spacing * max(0, len(text) - 1)


def scale_mask(mask, factor):
    """Mask multiplied by factor (0..1)."""
    return mask.point(lambda v: int(v * factor + 0.5))


def paint(img, mask, colour, opacity=1.0):
    """Composite a solid colour through a coverage mask onto an RGBA image."""
    if opacity != 1.0:
        mask = scale_mask(mask, opacity)
    layer = Image.new("RGBA", img.size, tuple(colour) + (255,))
    layer.putalpha(mask)
    img.alpha_composite(layer)


def paint_image(img, src, mask, opacity=1.0):
    """Composite an RGB(A) picture through a mask onto an RGBA image."""
    if opacity != 1.0:
        mask = scale_mask(mask, opacity)
    layer = src.convert("RGBA")
    if src.mode == "RGBA":
        mask = ImageChops.multiply(mask, src.getchannel("A"))
    layer.putalpha(mask)
    img.alpha_composite(layer)


def glow(img, mask, colour, radius, opacity=1.0):
    paint(img, mask.filter(ImageFilter.GaussianBlur(radius)), colour, opacity)


def gradient(size, stops, horizontal=False):
    """Linear gradient through (position 0..1, colour) stops."""
    n = size[0] if horizontal else size[1]
    line = Image.new("RGB", (n, 1))
    px = line.load()
    for i in range(n):
        t = i / max(1, n - 1)
        for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
            if p0 <= t <= p1:
                u = 0 if p1 == p0 else (t - p0) / (p1 - p0)
                px[i, 0] = tuple(round(a + (b - a) * u) for a, b in zip(c0, c1))
                break
    if horizontal:
        return line.resize(size, Image.NEAREST)
    return line.transpose(Image.ROTATE_270).transpose(Image.FLIP_LEFT_RIGHT).resize(size, Image.NEAREST)


def radial(size, centre, radius, colour, strength):
    """A soft round light: colour with alpha falling from strength to 0."""
    m = Image.new("L", size, 0)
    d = ImageDraw.Draw(m)
    steps = 48
    for i in range(steps, 0, -1):
        r = radius * i / steps
        v = round(255 * strength * (1 - i / steps) ** 1.6)
        d.ellipse([centre[0] - r, centre[1] - r, centre[0] + r, centre[1] + r], fill=v)
    return m.filter(ImageFilter.GaussianBlur(radius / 12)), colour


def dither(img, seed, amount=3):
    """Fixed-seed noise of a few levels so that dark gradients do not band."""
    rng = random.Random(seed)
    noise = Image.frombytes("L", img.size, rng.randbytes(img.size[0] * img.size[1]))
    noise = noise.point(lambda v: 128 + (v * (2 * amount + 1) // 256) - amount)
    pos = Image.merge("RGB", [noise.point(lambda v: max(0, v - 128))] * 3)
    neg = Image.merge("RGB", [noise.point(lambda v: max(0, 128 - v))] * 3)
    return ImageChops.add(ImageChops.subtract(img.convert("RGB"), neg), pos)


def starfield(img, seed, count, area, max_alpha=170):
    rng = random.Random(seed)
    m = Image.new("L", img.size, 0)
    d = ImageDraw.Draw(m)
    x0, y0, x1, y1 = area
    for _ in range(count):
        x, y = rng.uniform(x0, x1), rng.uniform(y0, y1)
        r = rng.choice([0.6, 0.8, 1.0, 1.0, 1.4])
        d.ellipse([x - r, y - r, x + r, y + r], fill=rng.randint(40, max_alpha))
    paint(img, m, (200, 220, 255))


def screen_base(seed, top=NAVY, bottom=INDIGO, stars=True):
    img = gradient((W, H), [(0, top), (0.55, (14, 16, 44)), (1, bottom)]).convert("RGBA")
    lights = [((1080, 90), 620, (40, 70, 150), 0.55), ((160, 720), 560, (80, 30, 120), 0.45)]
    for centre, radius, colour, strength in lights:
        m, _ = radial((W, H), centre, radius, colour, strength)
        paint(img, m, colour)
    if stars:
        starfield(img, seed, 140, (0, 0, W, H))
    return img


def save_png(img, path):
    img.save(path, format="PNG", optimize=False, compress_level=9)


def save_jpeg(img, path):
    img.convert("RGB").save(path, format="JPEG", quality=JPEG_QUALITY, subsampling=0,
                            progressive=False, optimize=False)


# ---------------------------------------------------------------- brand

def star_points(cx, cy, r_out, r_in, n=4, rot=-math.pi / 2):
    pts = []
    for i in range(2 * n):
        r = r_out if i % 2 == 0 else r_in
        a = rot + i * math.pi / n
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def draw_logo(img, x, y, size):
    """The brand mark (a four-pointed star) and the brand name after it."""
    star = polygon_mask(img.size, star_points(x + size / 2, y + size / 2, size / 2, size / 7))
    glow(img, star, CYAN, size / 6, 0.9)
    paint(img, star, WHITE)
    f = font(SANS_BOLD, round(size * 0.62))
    tx = x + size * 1.2
    m = text_mask(img.size, (tx, y + size / 2), BRAND, f, anchor="lm", spacing=size * 0.08)
    paint(img, m, WHITE)
    tw = text_width(BRAND, f, size * 0.08)
    f2 = font(SANS, round(size * 0.42))
    m2 = text_mask(img.size, (tx + tw + size * 0.25, y + size / 2 + size * 0.05), MODEL, f2, anchor="lm")
    paint(img, m2, CYAN)


def hint_line(img, y, parts, size=22, x=None, anchor_right=None, colour=GREY, key_colour=WHITE):
    """A row of key hints: parts are (key label, action) pairs; keys get a pill."""
    f = font(SANS_BOLD, size - 4)
    fa = font(SANS, size)
    pieces = []
    for key, action in parts:
        kw = max(text_width(key, f) + 18, size + 8)
        pieces.append((key, kw, action, text_width(action, fa)))
    total = sum(kw + 10 + aw for _, kw, _, aw in pieces) + 34 * (len(pieces) - 1)
    if x is None:
        x = (W - total) / 2 if anchor_right is None else anchor_right - total
    for key, kw, action, aw in pieces:
        pill = rrect_mask(img.size, (x, y - size * 0.62, x + kw, y + size * 0.62), size * 0.62)
        paint(img, pill, (255, 255, 255), 0.16)
        paint(img, rrect_mask(img.size, (x, y - size * 0.62, x + kw, y + size * 0.62), size * 0.62, 1.5),
              key_colour, 0.55)
        paint(img, text_mask(img.size, (x + kw / 2, y), key, f, anchor="mm"), key_colour)
        x += kw + 10
        paint(img, text_mask(img.size, (x, y), action, fa, anchor="lm"), colour)
        x += aw + 34


# ---------------------------------------------------------------- game art

def art_canvas(w, h, top, bottom):
    return gradient((w, h), [(0, top), (1, bottom)]).convert("RGBA")


def art_comet(w, h):
    img = art_canvas(w, h, (8, 10, 40), (40, 20, 80))
    starfield(img, 11, 60, (0, 0, w, h), 220)
    planet = ellipse_mask((w, h), (w * 0.55, h * 0.45, w * 1.25, h * 1.35))
    paint_image(img, gradient((w, h), [(0, (255, 140, 90)), (1, (150, 40, 110))], True), planet)
    ring = ellipse_mask((w, h), (w * 0.42, h * 0.78, w * 1.4, h * 1.0), 3)
    paint(img, ring, (255, 220, 180), 0.8)
    # comet tail and head
    tail = polygon_mask((w, h), [(w * 0.08, h * 0.12), (w * 0.46, h * 0.36), (w * 0.40, h * 0.46)])
    glow(img, tail, CYAN, 4, 0.9)
    paint(img, tail, (170, 240, 255), 0.7)
    head = ellipse_mask((w, h), (w * 0.38, h * 0.34, w * 0.50, h * 0.48))
    glow(img, head, CYAN, 6)
    paint(img, head, WHITE)
    # courier ship
    ship = polygon_mask((w, h), [(w * 0.18, h * 0.72), (w * 0.36, h * 0.62), (w * 0.30, h * 0.74),
                                  (w * 0.36, h * 0.86), (w * 0.18, h * 0.76)])
    paint(img, ship, (230, 235, 245))
    flame = polygon_mask((w, h), [(w * 0.18, h * 0.725), (w * 0.08, h * 0.74), (w * 0.18, h * 0.755)])
    glow(img, flame, AMBER, 3)
    paint(img, flame, AMBER)
    return img


def art_bricks(w, h):
    img = art_canvas(w, h, (20, 12, 50), (10, 30, 70))
    colours = [(255, 90, 110), (255, 160, 70), (255, 220, 80), (90, 220, 140), (80, 170, 255)]
    bw, bh, gap = (w - 20) / 8, 12, 3
    for row, c in enumerate(colours):
        for col in range(8):
            if (row, col) in ((2, 3), (3, 5), (1, 6), (4, 1), (3, 2)):
                continue
            x = 10 + col * bw
            y = 12 + row * (bh + gap)
            m = rrect_mask((w, h), (x + 1, y, x + bw - 2, y + bh), 2)
            paint(img, m, c)
            paint(img, rrect_mask((w, h), (x + 2, y + 1, x + bw - 3, y + 4), 1), WHITE, 0.35)
    # ball trail
    for i in range(5):
        cx, cy = w * (0.30 + i * 0.06), h * (0.80 - i * 0.08)
        r = 3 + i * 0.8
        paint(img, ellipse_mask((w, h), (cx - r, cy - r, cx + r, cy + r)), (180, 230, 255), 0.15 + i * 0.17)
    ball = ellipse_mask((w, h), (w * 0.56 - 7, h * 0.48 - 7, w * 0.56 + 7, h * 0.48 + 7))
    glow(img, ball, CYAN, 5)
    paint(img, ball, WHITE)
    paddle = rrect_mask((w, h), (w * 0.30, h * 0.88, w * 0.62, h * 0.88 + 8), 4)
    glow(img, paddle, CYAN, 4)
    paint(img, paddle, (200, 245, 255))
    return img


def art_garden(w, h):
    img = art_canvas(w, h, (120, 200, 255), (200, 240, 255))
    sun = ellipse_mask((w, h), (w * 0.72, h * 0.06, w * 0.92, h * 0.06 + w * 0.2))
    glow(img, sun, (255, 240, 150), 8)
    paint(img, sun, (255, 230, 120))
    hill = polygon_mask((w, h), [(0, h * 0.62)] + [(x, h * 0.62 - 10 * math.sin(x / w * math.pi * 2))
                                                  for x in range(0, w + 1, 4)] + [(w, h), (0, h)])
    paint_image(img, gradient((w, h), [(0, (110, 210, 110)), (1, (40, 140, 70))]), hill)
    # pixel-grid flowers
    cell = 6
    flowers = [(0.18, 0.55, (255, 90, 140)), (0.42, 0.48, (255, 210, 60)),
               (0.66, 0.56, (170, 110, 255)), (0.86, 0.50, (255, 130, 60))]
    for fx, fy, c in flowers:
        cx, cy = round(w * fx / cell) * cell, round(h * fy / cell) * cell
        stem = Image.new("L", (w, h), 0)
        ImageDraw.Draw(stem).rectangle([cx - 1, cy, cx + 2, cy + h * 0.3], fill=255)
        paint(img, stem, (40, 120, 50))
        petals = Image.new("L", (w, h), 0)
        pd = ImageDraw.Draw(petals)
        for dx, dy in ((0, -2), (-2, 0), (2, 0), (0, 2), (-1, -1), (1, -1), (-1, 1), (1, 1)):
            x0, y0 = cx + dx * cell - cell // 2, cy + dy * cell - cell // 2 - cell
            pd.rectangle([x0, y0, x0 + cell - 1, y0 + cell - 1], fill=255)
        paint(img, petals, c)
        centre = Image.new("L", (w, h), 0)
        ImageDraw.Draw(centre).rectangle([cx - cell // 2, cy - cell // 2 - cell, cx + cell // 2 - 1,
                                          cy + cell // 2 - 1 - cell], fill=255)
        paint(img, centre, (255, 250, 220))
    return img


def art_racing(w, h):
    img = art_canvas(w, h, (255, 120, 80), (90, 30, 110))
    sun = ellipse_mask((w, h), (w * 0.32, h * 0.10, w * 0.68, h * 0.10 + w * 0.36))
    paint_image(img, gradient((w, h), [(0, (255, 240, 120)), (0.45, (255, 120, 90)), (1, (255, 60, 120))]), sun)
    for i in range(4):       # sun stripes
        y = h * (0.30 + i * 0.045)
        stripe = Image.new("L", (w, h), 0)
        ImageDraw.Draw(stripe).rectangle([0, y, w, y + 2 + i], fill=255)
        paint(img, ImageChops.multiply(stripe, sun), (150, 50, 120))
    ground = Image.new("L", (w, h), 0)
    ImageDraw.Draw(ground).rectangle([0, h * 0.48, w, h], fill=255)
    paint_image(img, gradient((w, h), [(0, (40, 10, 60)), (1, (20, 5, 35))]), ground)
    road = polygon_mask((w, h), [(w * 0.46, h * 0.48), (w * 0.54, h * 0.48), (w * 0.98, h), (w * 0.02, h)])
    paint(img, road, (60, 60, 80))
    edge = polygon_mask((w, h), [(w * 0.46, h * 0.48), (w * 0.465, h * 0.48), (w * 0.06, h), (w * 0.02, h)])
    edge2 = polygon_mask((w, h), [(w * 0.535, h * 0.48), (w * 0.54, h * 0.48), (w * 0.98, h), (w * 0.94, h)])
    for e in (edge, edge2):
        glow(img, e, (255, 80, 200), 3)
        paint(img, e, (255, 150, 230))
    for i in range(4):
        t0, t1 = 0.52 + i * 0.13, 0.58 + i * 0.13 + i * 0.02
        dash = polygon_mask((w, h), [(w * 0.497, h * t0), (w * 0.503, h * t0),
                                     (w * (0.5 + 0.01 * (1 + i)), h * t1), (w * (0.5 - 0.01 * (1 + i)), h * t1)])
        paint(img, dash, (255, 230, 120))
    # the car, from behind
    cx, cy = w * 0.5, h * 0.80
    body = rrect_mask((w, h), (cx - 34, cy - 10, cx + 34, cy + 14), 6)
    paint(img, body, (230, 40, 70))
    roof = polygon_mask((w, h), [(cx - 22, cy - 10), (cx - 15, cy - 24), (cx + 15, cy - 24), (cx + 22, cy - 10)])
    paint(img, roof, (190, 30, 60))
    paint(img, polygon_mask((w, h), [(cx - 18, cy - 11), (cx - 13, cy - 21), (cx + 13, cy - 21), (cx + 18, cy - 11)]),
          (120, 200, 255))
    for sx in (-1, 1):
        lamp = rrect_mask((w, h), (cx + sx * 30 - 8, cy - 4, cx + sx * 30 + 8, cy + 2), 2)
        glow(img, lamp, (255, 60, 60), 3)
        paint(img, lamp, (255, 200, 200))
        tyre = rrect_mask((w, h), (cx + sx * 26 - 8, cy + 12, cx + sx * 26 + 8, cy + 20), 2)
        paint(img, tyre, (20, 20, 25))
    return img


def art_dive(w, h):
    img = art_canvas(w, h, (20, 140, 200), (5, 25, 70))
    for i, x in enumerate((0.15, 0.45, 0.75)):     # light shafts
        shaft = polygon_mask((w, h), [(w * (x - 0.05), 0), (w * (x + 0.05), 0), (w * (x + 0.18), h), (w * (x + 0.02), h)])
        paint(img, shaft, (180, 240, 255), 0.10)
    rng = random.Random(5)
    for _ in range(14):
        bx, by, r = rng.uniform(w * 0.55, w * 0.95), rng.uniform(h * 0.05, h * 0.5), rng.uniform(1.5, 4)
        paint(img, ellipse_mask((w, h), (bx - r, by - r, bx + r, by + r), 1.2), WHITE, 0.7)
    # submarine
    sx, sy = w * 0.40, h * 0.52
    hull = ellipse_mask((w, h), (sx - 60, sy - 20, sx + 60, sy + 20))
    paint(img, hull, (255, 200, 50))
    tower = rrect_mask((w, h), (sx - 12, sy - 36, sx + 18, sy - 12), 6)
    paint(img, tower, (255, 200, 50))
    paint(img, rrect_mask((w, h), (sx + 10, sy - 48, sx + 14, sy - 34), 1), (220, 160, 40))
    for i in range(3):
        px = sx - 30 + i * 26
        port = ellipse_mask((w, h), (px - 7, sy - 7, px + 7, sy + 7))
        paint(img, port, (60, 90, 120))
        paint(img, ellipse_mask((w, h), (px - 5, sy - 5, px + 5, sy + 5)), (150, 230, 255))
    prop = polygon_mask((w, h), [(sx - 60, sy), (sx - 72, sy - 12), (sx - 72, sy + 12)])
    paint(img, prop, (220, 160, 40))
    beam = polygon_mask((w, h), [(sx + 58, sy + 2), (w, sy - 22), (w, sy + 30)])
    paint(img, beam, (255, 255, 200), 0.25)
    # fish
    for fx, fy, c in ((0.82, 0.78, (255, 110, 80)), (0.16, 0.84, (120, 255, 200))):
        x, y = w * fx, h * fy
        paint(img, ellipse_mask((w, h), (x - 12, y - 7, x + 12, y + 7)), c)
        paint(img, polygon_mask((w, h), [(x + 10, y), (x + 20, y - 8), (x + 20, y + 8)]), c)
    sea = polygon_mask((w, h), [(0, h)] + [(x, h * 0.93 - 6 * math.sin(x / 17)) for x in range(0, w + 1, 4)] + [(w, h)])
    paint(img, sea, (220, 190, 120))
    return img


def art_blocks(w, h):
    img = art_canvas(w, h, (30, 20, 70), (10, 10, 30))
    cell = 17
    cols = w // cell
    x_off = (w - cols * cell) // 2
    rows = h // cell
    grid = {}
    # a settled stack and one falling piece
    stack = ["  ...  ..  ", ".. ..... ..", "...........", "..... .....", ".......... "]
    palette = [(255, 90, 120), (255, 180, 60), (90, 220, 160), (90, 160, 255), (200, 120, 255)]
    rng = random.Random(9)
    for r, line in enumerate(stack):
        for c, ch in enumerate(line[:cols]):
            if ch == ".":
                grid[(c, rows - len(stack) + r)] = rng.choice(palette)
    for c, r in ((5, 2), (6, 2), (6, 3), (7, 3)):
        grid[(c, r)] = (255, 230, 90)
    for (c, r), colour in sorted(grid.items()):
        x, y = x_off + c * cell, r * cell + (h - rows * cell)
        block = rrect_mask((w, h), (x + 1, y + 1, x + cell - 1, y + cell - 1), 3)
        paint(img, block, colour)
        paint(img, rrect_mask((w, h), (x + 3, y + 3, x + cell - 3, y + 6), 1), WHITE, 0.4)
    return img


ARTS = [art_comet, art_bricks, art_garden, art_racing, art_dive, art_blocks]


def tile_picture(game, bright):
    """The body of a game tile: art above, the title strip below."""
    tw, th = GAME_SIZE[0] - 2 * TILE_INSET, GAME_SIZE[1] - 2 * TILE_INSET
    strip = 40
    art = ARTS[game](tw, th - strip)
    tile = Image.new("RGBA", (tw, th), (0, 0, 0, 255))
    tile.alpha_composite(art, (0, 0))
    strip_img = gradient((tw, strip), [(0, (24, 28, 62)), (1, (14, 16, 40))]).convert("RGBA")
    tile.alpha_composite(strip_img, (0, th - strip))
    f = font(SANS_BOLD, 19)
    m = text_mask(tile.size, (tw / 2, th - strip / 2 + 1), GAMES[game], f, anchor="mm")
    paint(tile, m, WHITE if bright else (170, 176, 200))
    if not bright:
        rgb = tile.convert("RGB")
        grey = rgb.convert("L").convert("RGB")
        rgb = Image.blend(rgb, grey, 0.45)
        rgb = Image.blend(rgb, Image.new("RGB", tile.size, (12, 14, 34)), 0.42)
        tile = rgb.convert("RGBA")
        # keep the title readable on the dimmed tile
        paint(tile, m, (175, 182, 205))
    return tile


def game_image(game):
    """Highlighted tile: a glowing frame around the bright tile, transparent outside."""
    w, h = GAME_SIZE
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    box = (TILE_INSET, TILE_INSET, w - TILE_INSET, h - TILE_INSET)
    frame_box = (box[0] - 3, box[1] - 3, box[2] + 3, box[3] + 3)
    glow(img, rrect_mask((w, h), frame_box, 14), CYAN, 5, 0.95)
    glow(img, rrect_mask((w, h), frame_box, 14), (160, 120, 255), 9, 0.5)
    body = rrect_mask((w, h), frame_box, 14)
    paint(img, body, (200, 250, 255))
    tile = tile_picture(game, True)
    canvas = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    canvas.alpha_composite(tile, (TILE_INSET, TILE_INSET))
    paint_image(img, canvas, rrect_mask((w, h), box, 11))
    # a sheen over the top of the art
    sheen = ImageChops.multiply(rrect_mask((w, h), box, 11),
                                gradient((w, h), [(0, (90, 90, 90)), (0.35, (0, 0, 0)), (1, (0, 0, 0))]).convert("L"))
    paint(img, sheen, WHITE, 0.6)
    # Let the glow die out before the picture's edge instead of being cut by it.
    img.putalpha(ImageChops.multiply(img.getchannel("A"), edge_fade((w, h), TILE_INSET - 3)))
    return img


def edge_fade(size, margin):
    """255 from `margin` pixels inside the border inwards, falling to 0 at the border."""
    m = Image.new("L", size, 0)
    d = ImageDraw.Draw(m)
    for i in range(margin + 1):
        t = i / margin
        d.rectangle([i, i, size[0] - 1 - i, size[1] - 1 - i], fill=round(255 * t * t * (3 - 2 * t)))
    return m


# ---------------------------------------------------------------- screens

def header(img, title, subtitle=None):
    draw_logo(img, 90, 52, 46)
    if title:
        f = font(SANS, 24)
        paint(img, text_mask(img.size, (W - 90, 76), title, f, anchor="rm"), GREY)


def background():
    img = screen_base(1)
    header(img, "Built-in Games")
    line = Image.new("L", (W, H), 0)
    ImageDraw.Draw(line).rectangle([90, 130, W - 90, 131], fill=255)
    paint_image(img, gradient((W, H), [(0, CYAN), (0.5, (140, 110, 255)), (1, (40, 40, 90))], True), line, 0.7)
    f = font(SANS_BOLD, 20)
    paint(img, text_mask(img.size, (90, 160), "LIBRARY", f, spacing=3), CYAN_SOFT)
    for game, (x, y) in enumerate(GAME_POS):
        box = (x + TILE_INSET, y + TILE_INSET, x + GAME_SIZE[0] - TILE_INSET, y + GAME_SIZE[1] - TILE_INSET)
        shadow = rrect_mask(img.size, (box[0] + 2, box[1] + 6, box[2] + 2, box[3] + 6), 12)
        paint(img, shadow.filter(ImageFilter.GaussianBlur(6)), (0, 0, 0), 0.6)
        tile = tile_picture(game, False)
        canvas = Image.new("RGBA", img.size, (0, 0, 0, 0))
        canvas.alpha_composite(tile, (box[0], box[1]))
        paint_image(img, canvas, rrect_mask(img.size, box, 11))
        paint(img, rrect_mask(img.size, box, 11, 1.5), (90, 100, 150), 0.8)
    # brand panel on the right
    px0, py0, px1, py1 = 930, 200, 1190, 621
    panel = rrect_mask(img.size, (px0, py0, px1, py1), 18)
    paint(img, panel, (255, 255, 255), 0.06)
    paint(img, rrect_mask(img.size, (px0, py0, px1, py1), 18, 1.5), (120, 140, 220), 0.45)
    cx = (px0 + px1) / 2
    star = polygon_mask(img.size, star_points(cx, py0 + 92, 52, 8))
    glow(img, star, CYAN, 16, 0.9)
    glow(img, star, (150, 110, 255), 30, 0.6)
    paint(img, star, WHITE)
    paint(img, text_mask(img.size, (cx, py0 + 186), BRAND, font(SANS_BOLD, 34), anchor="mm"), WHITE)
    paint(img, text_mask(img.size, (cx, py0 + 224), "m i n i", font(SANS, 22), anchor="mm"), CYAN)
    paint(img, text_mask(img.size, (cx, py0 + 290), "6 games built in", font(SANS, 19), anchor="mm"), GREY)
    paint(img, text_mask(img.size, (cx, py0 + 318), "insert a micro SD card", font(SANS, 19), anchor="mm"), GREY)
    paint(img, text_mask(img.size, (cx, py0 + 342), "for more", font(SANS, 19), anchor="mm"), GREY)
    dots = Image.new("L", img.size, 0)
    dd = ImageDraw.Draw(dots)
    for i in range(6):
        x = cx - 50 + i * 20
        dd.ellipse([x - 3, py0 + 380, x + 3, py0 + 386], fill=255)
    paint(img, dots, CYAN_SOFT, 0.6)
    hint_line(img, 676, [("\u25c4 \u25ba \u25b2 \u25bc", "move"), ("TR", "select")])
    return dither(img, 101)


def preview():
    img = screen_base(2)
    header(img, "Ready to play")
    cx, cy = W / 2, 300
    ring = ellipse_mask(img.size, (cx - 110, cy - 110, cx + 110, cy + 110), 6)
    glow(img, ring, CYAN, 14)
    paint(img, ring, (190, 245, 255))
    disc = ellipse_mask(img.size, (cx - 98, cy - 98, cx + 98, cy + 98))
    paint(img, disc, (255, 255, 255), 0.06)
    play = polygon_mask(img.size, [(cx - 34, cy - 52), (cx + 58, cy), (cx - 34, cy + 52)])
    glow(img, play, CYAN, 10)
    paint(img, play, WHITE)
    paint(img, text_mask(img.size, (cx, 478), "press select again to start", font(SANS_BOLD, 40), anchor="mm"), WHITE)
    paint(img, text_mask(img.size, (cx, 536), "hold TL to go back", font(SANS, 28), anchor="mm"), GREY)
    hint_line(img, 676, [("TR", "start game"), ("TL", "hold to go back")])
    return dither(img, 102)


LEGAL_TEXT = [
    ("h", "Legal Notice"),
    ("p", "\u00a9 Starling Interactive. All rights reserved."),
    ("p", "This console and the games built into it are protected by copyright and other laws."),
    ("p", "Unauthorised copying, rental or public performance of the software is prohibited."),
    ("s", ""),
    ("p", "The system software includes free and open source components, among them the"),
    ("p", "Linux kernel and other programs under the GNU General Public License. Their source"),
    ("p", "code and licence texts are available from Starling Interactive on request."),
    ("s", ""),
    ("p", "Lettering uses the DejaVu fonts (Bitstream Vera licence) and Terminus Font"),
    ("p", "(SIL Open Font License 1.1)."),
    ("s", ""),
    ("p", "Linux is the registered trademark of Linus Torvalds in the U.S. and other countries."),
    ("s", ""),
    ("p", "Take a break of 10 to 15 minutes every hour of play."),
]


def legal():
    img = screen_base(3, (6, 8, 22), (14, 10, 32), stars=False)
    panel = rrect_mask(img.size, (140, 172, W - 140, 668), 20)
    paint(img, panel, (0, 0, 0), 0.35)
    paint(img, rrect_mask(img.size, (140, 172, W - 140, 668), 20, 1.5), (90, 100, 160), 0.5)
    draw_logo(img, W / 2 - 170, 70, 58)
    y = 210
    for kind, text in LEGAL_TEXT:
        if kind == "h":
            paint(img, text_mask(img.size, (W / 2, y), text, font(SANS_BOLD, 34), anchor="mm"), WHITE)
            rule = Image.new("L", img.size, 0)
            ImageDraw.Draw(rule).rectangle([W / 2 - 120, y + 30, W / 2 + 120, y + 31], fill=255)
            paint(img, rule, CYAN, 0.8)
            y += 76
        elif kind == "s":
            y += 16
        else:
            paint(img, text_mask(img.size, (W / 2, y), text, font(SANS, 22), anchor="mm"), (205, 210, 228))
            y += 32
    return dither(img, 103)


def browser_bg():
    img = gradient((W, H), [(0, (12, 16, 38)), (1, (18, 14, 40))]).convert("RGBA")
    m, _ = radial((W, H), (1180, 60), 700, None, 0.35)
    paint(img, m, (40, 70, 150))
    # title bar above the list
    bar = Image.new("L", (W, H), 0)
    ImageDraw.Draw(bar).rectangle([0, 0, W, 55], fill=255)
    paint_image(img, gradient((W, H), [(0, (30, 36, 84)), (1, (18, 22, 56))]), bar)
    edge = Image.new("L", (W, H), 0)
    ImageDraw.Draw(edge).rectangle([0, 55, W, 56], fill=255)
    paint_image(img, gradient((W, H), [(0, CYAN), (0.6, (140, 110, 255)), (1, (30, 30, 70))], True), edge)
    # SD card icon
    sd = polygon_mask(img.size, [(50, 12), (68, 12), (74, 18), (74, 44), (50, 44)])
    paint(img, sd, CYAN)
    notch = Image.new("L", img.size, 0)
    nd = ImageDraw.Draw(notch)
    for i in range(4):
        nd.rectangle([54 + i * 4, 15, 55 + i * 4, 21], fill=255)
    paint(img, notch, (20, 30, 70))
    paint(img, text_mask(img.size, (88, 28), "Micro SD Card", font(SANS_BOLD, 28), anchor="lm"), WHITE)
    # faint stripes of the 20 list rows
    stripes = Image.new("L", (W, H), 0)
    sd2 = ImageDraw.Draw(stripes)
    for i in range(20):
        if i % 2 == 1:
            sd2.rectangle([0, 60 + 30 * i, W, 60 + 30 * i + 29], fill=255)
    paint(img, stripes, (255, 255, 255), 0.035)
    guide = Image.new("L", (W, H), 0)
    ImageDraw.Draw(guide).rectangle([30, 64, 31, 656], fill=255)
    paint(img, guide, CYAN_SOFT, 0.25)
    # hint bar
    hb = Image.new("L", (W, H), 0)
    ImageDraw.Draw(hb).rectangle([0, 664, W, H], fill=255)
    paint(img, hb, (8, 10, 26), 0.85)
    hl = Image.new("L", (W, H), 0)
    ImageDraw.Draw(hl).rectangle([0, 664, W, 664], fill=255)
    paint(img, hl, (90, 100, 160), 0.6)
    hint_line(img, 692, [("A", "open"), ("B", "back"), ("\u25c4 \u25ba", "page")], size=22, anchor_right=W - 50)
    draw_small_logo(img, 50, 692)
    return dither(img, 104, 2)


def draw_small_logo(img, x, y):
    star = polygon_mask(img.size, star_points(x + 10, y, 10, 2.5))
    paint(img, star, CYAN)
    paint(img, text_mask(img.size, (x + 28, y), BRAND, font(SANS_BOLD, 18), anchor="lm", spacing=2), GREY)


def messagebox_sel():
    w, h = 290, 92
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    box = (8, 8, w - 8, h - 8)
    ring = rrect_mask((w, h), box, 16, 3)
    glow(img, ring, CYAN, 5, 1.0)
    paint(img, ring, (210, 250, 255))
    inner = rrect_mask((w, h), (box[0] + 3, box[1] + 3, box[2] - 3, box[3] - 3), 13)
    paint(img, inner, CYAN, 0.10)
    return img


def list_sel():
    w, h = W, 30
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    fade = Image.new("L", (w, 1))
    px = fade.load()
    for x in range(w):
        a = min(1.0, x / 36.0) * min(1.0, (w - 1 - x) / 320.0)
        px[x, 0] = round(255 * (a * a * (3 - 2 * a)))
    fade = fade.resize((w, h), Image.NEAREST)
    body = gradient((w, h), [(0, (70, 200, 255)), (1, (120, 90, 255))], True)
    body_alpha = Image.new("L", (w, h), 0)
    ImageDraw.Draw(body_alpha).rectangle([0, 1, w, h - 2], fill=120)
    layer = body.convert("RGBA")
    layer.putalpha(ImageChops.multiply(body_alpha, fade))
    img.alpha_composite(layer)
    lines = Image.new("L", (w, h), 0)
    ImageDraw.Draw(lines).rectangle([0, 0, w, 0], fill=200)
    ImageDraw.Draw(lines).rectangle([0, h - 1, w, h - 1], fill=200)
    paint(img, ImageChops.multiply(lines, fade), (190, 240, 255))
    marker = Image.new("L", (w, h), 0)
    ImageDraw.Draw(marker).rectangle([0, 0, 5, h - 1], fill=255)
    paint(img, marker, CYAN)
    return img


# ---------------------------------------------------------------- key test

def bake_on_black(variants):
    """The key-test page draws its pictures again and again over the same place
    on a black screen without clearing it: any alpha between 0 and 255 would
    pile up with each redraw and leave the other variant's glow behind. So the
    anti-aliasing is baked against black and every pixel that either variant
    touches is made fully opaque in both."""
    union = Image.new("L", variants[0].size, 0)
    for v in variants:
        union = ImageChops.lighter(union, v.getchannel("A").point(lambda a: 255 if a > 0 else 0))
    out = []
    for v in variants:
        black = Image.new("RGBA", v.size, (0, 0, 0, 255))
        black.alpha_composite(v)
        black.putalpha(union)
        out.append(black)
    return out


def arrow_key(direction, lit):
    s = 90
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    box = (7, 7, s - 7, s - 7)
    body = rrect_mask((s, s), box, 16)
    if lit:
        glow(img, body, AMBER, 5, 1.0)
        paint_image(img, gradient((s, s), [(0, (255, 214, 110)), (1, (240, 140, 30))]), body)
        paint(img, rrect_mask((s, s), box, 16, 2), (255, 245, 200))
        arrow_colour = (60, 30, 5)
    else:
        paint_image(img, gradient((s, s), [(0, (62, 68, 92)), (1, (36, 40, 58))]), body)
        paint(img, rrect_mask((s, s), box, 16, 2), (100, 110, 140))
        arrow_colour = (170, 178, 200)
    c = s / 2
    tri = [(c, c - 20), (c + 20, c + 12), (c - 20, c + 12)]      # pointing up
    turn = {"up": 0, "right": 90, "down": 180, "left": 270}[direction]
    a = math.radians(turn)
    pts = [(c + (x - c) * math.cos(a) - (y - c) * math.sin(a), c + (x - c) * math.sin(a) + (y - c) * math.cos(a))
           for x, y in tri]
    paint(img, polygon_mask((s, s), pts), arrow_colour)
    return img


def button_key(lit):
    w, h = 124, 86
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    box = (8, 10, w - 8, h - 10)
    body = rrect_mask((w, h), box, (box[3] - box[1]) / 2)
    if lit:
        glow(img, body, AMBER, 6, 1.0)
        paint_image(img, gradient((w, h), [(0, (255, 220, 120)), (1, (240, 140, 30))]), body)
        paint(img, rrect_mask((w, h), box, (box[3] - box[1]) / 2, 2), (255, 245, 200))
        dot = (70, 35, 5)
    else:
        paint_image(img, gradient((w, h), [(0, (62, 68, 92)), (1, (36, 40, 58))]), body)
        paint(img, rrect_mask((w, h), box, (box[3] - box[1]) / 2, 2), (100, 110, 140))
        dot = (120, 128, 150)
    cx, cy = w / 2, h / 2
    paint(img, ellipse_mask((w, h), (cx - 13, cy - 13, cx + 13, cy + 13), 3), dot)
    sheen = ImageChops.multiply(body, gradient((w, h), [(0, (110,) * 3), (0.45, (0,) * 3), (1, (0,) * 3)]).convert("L"))
    paint(img, sheen, WHITE, 0.5)
    return img


# ---------------------------------------------------------------- font image

GLYPH_W, GLYPH_H = 18, 32
FONT_SIZE = 29             # the largest size at which every ASCII glyph fits an 18x32 cell
BASELINE = 25              # cap height 21 px, descenders 7 px: a 32 px line looks even


def font_image():
    img = Image.new("L", (GLYPH_W * 96, GLYPH_H * 2), 0)
    for row, path in enumerate((MONO, MONO_BOLD)):
        f = font(path, FONT_SIZE)
        for code in range(32, 127):
            cell = Image.new("L", (GLYPH_W, GLYPH_H), 0)
            ImageDraw.Draw(cell).text((0, BASELINE), chr(code), fill=255, font=f, anchor="ls")
            left, top, right, bottom = f.getbbox(chr(code), anchor="ls")
            assert left >= 0 and right <= GLYPH_W and top + BASELINE >= 0 and bottom + BASELINE <= GLYPH_H, chr(code)
            img.paste(cell, ((code - 32) * GLYPH_W, row * GLYPH_H))
        # code 127 has no glyph of its own: a hollow box marks it
        x0 = 95 * GLYPH_W
        ImageDraw.Draw(img).rectangle([x0 + 3, row * GLYPH_H + 6, x0 + GLYPH_W - 4, row * GLYPH_H + BASELINE],
                                      outline=255, width=2 + row)
    return img


# ---------------------------------------------------------------- sounds

RATE = 44100


def write_wav(path, samples, channels=1):
    frames = b"".join(struct.pack("<h", max(-32767, min(32767, round(v * 32767)))) for v in samples)
    with wave.open(path, "wb") as wf:
        wf.setnchannels(channels)
        wf.setsampwidth(2)
        wf.setframerate(RATE)
        wf.writeframes(frames)


def tick_sound():
    """A soft 75 ms tick: a short high blip over a touch of filtered noise."""
    n = int(RATE * 0.075)
    rng = random.Random(42)
    out, lp = [], 0.0
    for i in range(n):
        t = i / RATE
        env = min(1.0, t / 0.0015) * math.exp(-t / 0.012)
        lp += 0.25 * (rng.uniform(-1, 1) - lp)
        v = 0.30 * math.sin(2 * math.pi * 1850 * t) * env + 0.08 * lp * env
        v += 0.10 * math.sin(2 * math.pi * 3700 * t) * env * math.exp(-t / 0.004)
        out.append(v)
    fade = int(RATE * 0.005)
    for i in range(fade):
        out[n - fade + i] *= 1 - (i + 1) / fade
    return out


def ding_sound():
    """A bell-like ding of 420 ms: two notes a fifth apart with soft partials."""
    n = int(RATE * 0.42)
    partials = [(1318.5, 0.34, 0.16), (2637.0, 0.10, 0.07), (1975.5, 0.22, 0.13),
                (3951.0, 0.05, 0.04), (3516.0, 0.04, 0.05)]
    out = []
    for i in range(n):
        t = i / RATE
        v = 0.0
        for freq, amp, decay in partials:
            start = 0.0 if freq in (1318.5, 2637.0) else 0.06
            if t >= start:
                u = t - start
                v += amp * math.sin(2 * math.pi * freq * u) * math.exp(-u / decay) * min(1.0, u / 0.002)
        out.append(v * 0.9)
    fade = int(RATE * 0.03)
    for i in range(fade):
        out[n - fade + i] *= 1 - (i + 1) / fade
    return out


# ---------------------------------------------------------------- main

def generate(out, inc_path):
    images = os.path.join(out, "images")
    for d in ("images", "font", "music"):
        os.makedirs(os.path.join(out, d), exist_ok=True)

    save_jpeg(background(), os.path.join(images, "background.jpg"))
    save_jpeg(preview(), os.path.join(images, "game_prev.jpg"))
    save_jpeg(legal(), os.path.join(images, "legal.jpg"))
    save_jpeg(browser_bg(), os.path.join(images, "browser_bg.jpg"))
    for game in range(6):
        save_png(game_image(game), os.path.join(images, f"game_{game}.png"))
    save_png(messagebox_sel(), os.path.join(images, "messagebox_sel.png"))
    save_png(list_sel(), os.path.join(images, "list_sel.png"))
    for direction in ("up", "down", "left", "right"):
        for v, pic in enumerate(bake_on_black([arrow_key(direction, False), arrow_key(direction, True)])):
            save_png(pic, os.path.join(images, f"{direction}_{v}.png"))
    for v, pic in enumerate(bake_on_black([button_key(False), button_key(True)])):
        save_png(pic, os.path.join(images, f"button_{v}.png"))
    save_png(font_image(), os.path.join(out, "font", "18x32.png"))
    write_wav(os.path.join(out, "music", "menu_change.wav"), tick_sound())
    write_wav(os.path.join(out, "music", "select_ding.wav"), ding_sound())

    if inc_path:
        subprocess.run([sys.executable, os.path.join(HERE, "make_builtin_font.py"), "--out", inc_path], check=True)


def files_under(top):
    found = []
    for dirpath, _, names in os.walk(top):
        found += [os.path.relpath(os.path.join(dirpath, n), top) for n in names]
    return sorted(found)


def check():
    """Regenerate into a scratch directory and compare with the committed files."""
    import filecmp
    import tempfile
    with tempfile.TemporaryDirectory(prefix="res-check-") as tmp:
        generate(os.path.join(tmp, "res"), os.path.join(tmp, "font_builtin.inc"))
        committed, fresh = os.path.join(ROOT, "res"), os.path.join(tmp, "res")
        problems = []
        if files_under(committed) != files_under(fresh):
            problems.append(f"file lists differ: {files_under(committed)} vs {files_under(fresh)}")
        for rel in files_under(fresh):
            a = os.path.join(committed, rel)
            if not os.path.exists(a) or not filecmp.cmp(a, os.path.join(fresh, rel), shallow=False):
                problems.append(f"res/{rel} differs from a fresh build")
        if not filecmp.cmp(os.path.join(ROOT, "graphics", "font_builtin.inc"),
                           os.path.join(tmp, "font_builtin.inc"), shallow=False):
            problems.append("graphics/font_builtin.inc differs from a fresh build")
    for p in problems:
        print(p, file=sys.stderr)
    print("resources match a fresh build" if not problems else f"{len(problems)} file(s) out of date",
          file=sys.stderr)
    return 1 if problems else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(ROOT, "res"))
    ap.add_argument("--skip-builtin-font", action="store_true",
                    help="do not regenerate graphics/font_builtin.inc")
    ap.add_argument("--check", action="store_true",
                    help="regenerate into a scratch directory and compare with the committed files")
    args = ap.parse_args()
    if args.check:
        sys.exit(check())
    inc = None if args.skip_builtin_font else os.path.join(ROOT, "graphics", "font_builtin.inc")
    generate(args.out, inc)


if __name__ == "__main__":
    main()
