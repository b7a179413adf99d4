#!/usr/bin/python3
"""The card browser's first opening of a big FAT32 folder, on the emulated
console (the journeys' machine): scan_bench's four scans of the same
folder, each on a file system mounted afresh with the page cache dropped,
interleaved, for folders of several sizes. Prints each run and a table of
medians, the ratios to the bare listing and the growth exponents.

usage: scan_bench.py --machine DIR --bench SCAN_BENCH --work DIR [--sizes 1000,2000,5000,10000]
                     [--rounds 3] [--old-rounds 1]
"""
import argparse
import math
import os
import shutil
import statistics
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "journey"))
from machine import Machine  # noqa: E402
import make_card  # noqa: E402

MODES = ("bare", "bare2", "scan", "lstat")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--machine", required=True)
    ap.add_argument("--bench", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--sizes", default="1000,2000,5000,10000")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--old-rounds", type=int, default=1, help="runs of the old scan (minutes at 10,000)")
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    os.makedirs(args.work, exist_ok=True)
    images = {}
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    for n in sizes:
        img = os.path.join(args.work, "card-%d.img" % n)
        make_card.make_big(img, os.path.join(args.work, "files-%d" % n), n)
        subprocess.run(["mcopy", "-i", img, args.bench, "::/scan_bench"], check=True, env=env)
        images[n] = img
    m = Machine(os.path.abspath(args.machine), os.path.join(os.path.abspath(args.work), "run"), 2)
    m.start()
    times = {}
    try:
        m.wait_agent(240)  # the launcher is never started: rcS waits for a go that never comes

        def sh(cmd, timeout=60):
            out = m.agent_call("run " + cmd.encode().hex(), timeout=timeout)
            status, _, data = out.partition(" ")
            text = bytes.fromhex(data).decode()
            if int(status) != 0:
                raise SystemExit("guest command %r failed (%s): %s" % (cmd, status, text))
            return text

        for n in sizes:
            m.card_insert(images[n])
            sh("n=0; until grep -q ' /sdcard ' /proc/mounts; do sleep 0.2; n=$((n+1)); [ $n -lt 150 ]; done")
            sh("cp /sdcard/scan_bench /tmp/scan_bench && chmod +x /tmp/scan_bench")
            for r in range(max(args.rounds, args.old_rounds)):
                for mode in MODES:
                    if r >= (args.old_rounds if mode == "lstat" else args.rounds):
                        continue
                    # Cold: the folder's entries neither in the dentry cache
                    # nor its blocks in the page cache.
                    out = sh("umount /sdcard && echo 3 > /proc/sys/vm/drop_caches && "
                             "mount -t vfat -o utf8 /dev/mmcblk0 /sdcard && /tmp/scan_bench %s /sdcard/game" % mode,
                             timeout=1800)
                    name, count, us = out.split()
                    print("scan_bench: %5d files  %-5s %5s entries  %9.3f s" % (n, name, count, int(us) / 1e6),
                          flush=True)
                    times.setdefault((n, mode), []).append(int(us) / 1e6)
            m.card_eject()
            sh("n=0; while grep -q ' /sdcard ' /proc/mounts; do sleep 0.2; n=$((n+1)); [ $n -lt 150 ]; done")
    finally:
        m.stop()

    med = {k: statistics.median(v) for k, v in times.items()}
    print()
    print("%7s %9s %9s %9s %9s %10s %11s %11s" % ("files", "bare s", "bare2 s", "scan s", "lstat s", "scan/bare",
                                                  "scan/bare2", "lstat/bare"))
    for n in sizes:
        b, b2, s, o = (med[(n, m)] for m in MODES)
        print("%7d %9.3f %9.3f %9.3f %9.3f %9.2fx %10.2fx %10.2fx" % (n, b, b2, s, o, s / b, s / b2, o / b))
    lo, hi = sizes[0], sizes[-1]
    for mode in MODES:
        k = math.log(med[(hi, mode)] / med[(lo, mode)]) / math.log(hi / lo)
        print("growth %-5s %d -> %d files: n^%.2f" % (mode, lo, hi, k))
    shutil.rmtree(os.path.join(args.work, "files-%d" % sizes[0]), ignore_errors=True)


if __name__ == "__main__":
    main()
