#!/usr/bin/python3
"""Mutation testing: small faults put into the product one at a time, each
built and run against the tests, to find behaviour that no test states.

usage: mutate.py --build DIR [--base REF] [FILE ...] [options]

Sites are the lines of the given files, or, with --base, the lines that
`git diff REF` changes in the product's sources (platform/, display/, audio/,
graphics/, pages/, launcher/, sim/). Each mutant is one of:

  compare   a comparison turned:    <  <=  >  >=  ==  !=   (to its neighbour)
  logic     && and || swapped
  constant  an integer constant moved by one (n to n+1)
  negate    the condition of an if or while negated
  drop      a statement that calls or assigns dropped

For each mutant the file is written, ninja builds DIR (a build directory of
its own: the tool rebuilds it over and over) and ctest runs there with a
time-out; the mutant is "killed" when a test fails, "survived" when all
pass, "build-failed" when it does not compile. The file is put back after
each mutant, and on every way out (an error, Ctrl-C, SIGTERM); a copy of it
waits in DIR/mutate-backup/ meanwhile, which the next run restores first if
the tool was killed outright.

A survivor is either a missing test (write one that states the rule and
fails on the mutant) or an equivalent mutant (the program behaves the same;
write down why).

options:
  --build DIR       the build directory (configured, e.g. with
                    `cmake --preset default -B build/mutate`)
  --base REF        mutate the lines changed since REF (with files: only in them)
  --tests REGEX     ctest -R: the tests to run (default: all)
  --exclude REGEX   ctest -E: tests left out
  --label-exclude REGEX
                    ctest -LE (default "window|soak|journey|fuzz": the slow
                    labels and those of other presets)
  --jobs N          ninja's and ctest's parallelism (default 4)
  --timeout S       ctest's time-out of one test (default 120)
  --ops LIST        the operators to use, comma-separated (default: all)
  --max N           at most N mutants, an even sample over the sites
  --list            only print the mutants
  --report FILE     also write the results there, one line a mutant
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRODUCT = ("platform/", "display/", "audio/", "graphics/", "pages/", "launcher/", "sim/")
SOURCE = (".cpp", ".h", ".inc")
OPS = ("compare", "logic", "constant", "negate", "drop")

TURN = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}


# ---- finding the sites ----

def masked(line, in_comment):
    """The line with comments and string and character literals blanked out
    (so that nothing inside them is mutated), and whether a block comment
    runs on past its end."""
    out = list(line)
    i, n = 0, len(line)
    while i < n:
        if in_comment:
            end = line.find("*/", i)
            stop = n if end < 0 else end + 2
            for k in range(i, stop):
                out[k] = " "
            i = stop
            in_comment = end < 0
            continue
        c = line[i]
        if line.startswith("//", i):
            for k in range(i, n):
                out[k] = " "
            break
        if line.startswith("/*", i):
            in_comment = True
            continue
        if c in "\"'":
            # A raw string literal is left alone as a whole line.
            if c == '"' and i > 0 and line[i - 1] == "R":
                return " " * n, in_comment
            k = i + 1
            while k < n and line[k] != c:
                k += 2 if line[k] == "\\" else 1
            for j in range(i + 1, min(k, n)):
                out[j] = " "
            i = k + 1
            continue
        i += 1
    return "".join(out), in_comment


def close_paren(text, start):
    """The index of the parenthesis that closes the one at `start`, or -1."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                return i
    return -1


DROP_SKIP = re.compile(r"^\s*(return|break|continue|case|default|goto|else|do|for|while|if|switch|using|typedef|"
                       r"namespace|template|static_assert|extern|struct|class|enum|const |constexpr|auto |"
                       r"unsigned|signed|int |bool |char |short |long |float |double |void |size_t|"
                       r"uint\d+_t|int\d+_t|std::)")
DROP_STMT = re.compile(r"^\s*[A-Za-z_*(][\w:.>\-\[\]()*]*\s*(\(.*\)|(=|\+=|-=|\|=|&=|<<=|>>=|\+\+|--).*|\+\+|--);\s*$")
NUMBER = re.compile(r"(?<![\w.])(\d+)([uUlL]*)(?![\w.])")
COMPARE = re.compile(r"(?<=\s)(<=|>=|==|!=|<|>)(?=\s)")
LOGIC = re.compile(r"(?<=\s)(&&|\|\|)(?=\s)")
CONDITION = re.compile(r"\b(if|while)\s*\(")


