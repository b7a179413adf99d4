#!/usr/bin/env python3
"""Counts the guest instructions of marked spans of a program run under
qemu-user, from qemu's execution log: the console build's figures in
instructions (bench/README.md, "Instruction counts").

    tools/count_insns.py [--collect-atstart yes|no] [--names-from FILE] \\
        -- qemu-arm-static -L / build/armhf/bench/launcher_probe count ...

The command runs with QEMU_LOG=in_asm,exec,nochain and QEMU_LOG_FILENAME
set to a FIFO that this tool reads as the program runs (the log of a
start-up is gigabytes: it never touches the disk). "in_asm" gives each
translated block's instructions once, "exec" with "nochain" a line for
every block that runs, with the number of the CPU that runs it (one a
thread in qemu-user) and the symbol of its first instruction.

The program marks its spans by calling two functions of its own, known here
by their symbols (bench/count_marks.h), with callgrind's rules: every thread
starts collecting or not as --collect-atstart says, a block of
`count_toggle` turns its thread's collecting over, and a block of
`count_dump` ends a figure: the instructions that all threads collected
since the last one. The figures are printed one a line, "NAME COUNT", in
their order; the names are the words after "figures" in FILE (written by
the program; launcher_probe count writes one), else dump1, dump2, ... The
exit status is the command's, or 1 when no figure was seen.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import threading

def count(log, collect_atstart, by_symbol=False):
    """Reads the log; returns the figures in their order, each a pair of the
    total and (with by_symbol) a dict symbol -> instructions."""
    sizes = {}  # a block's guest pc (8 hex digits) -> its instructions, from in_asm
    collecting = {}  # cpu field ("0:") -> bool
    figures = []
    total = 0
    symbols = {}
    block_pc = None
    block_len = 0
    for line in log:
        if line.startswith(b"Trace "):
            # Trace CPU: HOST [CS_BASE/PC/FLAGS/CFLAGS] SYMBOL, the fields of
            # a 32-bit guest 8 hex digits each
            parts = line.split(b" ", 4)
            cpu = parts[1]
            on = collecting.get(cpu, collect_atstart)
            symbol = parts[4].rstrip() if len(parts) == 5 else b""
            if on:
                n = sizes.get(parts[3][10:18], 0)
                total += n
                if by_symbol:
                    key = symbol or b"?"
                    symbols[key] = symbols.get(key, 0) + n
            if symbol == b"count_toggle":
                collecting[cpu] = not on
            elif symbol == b"count_dump":
                figures.append((total, symbols))
                total = 0
                symbols = {}
        elif line.startswith(b"0x"):
            if block_pc is None:
                block_pc = line[2:10]
            block_len += 1
            sizes[block_pc] = block_len
        elif line.startswith(b"IN:"):
            block_pc = None
            block_len = 0
    return figures


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--collect-atstart", choices=["yes", "no"], default="no")
    ap.add_argument("--names-from", help="a file whose line 'figures NAME ...' names the figures")
    ap.add_argument("--by-symbol", action="store_true", help="break each figure down by the symbol of its blocks")
    ap.add_argument("--top", type=int, default=20, help="with --by-symbol, the symbols listed for each figure")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        ap.error("no command")
    with tempfile.TemporaryDirectory() as tmp:
        fifo = os.path.join(tmp, "log")
        os.mkfifo(fifo)
        env = dict(os.environ, QEMU_LOG="in_asm,exec,nochain", QEMU_LOG_FILENAME=fifo)
        # The command's own output goes to standard error: standard output
        # is the figures'.
        proc = subprocess.Popen(command, env=env, stdout=sys.stderr)
        result = {}

        def read():
            with open(fifo, "rb", buffering=1 << 20) as log:
                result["figures"] = count(log, args.collect_atstart == "yes", args.by_symbol)

        reader = threading.Thread(target=read)
        reader.start()
        status = proc.wait()
        if reader.is_alive():
            # The program ended without opening the log: let the reader go.
            try:
                fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                os.close(fd)
            except OSError:
                pass
        reader.join()
    figures = result.get("figures", [])
    names = []
    if args.names_from and os.path.exists(args.names_from):
        for line in open(args.names_from):
            if line.startswith("figures "):
                names = line.split()[1:]
    for i, (n, symbols) in enumerate(figures):
        print(f"{names[i] if i < len(names) else f'dump{i + 1}'} {n}")
        if args.by_symbol:
            ranked = sorted(symbols.items(), key=lambda kv: (-kv[1], kv[0]))
            for symbol, k in ranked[: args.top]:
                print(f"  {k} {symbol.decode(errors='replace')}")
            rest = sum(k for _, k in ranked[args.top :])
            if rest:
                print(f"  {rest} (others)")
    if status != 0:
        return status
    return 0 if figures else 1


if __name__ == "__main__":
    sys.exit(main())
