#!/usr/bin/python3
"""Writes the generated seeds of the fuzz corpora (tests/fuzz/corpus/NAME/seed-*).

Small inputs of every shape each parser takes (and a few that it refuses), so
that the fuzzers start from the interesting branches; the resource set in
res/ is read as seeds as it stands. The output is reproducible: PNGs are
written by hand with a fixed zlib level, JPEGs by PIL at fixed settings, and
nothing carries a time stamp.

    make_seeds.py            rewrite the seed-* files (others are left alone)
    make_seeds.py --check    compare a fresh run with the committed files
"""
import argparse
import io
import os
import struct
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


# ---- PNG, by hand, so that every colour type, depth and chunk is ours ----

def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def adam7_passes(w, h):
    starts = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    for x0, y0, dx, dy in starts:
        xs = list(range(x0, w, dx))
        ys = list(range(y0, h, dy))
        if xs and ys:
            yield xs, ys


def png(w, h, depth, colour, pixel, trns=None, palette=None, interlace=0):
    """pixel(x, y) gives the samples of one pixel as a tuple."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]

    def row_bytes(xs, y):
        bits = []
        for x in xs:
            for s in pixel(x, y)[:channels]:
                bits.append(s)
        if depth == 16:
            return b"".join(struct.pack(">H", s) for s in bits)
        if depth == 8:
            return bytes(bits)
        out, acc, n = bytearray(), 0, 0
        for s in bits:
            acc = (acc << depth) | s
            n += depth
            if n == 8:
                out.append(acc)
                acc, n = 0, 0
        if n:
            out.append(acc << (8 - n))
        return bytes(out)

    raw = bytearray()
    if interlace:
        for xs, ys in adam7_passes(w, h):
            for y in ys:
                raw += b"\0" + row_bytes(xs, y)
    else:
        for y in range(h):
            raw += b"\0" + row_bytes(range(w), y)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, interlace))
    if palette:
        out += chunk(b"PLTE", bytes(c for rgb in palette for c in rgb))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    out += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    return out + chunk(b"IEND", b"")


def gradient(maxv, channels):
    return lambda x, y: tuple((x * 37 + y * 11 + c * 53) % (maxv + 1) for c in range(channels))


def image_seeds():
    seeds = {}
    w, h = 7, 5
    for colour, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)), (4, (8, 16)), (6, (8, 16))):
        for depth in depths:
            maxv = (1 << depth) - 1
            ch = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
            palette = [(i * 40 % 256, i * 90 % 256, i * 20 % 256) for i in range(min(maxv + 1, 16))] if colour == 3 else None
            pix = gradient(len(palette) - 1 if palette else maxv, ch)
            for interlace in (0, 1):
                name = f"png-c{colour}-d{depth}{'-i' if interlace else ''}.png"
                seeds[name] = png(w, h, depth, colour, pix, palette=palette, interlace=interlace)
    # Transparency chunks: a grey key, an R, G, B key, palette alphas.
    seeds["png-c0-d8-trns.png"] = png(w, h, 8, 0, gradient(255, 1), trns=struct.pack(">H", 37))
    seeds["png-c2-d8-trns-i.png"] = png(w, h, 8, 2, gradient(255, 3), trns=struct.pack(">HHH", 0, 37, 74),
                                        interlace=1)
    pal = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (9, 9, 9)]
    seeds["png-c3-d2-trns.png"] = png(w, h, 2, 3, gradient(3, 1), palette=pal, trns=bytes([0, 128]))
    # The letters PNG with a damaged header after them, and a file cut short.
    good = seeds["png-c2-d8.png"]
    seeds["png-bad-ihdr.png"] = good[:16] + b"\xff" * 8 + good[24:]
    seeds["png-cut.png"] = good[: len(good) // 2]
    seeds["tiny-3.bin"] = b"\x89PN"
    try:
        from PIL import Image
    except ImportError:
        sys.exit("make_seeds.py: needs python3-pil")
    img = Image.new("RGB", (17, 9))
    img.putdata([((x * 15) % 256, (y * 28) % 256, ((x + y) * 9) % 256) for y in range(9) for x in range(17)])

    def jpeg(im, **kw):
        b = io.BytesIO()
        im.save(b, "JPEG", quality=kw.pop("quality", 75), **kw)
        return b.getvalue()

    seeds["jpeg-rgb-420.jpg"] = jpeg(img, subsampling=2)
    seeds["jpeg-rgb-444.jpg"] = jpeg(img, subsampling=0)
    seeds["jpeg-progressive.jpg"] = jpeg(img, progressive=True)
    seeds["jpeg-grey.jpg"] = jpeg(img.convert("L"))
    seeds["jpeg-cmyk.jpg"] = jpeg(img.convert("CMYK"))
    seeds["jpeg-optimized.jpg"] = jpeg(img, optimize=True)
    # A JPEG that starts with an Exif segment instead of JFIF.
    base = seeds["jpeg-rgb-444.jpg"]
    app0_len = struct.unpack(">H", base[4:6])[0]
    exif = b"Exif\0\0" + b"MM\0*\0\0\0\x08\0\0"
    seeds["jpeg-exif.jpg"] = b"\xff\xd8\xff\xe1" + struct.pack(">H", len(exif) + 2) + exif + base[4 + app0_len:]
    return seeds


def glyph_seeds():
    seeds = {}
    w, h = 192, 6  # 96 cells of 2 x 3, with a bold row
    for depth in (1, 2, 4, 8):
        seeds[f"grey-d{depth}.png"] = png(w, h, depth, 0, gradient((1 << depth) - 1, 1))
    seeds["grey-d8-i.png"] = png(w, h, 8, 0, gradient(255, 1), interlace=1)
    seeds["grey-d16.png"] = png(w, h, 16, 0, gradient(65535, 1))
    pal = [(i, i, i) for i in range(0, 256, 64)]
    seeds["palette-d2.png"] = png(w, h, 2, 3, gradient(3, 1), palette=pal)
    seeds["rgb-d8.png"] = png(w, h, 8, 2, gradient(255, 3))
    seeds["rgba-d8.png"] = png(w, h, 8, 6, gradient(255, 4))
    seeds["narrow.png"] = png(95, 2, 8, 0, gradient(255, 1))
    seeds["short.bin"] = b"\x89PNG\r\n"
    return seeds


def wav(channels, bits, rate, samples, tag=1, fmt_size=16, extra=b"", data_len=None):
    data = bytes((i * 7) % 256 for i in range(samples * channels * bits // 8))
    align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits) + b"\0" * (fmt_size - 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", fmt_size) + fmt + extra
    body += b"data" + struct.pack("<I", len(data) if data_len is None else data_len) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def wav_seeds():
    return {
        "mono-u8.wav": wav(1, 8, 8000, 300),
        "stereo-s16.wav": wav(2, 16, 44100, 200),
        "mono-s16-22050.wav": wav(1, 16, 22050, 150),
        "float.wav": wav(1, 32, 48000, 50, tag=3),
        "s24.wav": wav(2, 24, 48000, 50),
        "three-channels.wav": wav(3, 16, 48000, 20),
        "fmt18.wav": wav(1, 16, 8000, 20, fmt_size=18),
        "list-chunk.wav": wav(1, 16, 8000, 20, extra=b"LIST" + struct.pack("<I", 4) + b"INFO"),
        "length-beyond-file.wav": wav(1, 16, 8000, 40, data_len=0x7FFFFFF0),
        "rate-4ghz.wav": wav(1, 8, 4000000000, 64),
        "header-cut.wav": wav(1, 8, 8000, 10)[:30],
    }


def uevent(action, devpath, subsystem, extra=()):
    lines = [f"{action}@{devpath}", f"ACTION={action}", f"DEVPATH={devpath}", f"SUBSYSTEM={subsystem}",
             *extra, "SEQNUM=1234"]
    return "\0".join(lines).encode() + b"\0"


def uevent_seeds():
    card = "/devices/platform/soc/fe320000.mmc/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0"
    pad = "/devices/virtual/input/input7/event3"
    return {
        "card-add.msg": uevent("add", card, "block", ("DEVNAME=mmcblk0", "DEVTYPE=disk")),
        "card-remove.msg": uevent("remove", card, "block", ("DEVNAME=mmcblk0", "DEVTYPE=disk")),
        "partition-add.msg": uevent("add", card + "/mmcblk0p1", "block", ("DEVTYPE=partition",)),
        "pad-add.msg": uevent("add", pad, "input", ("DEVNAME=input/event3", "MAJOR=13", "MINOR=67")),
        "pad-remove.msg": uevent("remove", pad, "input"),
        "change.msg": uevent("change", card, "block", ("DISK_MEDIA_CHANGE=1",)),
        "both.msg": uevent("add", "/devices/mmcblk0/input/event1", "input"),
        "short.msg": b"add@/block/mmcblk0\0ACTION=a",
        "long.msg": uevent("add", card, "block", tuple(f"KEY{i}=" + "v" * 20 for i in range(30))),
    }


def drm_cfg_seeds():
    return {
        "mode.cfg": b"1280x720\n",
        "mode-large.cfg": b"3840x2160",
        "connector.cfg": b"75\n",
        "connector-signed.cfg": b"  -42 trailing",
        "letters.cfg": b"abc",
        "mode-negative.cfg": b"-1x-1",
        "mode-huge.cfg": b"99999999999x99999999999",
        "mode-upper-x.cfg": b"800X600",
        "nul-first.cfg": b"\0" + b"1280x720",
        "long.cfg": b"1" * 300 + b"x720",
    }


def version_seeds():
    return {
        "six-lines.txt": b"A\nB\nC\nD\nE\nF G H\n",
        "three-lines.txt": b"first\nsecond\nthird",
        "empty-second.txt": b"one\n\nthree\nfour\nfive\n  six words\n",
        "crlf.txt": b"V1.2.3\r\nbuild 42\r\n\r\n\r\n\r\n\tTAB first\r\n",
        "long-line.txt": b"x" * 100 + b"\n" + b"y" * 3000 + b"\n",
        "no-newline.txt": b"only",
        "spaces-only-six.txt": b"1\n2\n3\n4\n5\n     \n7\n",
        "empty.txt": b"",
    }


def script_seeds():
    every = "\n".join([
        "# every command once",
        "key KEY_UP 1", "key 0x130 0 3", "event 4 4 589829 1", "tap BTN_TR", "tap BTN_A 5",
        "card insert", "card insert .card-factory", "card remove", "pad add 3", "pad remove 3",
        "uevent add@/devices/virtual/input/input9/event4", "wait 10", "settle", "settle game",
        "snapshot shots/m0.png", "kms steal", "kms fail-setup on", "kms fail-setup off", "quit", "",
    ])
    bad = "\n".join([
        "key", "key KEY_NOPE 1", "key 70000 1", "tap KEY_UP 6", "wait -1", "wait 010", "event 1 2",
        "kms fail-setup maybe", "card insert a b", "settle now", "pad add x", "key 106 99999999999",
        "\tkey\t106  1  ", "uevent", "snapshot",
    ])
    tour = open(os.path.join(HERE, "..", "..", "sim", "demo", "tour.script"), "rb").read()
    return {"every.script": every.encode(), "bad.script": bad.encode(), "tour.script": tour}


def topology_seeds():
    default = (b"crtc 40\nencoder 45 crtc=40 possible=0x1\n"
               b"connector 50 connected encoder=45 modes=1920x1080,1280x720,800x600\n"
               b"plane 31 primary possible=0x1\n")
    two = (b"# two connectors, two CRTCs\npitch_align 256\ncrtc 1\ncrtc 2\n"
           b"encoder 10 crtc=2 possible=0x3\nencoder 11 possible=0x2\n"
           b"connector 20 connected encoder=11 modes=2560x1440@30,1024x768\n"
           b"connector 21 connected modes=1280x720@75\nconnector 22 disconnected modes=640x480\n"
           b"plane 30 overlay possible=0x3\nplane 31 primary possible=0x2\nplane 32 cursor possible=0x1\n"
           b"plane 33 primary possible=0x1\n")
    overlay_only = b"crtc 5\nencoder 6 crtc=5 possible=1\nconnector 7 connected encoder=6 modes=800x600\nplane 8 overlay possible=1\n"
    no_crtc = b"encoder 6 possible=0x4\nconnector 7 connected encoder=6 modes=800x600\nplane 8 primary possible=0xffffffff\n"
    huge = b"crtc 1\nencoder 2 possible=1\nconnector 3 connected encoder=2 modes=16384x16384,65535x1\nplane 4 primary possible=1\n"
    bad = b"crtc 0\nencoder 2 crtc=9\nconnector 3 maybe\nplane 4 primary possible=1 zpos=2\n"
    return {"default.topo": default, "two.topo": two, "overlay-only.topo": overlay_only,
            "no-crtc.topo": no_crtc, "huge-modes.topo": huge, "bad.topo": bad}


GENERATORS = {
    "image": image_seeds, "glyph": glyph_seeds, "wav": wav_seeds, "uevent": uevent_seeds,
    "drm_cfg": drm_cfg_seeds, "version": version_seeds, "script": script_seeds, "topology": topology_seeds,
}


def write_all(out):
    for name, gen in GENERATORS.items():
        d = os.path.join(out, name)
        os.makedirs(d, exist_ok=True)
        for f in os.listdir(d):
            if f.startswith("seed-"):
                os.remove(os.path.join(d, f))
        for fname, data in sorted(gen().items()):
            with open(os.path.join(d, "seed-" + fname), "wb") as f:
                f.write(data)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    corpus = os.path.join(HERE, "corpus")
    if not args.check:
        write_all(corpus)
        return 0
    with tempfile.TemporaryDirectory() as tmp:
        write_all(tmp)
        differ = []
        for name in GENERATORS:
            fresh = {f for f in os.listdir(os.path.join(tmp, name))}
            have = {f for f in os.listdir(os.path.join(corpus, name)) if f.startswith("seed-")} \
                if os.path.isdir(os.path.join(corpus, name)) else set()
            for f in sorted(fresh | have):
                a, b = os.path.join(tmp, name, f), os.path.join(corpus, name, f)
                if not (os.path.exists(a) and os.path.exists(b) and open(a, "rb").read() == open(b, "rb").read()):
                    differ.append(f"{name}/{f}")
    for d in differ:
        print("differs:", d)
    if differ:
        print("make_seeds.py: run it without --check to write the seeds anew, and commit them")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