def line_mutants(text, ops):
    """(start, end, replacement, op) of each mutant of one masked line."""
    found = []
    stripped = text.strip()
    if not stripped or stripped.startswith("#"):
        return found
    if "compare" in ops:
        for m in COMPARE.finditer(text):
            found.append((m.start(), m.end(), TURN[m.group(1)], "compare"))
    if "logic" in ops:
        for m in LOGIC.finditer(text):
            found.append((m.start(), m.end(), "||" if m.group(1) == "&&" else "&&", "logic"))
    if "constant" in ops:
        for m in NUMBER.finditer(text):
            # Array sizes, bit widths and the like are in declarations as
            # much as in code; those that do not compile are counted so.
            found.append((m.start(1), m.end(1), str(int(m.group(1)) + 1), "constant"))
    if "negate" in ops:
        for m in CONDITION.finditer(text):
            open_at = m.end() - 1
            close = close_paren(text, open_at)
            if close > open_at + 1:
                inner = (open_at + 1, close)
                found.append((inner[0], inner[1], None, "negate"))
    if "drop" in ops and DROP_STMT.match(text) and not DROP_SKIP.match(text):
        found.append((len(text) - len(text.lstrip()), len(text.rstrip()), ";", "drop"))
    return found


def apply(line, start, end, replacement):
    if replacement is None:  # negate: the original text, inside !( )
        return line[:start] + "!(" + line[start:end] + ")" + line[end:]
    return line[:start] + replacement + line[end:]


def file_mutants(path, only_lines, ops):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    out = []
    in_comment = False
    for number, line in enumerate(lines, 1):
        text, in_comment = masked(line, in_comment)
        if only_lines is not None and number not in only_lines:
            continue
        for start, end, replacement, op in line_mutants(text, ops):
            after = apply(line, start, end, replacement)
            if after != line:
                out.append({"file": path, "line": number, "op": op, "before": line, "after": after})
    return out


def changed_lines(base, files):
    """{file: set of line numbers} changed since `base` in the product's sources."""
    cmd = ["git", "-C", ROOT, "diff", "-U0", base, "--"] + (files or list(PRODUCT))
    diff = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    out, current = {}, None
    for line in diff.split("\n"):
        if line.startswith("+++ "):
            name = line[4:]
            current = name[2:] if name.startswith("b/") else None
            if current and not (current.startswith(PRODUCT) and current.endswith(SOURCE)):
                current = None
        elif line.startswith("@@") and current:
            m = re.match(r"@@ -\S+ \+(\d+)(?:,(\d+))? @@", line)
            first, count = int(m.group(1)), int(m.group(2) or "1")
            out.setdefault(current, set()).update(range(first, first + count))
    return out


# ---- running them ----

class Restorer:
    """Keeps the original of the file being mutated and puts it back."""
    def __init__(self, build):
        self.dir = os.path.join(build, "mutate-backup")
        self.path = None
        self.original = None

    def recover(self):
        """Puts back a file that a killed run left mutated."""
        if not os.path.isdir(self.dir):
            return
        for name in os.listdir(self.dir):
            if not name.endswith(".path"):
                continue
            base = os.path.join(self.dir, name[:-5])
            with open(base + ".path", encoding="utf-8") as f:
                target = f.read()
            shutil.copyfile(base + ".orig", target)
            print("mutate.py: restored %s from an earlier run" % target, file=sys.stderr)
            os.remove(base + ".orig")
            os.remove(base + ".path")

    def mutate(self, path, text):
        with open(path, encoding="utf-8") as f:
            self.original = f.read()
        os.makedirs(self.dir, exist_ok=True)
        base = os.path.join(self.dir, "current")
        with open(base + ".orig", "w", encoding="utf-8") as f:
            f.write(self.original)
        with open(base + ".path", "w", encoding="utf-8") as f:
            f.write(path)
        self.path = path
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def restore(self):
        if self.path is None:
            return
        with open(self.path, "w", encoding="utf-8") as f:
            f.write(self.original)
        base = os.path.join(self.dir, "current")
        for suffix in (".orig", ".path"):
            if os.path.exists(base + suffix):
                os.remove(base + suffix)
        self.path = None


