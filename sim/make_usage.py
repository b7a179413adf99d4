#!/usr/bin/env python3
"""Makes the text of `launcher-sim --help` from docs/pc-build.md.

The page's sections "Command line", "Window keys", "Script commands" and
"Topology file" are the one description of them; this renders those
sections as plain text (code blocks kept, backticks and links dropped,
tables as aligned columns, wrapped at 79 columns) and writes them as a C++
raw string literal for sim/options.cpp. The output depends on the page
alone, so the build makes it anew whenever the page changes.

usage: make_usage.py DOC OUT
"""
import re
import sys
import textwrap

SECTIONS = ["Command line", "Window keys", "Script commands", "Topology file"]
WIDTH = 79
DELIM = "usage"


def sections(text):
    found, name, lines = {}, None, []
    for line in text.split("\n"):
        m = re.match(r"## (.+)$", line)
        if m or line.startswith("# "):
            if name:
                found[name] = lines
            name, lines = (m.group(1).strip() if m else None), []
        elif name:
            lines.append(line)
    if name:
        found[name] = lines
    return found


def plain(s):
    s = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", s)
    return s.replace("\\|", "|").replace("`", "")


def cells(row):
    parts = re.split(r"(?<!\\)\|", row.strip())[1:-1]
    return [plain(p.strip()) for p in parts]


def table(rows, indent):
    body = [cells(r) for r in rows if not re.match(r"\s*\|[-| ]+\|\s*$", r)]
    first = max(len(r[0]) for r in body)
    out = []
    for r in body:
        head = indent + r[0].ljust(first) + "  "
        rest = textwrap.wrap(r[1], WIDTH - len(head)) or [""]
        out.append(head + rest[0])
        out += [" " * len(head) + more for more in rest[1:]]
    return out


def render(lines, indent="  "):
    out, i = [], 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(lines[i])
                i += 1
            out += table(rows, indent)
            continue
        if line.startswith("    ") or not line.strip():
            out.append((indent + line).rstrip())
            i += 1
            continue
        # A paragraph or a bullet, with its continuation lines, rewrapped.
        bullet = line.startswith("- ")
        words = [line[2:] if bullet else line]
        i += 1
        while i < len(lines) and lines[i].strip() and not lines[i].startswith(("- ", "|", "    ")):
            words.append(lines[i].strip())
            i += 1
        while i < len(lines) and bullet and lines[i].startswith("  ") and not lines[i].startswith("    "):
            words.append(lines[i].strip())
            i += 1
        first = indent + ("- " if bullet else "")
        out += textwrap.wrap(plain(" ".join(words)), WIDTH, initial_indent=first,
                             subsequent_indent=" " * len(first), break_on_hyphens=False)
    while out and not out[-1]:
        out.pop()
    return out


def main():
    doc, target = sys.argv[1], sys.argv[2]
    found = sections(open(doc, encoding="utf-8").read())
    text = []
    for name in SECTIONS:
        if name not in found:
            sys.exit(f"make_usage.py: {doc} has no section '{name}'")
        body = render(found[name])
        while body and not body[0]:
            body.pop(0)
        text += [name + ":", ""] + body + [""]
    text.append("All of it, and how the devices are made: docs/pc-build.md.")
    result = "\n".join(text) + "\n"
    if ")" + DELIM + '"' in result:
        sys.exit("make_usage.py: the page holds the literal's delimiter")
    with open(target, "w", encoding="utf-8") as f:
        f.write("// Made by sim/make_usage.py from docs/pc-build.md; do not edit.\n")
        f.write('R"' + DELIM + "(" + result + ")" + DELIM + '"\n')


if __name__ == "__main__":
    main()