def run(cmd, timeout):
    """True when the command succeeds within `timeout` seconds; its whole
    process group is ended when it does not."""
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        return p.wait(timeout=timeout) == 0
    except subprocess.TimeoutExpired:
        return False
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()


def try_mutant(m, args, restorer):
    with open(m["file"], encoding="utf-8") as f:
        lines = f.read().split("\n")
    lines[m["line"] - 1] = m["after"]
    restorer.mutate(m["file"], "\n".join(lines))
    try:
        if not run(["ninja", "-C", args.build, "-j", str(args.jobs)], 1800):
            return "build-failed"
        return "survived" if run_tests(args) else "killed"
    finally:
        restorer.restore()


def run_tests(args):
    """The chosen tests of the build, stopping at the first failure; True
    when they all pass."""
    ctest = ["ctest", "--test-dir", args.build, "-j", str(args.jobs), "--timeout", str(args.timeout),
             "--stop-on-failure"]
    if args.tests:
        ctest += ["-R", args.tests]
    if args.exclude:
        ctest += ["-E", args.exclude]
    if args.label_exclude:
        ctest += ["-LE", args.label_exclude]
    # All tests together get at most ten times one test's time-out.
    return run(ctest, args.timeout * 10)


def shown(m):
    """The mutant in one line: the new text, or the statement dropped."""
    if m["op"] == "drop":
        return "dropped: " + m["before"].strip()
    return m["after"].strip()


def sample(mutants, most):
    if not most or len(mutants) <= most:
        return mutants
    step = len(mutants) / most
    return [mutants[int(i * step)] for i in range(most)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0], usage=__doc__.split("\n\n")[1])
    ap.add_argument("files", nargs="*")
    ap.add_argument("--build")
    ap.add_argument("--base")
    ap.add_argument("--tests")
    ap.add_argument("--exclude")
    ap.add_argument("--label-exclude", default="window|soak|journey|fuzz")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--timeout", type=int, default=120)
    ap.add_argument("--ops", default=",".join(OPS))
    ap.add_argument("--max", type=int, default=0)
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--report")
    args = ap.parse_args()
    ops = set(args.ops.split(","))
    if not ops <= set(OPS):
        ap.error("unknown operator: %s" % ", ".join(sorted(ops - set(OPS))))
    if not args.files and not args.base:
        ap.error("give files to mutate, or --base REF")
    if not args.list and not args.build:
        ap.error("--build DIR is needed to run the mutants")

    os.chdir(ROOT)
    if args.base:
        sites = changed_lines(args.base, args.files)
    else:
        sites = {f: None for f in args.files}
    mutants = []
    for path in sorted(sites):
        mutants += file_mutants(path, sites[path], ops)
    mutants = sample(mutants, args.max)
    if args.list:
        for m in mutants:
            print("%s:%d %s: %s" % (m["file"], m["line"], m["op"], shown(m)))
        print("%d mutants" % len(mutants))
        return 0

    restorer = Restorer(os.path.abspath(args.build))
    restorer.recover()
    # SIGTERM ends the run as Ctrl-C does, through the same restore.
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    if not run(["ninja", "-C", args.build, "-j", str(args.jobs)], 3600):
        sys.exit("mutate.py: %s does not build as it stands" % args.build)
    # A test that fails without any mutant would count every mutant as
    # killed: the chosen tests must pass on the tree as it stands first.
    if not run_tests(args):
        sys.exit("mutate.py: the chosen tests fail without a mutant (see %s/Testing/Temporary/LastTestsFailed.log);"
                 " leave those out with --exclude" % args.build)
    report = open(args.report, "w", encoding="utf-8") if args.report else None
    counts = {"killed": 0, "survived": 0, "build-failed": 0}
    try:
        for i, m in enumerate(mutants, 1):
            result = try_mutant(m, args, restorer)
            counts[result] += 1
            line = "%-12s %s:%d %s: %s" % (result, m["file"], m["line"], m["op"], shown(m))
            print("[%d/%d] %s" % (i, len(mutants), line), flush=True)
            if report:
                report.write(line + "\n")
                report.flush()
    except KeyboardInterrupt:
        print("mutate.py: stopped; the file is restored", file=sys.stderr)
        return 130
    finally:
        restorer.restore()
        if report:
            report.close()
    built = counts["killed"] + counts["survived"]
    print("killed %d of %d mutants that built (%d survived, %d did not build)" %
          (counts["killed"], built, counts["survived"], counts["build-failed"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
