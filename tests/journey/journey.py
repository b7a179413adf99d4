#!/usr/bin/python3
"""The console's journeys on the emulated machine, step by step beside the PC
build.

usage: journey.py --machine DIR --sim LAUNCHER_SIM --run DIR

Each step acts on both: on the emulated console through the agent and the
monitor, on launcher-sim through its control script. launcher-sim runs first,
over the whole journey, and leaves a snapshot of every step; then the
emulated console boots and, at every step, its screen must come to show the
same pixels as that snapshot. Everything is left in the run directory:
qemu's command line, the boot log (serial.log), the PC build's output and
snapshots (sim-*), the console's screens (console-*.png), qemu's own screen
read-back (qemu-*.png) and, on a mismatch, a difference picture.
"""
import argparse
import os
import shlex
import subprocess
import sys
import time

from PIL import Image, ImageChops

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from machine import Machine, MachineError  # noqa: E402
from console_window import ConsoleWindow  # noqa: E402
import make_card  # noqa: E402

KEY_UP, KEY_LEFT, KEY_RIGHT, KEY_DOWN = 103, 105, 106, 108
BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST = 304, 305, 307, 308
BTN_TL, BTN_TR, BTN_TL2, BTN_TR2, BTN_SELECT, BTN_START = 310, 311, 312, 313, 314, 315
QA_ORDER = [KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, BTN_TL, BTN_TR, BTN_SOUTH, BTN_EAST,
            BTN_START, BTN_NORTH, BTN_WEST, BTN_SELECT, BTN_TL2, BTN_TR2]
GAME_EXTS = (".nes", ".fds", ".bin", ".smd", ".gg", ".gen", ".sfc", ".smc", ".gba", ".gbc", ".gb", ".a26", ".a78")

# The PC build's event device for each pad of the console: the console's
# first event device is the machine's own power key (gpio-keys), so its
# pads are event1 and event2; the PC build starts with only event0.
SIM_DEV = {1: 0, 2: 2}
# A plain settle returns while a game's script runs; "settle game" waits until
# the launcher has the display back and has redrawn.
AFTER_SIM_GAME = ["settle game"]
SCREEN_TIMEOUT = 60  # s for the console's screen to come to the expected picture
SYSLOG_FILE = "/tmp/messages"  # busybox syslogd's, in the restart journey's rc steps
GAME_MODE = "1024x768"  # the mode that the games' DRM client sets, other than the launcher's
# The top row of modetest's SMPTE pattern, bar by bar (RGB).
SMPTE_TOP = [(192, 192, 192), (192, 192, 0), (0, 192, 192), (0, 192, 0), (192, 0, 192), (192, 0, 0), (0, 0, 192)]


class JourneyFailure(Exception):
    pass


def image_listed(image, folder):
    """The browser's list of a folder of a FAT image, read from the image
    with mtools in the folder's own order."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    out = subprocess.run(["mdir", "-i", image, "-b", folder], check=True, stdout=subprocess.PIPE, env=env).stdout
    dirs, games = [], []
    for line in out.decode().splitlines():
        name = line[len(folder) + 1:]
        if name.endswith("/"):
            if name[:-1] not in (".", ".."):
                dirs.append(name[:-1])
        elif "." in name and any(e in name[name.rfind("."):].lower() for e in GAME_EXTS):
            games.append(name)
    return dirs + games


def listed(directory):
    """The browser's list of a card directory: subdirectories, then game
    files, each group in the directory's listing order."""
    names = os.listdir(directory)
    dirs = [n for n in names if os.path.isdir(os.path.join(directory, n))]
    games = [n for n in names if not os.path.isdir(os.path.join(directory, n))
             and "." in n and any(e in n[n.rfind("."):].lower() for e in GAME_EXTS)]
    return dirs + games


class Step:
    """One step on both builds. expect names an earlier step whose snapshot
    the console's screen must show again (the PC build then takes none)."""
    def __init__(self, name, console, sim, snapshot=True, check=None, expect=None):
        self.name, self.console, self.sim, self.snapshot, self.check = name, console, sim, snapshot, check
        self.expect = expect


class Journey:
    def __init__(self, args):
        self.args = args
        self.run_dir = os.path.abspath(args.run)
        self.machine_dir = os.path.abspath(args.machine)
        self.sim_root = os.path.join(self.machine_dir, "sim-root")
        os.makedirs(self.run_dir, exist_ok=True)
        self.results = []
        self.m = None
        self.init_action = "run"  # how the init script runs the launcher (check_respawned_by_init)
        self.syslog = False  # the launcher's output goes to syslog's file, not the serial console
        self.syslog_seen = {}

    # ---- the steps ---------------------------------------------------------
    def steps(self):
        card = os.path.join(self.sim_root, ".card", "game")
        root_list = listed(card)
        hostile = next(n for n in root_list if "$(" in n)
        action = root_list.index("Action")
        rom = root_list.index(hostile)

        def taps(pad, *codes):
            return [("tap", pad, c) for c in codes]

        steps = [
            Step("menu", [("boot",)], ["settle"], check=self.check_startup),
            Step("menu-game1", [("capture-start",)] + taps(1, KEY_RIGHT), ["tap %d 0" % KEY_RIGHT]),
            Step("sound-move", [("capture-stop", "menu_change.wav")], [], snapshot=False),
            Step("menu-game4", taps(1, KEY_DOWN), ["tap %d 0" % KEY_DOWN]),
            Step("preview", [("capture-start",)] + taps(1, BTN_TR), ["tap %d 0" % BTN_TR]),
            # The picture changes once the effect's samples are all handed to
            # the device; they leave the loopback card in real time after.
            Step("sound-select", [("capture-stop", "select_ding.wav")], [], snapshot=False),
            # While the game runs the player goes on pressing (keys that,
            # replayed afterwards, would show the preview, move and start the
            # game again) and still holds select when it ends, releasing it
            # once the menu is back: none of it may act on the launcher.
            Step("menu-after-game", [("launches-before",), ("game-hold",)] + taps(1, BTN_TR) + [("await-launch",)]
                 + taps(1, BTN_TR, KEY_RIGHT, KEY_RIGHT, BTN_TR, KEY_DOWN) + [("key", 1, BTN_TR, 1), ("game-end",),
                                                                              ("key", 1, BTN_TR, 0)],
                 ["tap %d 0" % BTN_TR] + AFTER_SIM_GAME,
                 check=lambda: self.check_launch("start.sh", ["4"], once=True)),
            Step("dialog", [("card", "card.img")], ["card insert"]),
            Step("dialog-sdcard", taps(1, KEY_RIGHT), ["tap %d 0" % KEY_RIGHT]),
            Step("browser", [("await-mount",)] + taps(1, BTN_TR), ["tap %d 0" % BTN_TR]),
            Step("browser-action", taps(1, *([KEY_DOWN] * action + [BTN_SOUTH])),
                 ["tap %d 0" % c for c in [KEY_DOWN] * action + [BTN_SOUTH]]),
            Step("browser-back", taps(1, BTN_EAST), ["tap %d 0" % BTN_EAST]),
            Step("browser-after-rom", [("launches-before",)] + taps(1, *([KEY_DOWN] * (rom - action) + [BTN_SOUTH]))
                 + [("await-launch",)],
                 ["tap %d 0" % c for c in [KEY_DOWN] * (rom - action) + [BTN_SOUTH]] + AFTER_SIM_GAME,
                 check=lambda: self.check_launch("start_sdcard.sh", [
                     "1", "/usr/lib/libretro/retroarch/nes.cfg", "/sdcard/game/" + hostile])),
            Step("menu-after-card", [("eject",)], ["card remove"]),
            Step("testmode", [("card", "testcard.img")], ["card insert .card-factory"]),
            # The key test draws its text and pictures over themselves on
            # every press and release, so their blended edges depend on how
            # many times it has drawn: each press is seen on screen before
            # its release is sent, on both builds alike.
            Step("qa-start-press", [("key", 1, BTN_TR, 1)], ["key %d 1 0" % BTN_TR]),
            Step("qa-start", [("key", 1, BTN_TR, 0)], ["key %d 0 0" % BTN_TR]),
            Step("qa-step1-press", [("key", 1, QA_ORDER[0], 1)], ["key %d 1 0" % QA_ORDER[0]]),
            Step("qa-step1", [("key", 1, QA_ORDER[0], 0)], ["key %d 0 0" % QA_ORDER[0]]),
            Step("qa-success", taps(1, *QA_ORDER[1:]), ["tap %d 0" % c for c in QA_ORDER[1:]]),
            Step("menu-after-qa", [("eject",)], ["card remove"]),
            Step("menu-pad2", [("pad-add", 2)] + taps(2, KEY_RIGHT),
                 ["pad add 2", "wait 300", "tap %d 2" % KEY_RIGHT]),
            Step("menu-pad2-gone", [("pad-remove", 2)] + taps(1, KEY_LEFT),
                 ["pad remove 2", "wait 300", "tap %d 0" % KEY_LEFT]),
        ]
        return steps

    # ---- the PC build ------------------------------------------------------
    def run_sim(self, steps, name, env_extra=None):
        """Runs launcher-sim over the steps; returns the snapshot paths."""
        snaps = {}
        lines = []
        for s in steps:
            lines += s.sim
            if s.snapshot and not s.expect:
                lines.append("settle")
                path = os.path.join(self.run_dir, "sim-%s.png" % s.name)
                lines.append("snapshot " + path)
                snaps[s.name] = path
        lines.append("quit")
        script = os.path.join(self.run_dir, "sim-%s.script" % name)
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\n")
        # The root is used where make_machine made it: a copy could list the
        # card's directories in another order than the FAT images have.
        root = self.sim_root
        env = dict(os.environ, **(env_extra or {}))
        if os.path.exists(os.path.join(root, "sdcard")):
            # A run that failed with a card in (the first attempt, another
            # journey) left it there; the PC build puts it back where it was.
            subprocess.run([self.args.sim, "--root", root, "--headless", "--script", "-"], input=b"card remove\n",
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, timeout=60)
        with open(os.path.join(self.run_dir, "sim-%s.log" % name), "w") as log:
            rc = subprocess.run([self.args.sim, "--root", root, "--headless", "--script", script],
                                stdout=log, stderr=subprocess.STDOUT, env=env, timeout=600).returncode
        if rc != 0:
            raise JourneyFailure("launcher-sim ended with status %d; see %s" % (rc, log.name))
        for n, p in snaps.items():
            if not os.path.exists(p):
                raise JourneyFailure("launcher-sim left no snapshot for step %s" % n)
        return snaps

    # ---- the console -------------------------------------------------------
    def boot(self, env=""):
        self.m.wait_agent(240)
        self.pad_nodes = {1: self.m.agent_call("pad 1 add")}
        self.m.run("echo %s > /tmp/journey-env; touch /tmp/journey-go" % shlex.quote(env))
        self.m.expect("main sdCardExist=", 120, "start-up")

    def launcher_pids(self):
        """The processes of the console binary. Not pidof: the init script
        that runs it is called launcher too."""
        _, out = self.m.run("for p in /proc/[0-9]*; do [ \"$(readlink $p/exe)\" = /usr/bin/launcher ] && "
                            "echo ${p#/proc/}; done")
        return out.decode().split()

    def launcher_pid(self):
        pids = self.launcher_pids()
        if not pids:
            raise JourneyFailure("the launcher is not running; see %s" % self.m.serial_path)
        return pids[0]

    def act(self, action):
        kind = action[0]
        m = self.m
        if kind == "boot":
            self.boot()
        elif kind == "tap":
            m.agent_call("tap %d %d" % (action[1], action[2]))
        elif kind == "key":
            m.agent_call("key %d %d %d" % action[1:])
        elif kind == "card":
            m.card_insert(os.path.join(self.machine_dir, action[1]))
        elif kind == "eject":
            m.card_eject()
        elif kind == "await-mount":
            self.poll(lambda: m.run("grep -q ' /sdcard ' /proc/mounts")[0] == 0, 30, "the card mounted on /sdcard")
        elif kind == "pad-add":
            node = m.agent_call("pad %d add" % action[1])
            self.pad_nodes[action[1]] = node
            pid = self.launcher_pid()
            # Events sent before the launcher has reopened its devices would
            # be lost, as on the console; wait for the reopening.
            self.poll(lambda: ("/dev/input/" + node).encode() in m.run("ls -l /proc/%s/fd" % pid)[1], 30,
                      "the launcher opening /dev/input/" + node)
        elif kind == "pad-remove":
            pid = self.launcher_pid()
            gone = "/dev/input/" + self.pad_nodes.pop(action[1])
            opens = int(m.agent_call("opens 1"))
            m.agent_call("pad %d remove" % action[1])
            # The launcher closes the pad as soon as a read fails; its
            # reopening of every device shows as one more open of the first
            # pad, which is open again once it has finished.
            first = "/dev/input/" + self.pad_nodes[1]

            def reopened():
                fds = m.run("ls -l /proc/%s/fd" % pid)[1].decode()
                return gone not in fds and int(m.agent_call("opens 1")) > opens and first in fds
            self.poll(reopened, 30, "the launcher reopening its devices without " + gone)
        elif kind == "capture-start":
            m.agent_call("capture start")
        elif kind == "capture-stop":
            time.sleep(1.5)  # the last samples leave the loopback card in real time
            self.check_sound(action[1])
        elif kind == "kill":
            self.kill_launcher()
        elif kind == "kill-during-sound":
            self.kill_launcher(during_sound_of=action[1])
        elif kind == "rc":
            self.rc_action(action[1])
        elif kind == "window-boot":
            self.window = ConsoleWindow(m)
            self.window.boot()
        elif kind == "keys":  # qemu's keyboard: each key pressed and released
            for qcode in action[1:]:
                m.send_key(qcode, True)
                m.send_key(qcode, False)
        elif kind == "key-down":
            m.send_key(action[1], True)
        elif kind == "key-up":
            m.send_key(action[1], False)
        elif kind == "host-key":  # a key that the agent hands back to the host
            m.send_key(action[1], True)
            m.send_key(action[1], False)
            event = m.next_event(30)
            if event != action[2]:
                raise JourneyFailure("key %s: the agent sent %r, not the event %r" % (action[1], event, action[2]))
            self.window.handle(event)
        elif kind == "game-clients":
            self.write_game()
        elif kind == "await-clients":
            self.await_clients()
        elif kind == "clients-play":
            self.check_clients_play(action[1:])
        elif kind == "kill-in-game":
            self.kill_launcher()
            self.check_nothing_left()
        elif kind == "launches-before":
            self.launch_count = self.count_launches()
        elif kind == "await-launch":
            self.poll(lambda: self.count_launches() > self.launch_count, 60, "the game's script being called")
        elif kind == "game-hold":
            m.run("touch /tmp/game-hold")
        elif kind == "game-end":
            m.run("rm -f /tmp/game-hold /tmp/game")
            # No process runs the script any more (the pattern does not match
            # the command line of the grep that looks for it).
            self.poll(lambda: m.run("grep -qs '/data/start[._a-z]*sh' /proc/[0-9]*/cmdline")[0] != 0, 60,
                      "the game's script returning")
            time.sleep(1)  # the launcher takes the display back and empties the queues
        else:
            raise AssertionError(kind)

    # ---- real programs as the games ---------------------------------------
    def drm_ids(self):
        """The connected connector and the CRTC that shows a framebuffer (the
        launcher's), from modetest's own listing."""
        _, out = self.m.run("modetest -M virtio_gpu -c -p 2>&1")
        conn = crtc = None
        section = None
        for line in out.decode().splitlines():
            words = line.split()
            if line.startswith(("Connectors:", "CRTCs:", "Planes:", "Encoders:")):
                section = line.split(":")[0]
                continue
            if len(words) >= 3 and words[0].isdigit():
                if section == "Connectors" and words[2] == "connected" and conn is None:
                    conn = words[0]
                elif section == "CRTCs" and words[1] != "0" and crtc is None:
                    crtc = words[0]
        if conn is None or crtc is None:
            raise JourneyFailure("modetest names no connected connector or showing CRTC: %r" % out[:2000])
        return conn, crtc

    def write_game(self):
        """The game that the next launch's script plays while /tmp/game-hold
        exists: modetest as DRM master with its own mode and test pattern on
        the launcher's CRTC, aplay on the launcher's hardware PCM, evtest with
        the gamepad grabbed, started one after the other."""
        conn, crtc = self.drm_ids()
        node = "/dev/input/" + self.pad_nodes[1]
        game = "\n".join([
            # A game that ignores hang-ups, as many do: the end of the
            # terminal's session that init started does not end it.
            "trap '' HUP",
            "rm -f /tmp/game-evtest.log /tmp/game-modetest.log /tmp/game-aplay.status",
            "hold() { while [ -e /tmp/game-hold ]; do sleep 0.1; done; }",
            "await() { n=0; until \"$@\" 2>/dev/null || [ $n -ge 300 ]; do sleep 0.1; n=$((n + 1)); done; }",
            # One after the other, so that the stream plays on a machine at
            # rest. modetest keeps its mode until a line (here: the end) on
            # its input; the host says when it has seen its picture (a
            # DRM client of the game's own that looked would become master
            # while there is none, and modetest's mode set would fail).
            "rm -f /tmp/game-shown",
            "hold | modetest -M virtio_gpu -s %s@%s:%s >/tmp/game-modetest.log 2>&1 &" % (conn, crtc, GAME_MODE),
            "await [ -e /tmp/game-shown ]",
            "evtest --grab %s >/tmp/game-evtest.log 2>&1 &" % node,
            "evpid=$!",
            "await grep -q '^Testing' /tmp/game-evtest.log",
            "aplay -D hw:Loopback,0,0 /usr/share/journey/game.wav >/tmp/game-aplay.log 2>&1; "
            "echo $? >/tmp/game-aplay.status",
            "hold",
            "kill $evpid",
            "wait",
        ]) + "\n"
        self.m.run("printf %%s %s > /tmp/game && touch /tmp/game-hold" % shlex.quote(game))

    def await_clients(self):
        """The game has the display (its mode scanned out) and the gamepad."""
        w, h = (int(v) for v in GAME_MODE.split("x"))
        try:
            self.poll(lambda: (lambda g: g is not None and g.size == (w, h))(self.m.grab()), 30,
                      "%s framebuffer of modetest's on the launcher's CRTC" % GAME_MODE)
            self.m.run("touch /tmp/game-shown")
            self.poll(lambda: self.m.run("grep -q '^Testing' /tmp/game-evtest.log")[0] == 0, 30,
                      "evtest's grab of the gamepad")
        except JourneyFailure as e:
            _, logs = self.m.run("tail -n 5 /tmp/game-modetest.log /tmp/game-evtest.log /tmp/game-aplay.log")
            raise JourneyFailure("%s; the game's clients said: %r" % (e, logs.decode(errors="replace")))

    def check_clients_play(self, codes):
        """While the game runs: modetest's own test pattern is what the CRTC
        scans out, aplay's stream leaves the loopback card byte for byte, and
        the keys pressed reach evtest, which holds the grab."""
        self.await_clients()
        got = self.m.grab()
        got.save(os.path.join(self.run_dir, "console-game-modetest.png"))
        w, h = got.size
        for i, colour in enumerate(SMPTE_TOP):
            shown = got.getpixel((w * (2 * i + 1) // 14, h // 4))
            if shown != colour:
                raise JourneyFailure("modetest's bar %d shows %r, not %r (console-game-modetest.png)" % (i, shown, colour))
        self.note("display: modetest's %s test pattern on the launcher's CRTC" % GAME_MODE)
        self.poll(lambda: self.m.run("[ -s /tmp/game-aplay.status ]")[0] == 0, 30, "end of aplay's stream")
        status = self.m.read_file("/tmp/game-aplay.status").decode().strip()
        if status != "0":
            raise JourneyFailure("aplay on hw:Loopback,0,0 ended with status %s: %r"
                                 % (status, self.m.run("cat /tmp/game-aplay.log")[1]))
        time.sleep(1.5)  # the last samples leave the loopback card in real time
        self.check_sound("game.wav", os.path.join(self.machine_dir, "initramfs/usr/share/journey/game.wav"))
        for c in codes:
            self.m.agent_call("tap 1 %d" % c)
        for c in codes:
            for v in (1, 0):
                pattern = "code %d .*value %d$" % (c, v)
                self.poll(lambda: self.m.run("grep -q %s /tmp/game-evtest.log" % shlex.quote(pattern))[0] == 0, 30,
                          "key %d (value %d) in evtest's log" % (c, v))
        self.note("input: evtest saw keys %s under its grab" % list(codes))

    def check_nothing_left(self):
        """Exactly one launcher, and nothing of the killed one's game: no
        script, no client."""
        pids = self.launcher_pids()
        if len(pids) != 1:
            raise JourneyFailure("%d launchers run after the kill, not one" % len(pids))
        _, out = self.m.run("for p in /proc/[0-9]*; do c=$(tr '\\0' ' ' <$p/cmdline 2>/dev/null); case $c in "
                            "*start[.]sh*|*start_sdcard[.]sh*|modetest*|aplay*|evtest*) echo \"${p#/proc/} $c\";; "
                            "esac; done")
        if out.strip():
            raise JourneyFailure("the killed launcher's game goes on: %r" % out.decode())
        self.m.run("rm -f /tmp/game /tmp/game-hold")
        self.note("after the kill: one launcher, no game process")

    def kill_launcher(self, during_sound_of=None):
        """SIGKILL to the launcher, then waits until init's respawn line has
        started a new one and it has printed its start-up line. With
        during_sound_of, the key is pressed and the kill sent as soon as the
        effect's stream runs on the loopback card."""
        old = self.launcher_pid()
        if during_sound_of is None:
            self.m.run("kill -9 %s" % old)
        else:
            self.m.agent_call("tap 1 %d" % during_sound_of)
            status, _ = self.m.run("n=0; until grep -q 'state: RUNNING' /proc/asound/card0/pcm0p/sub0/status; do "
                                   "n=$((n + 1)); [ $n -lt 2000 ] || exit 1; done; kill -9 %s" % old)
            if status != 0:
                raise JourneyFailure("no sound was seen playing after the key; the launcher was not killed")
        self.killed_at = time.monotonic()
        self.expect_output("launcher: ended with status 137", 30, "the init script's line for the killed launcher")
        self.poll(lambda: [p for p in self.launcher_pids() if p != old], 30, "new launcher after the kill")
        self.expect_output("main sdCardExist=", 60, "the restarted launcher's start-up")
        self.check_respawned_by_init()

    def check_respawned_by_init(self):
        """The launcher runs under the package's init script, run by init
        (pid 1): its run action from the inittab line, or after rc-takeover
        the supervisor that its start action left."""
        def parent(pid):
            return self.m.read_file("/proc/%s/stat" % pid).decode().rsplit(")", 1)[1].split()[1]

        def cmdline(pid):
            return self.m.read_file("/proc/%s/cmdline" % pid).replace(b"\0", b" ").decode().strip()
        want = "/bin/sh /etc/init.d/launcher " + self.init_action
        p = parent(self.launcher_pid())
        cmd = cmdline(p)
        # With syslog the script's output pipeline is a subshell of its own.
        while cmdline(p) == want:
            p = parent(p)
        if cmd != want or p != "1":
            raise JourneyFailure("the launcher runs under %r (under %s), not %r under init" % (cmd, p, want))

    def expect_output(self, text, timeout, what):
        """Waits for a new line of the launcher's output that holds text: on
        the serial console, or in syslog's file once syslogd runs."""
        if not self.syslog:
            self.m.expect(text, timeout, what)
            return
        count = lambda: int(self.m.run("grep -cF %s %s" % (shlex.quote(text), SYSLOG_FILE))[1] or 0)  # noqa: E731
        seen = self.syslog_seen.get(text, 0)
        self.poll(lambda: count() > seen, timeout, "%s in %s" % (what, SYSLOG_FILE))
        self.syslog_seen[text] = seen + 1

    def init_script(self, action, want_status=0):
        status, out = self.m.run("/etc/init.d/launcher %s 2>&1" % action)
        if status != want_status:
            raise JourneyFailure("/etc/init.d/launcher %s: status %d, not %d: %r" % (action, status, want_status, out))
        return out.decode()

    def rc_action(self, action):
        """The init script's rc actions, with init's respawn line gone (busybox
        init reads /etc/inittab again on SIGHUP)."""
        m = self.m
        if action == "takeover":
            m.run("grep -v '/etc/init.d/launcher run' /etc/inittab > /tmp/inittab && cp /tmp/inittab /etc/inittab"
                  " && kill -HUP 1")
            # From here on with a syslogd: the script must send the output there.
            if m.run("syslogd -O %s && sleep 0.5 && [ -S /dev/log ]" % SYSLOG_FILE)[0] != 0:
                raise JourneyFailure("busybox syslogd did not start in the guest")
            self.syslog = True
            self.init_script("stop")
            self.poll(lambda: not self.launcher_pids(), 15, "end of the launcher after stop")
            self.init_action = "start"
            self.init_script("start")
        elif action == "restart":
            old = self.launcher_pid()
            self.init_action = "restart"  # the supervisor is the restart's now
            self.init_script("restart")
            self.poll(lambda: [p for p in self.launcher_pids() if p != old], 30, "new launcher after restart")
            self.killed_at = time.monotonic()
        elif action == "stop":
            self.init_script("stop")
            self.poll(lambda: not self.launcher_pids(), 15, "end of the launcher after stop")
            time.sleep(2)  # longer than the supervisor's pause: nothing starts it again
            if self.launcher_pids():
                raise JourneyFailure("a launcher runs again after /etc/init.d/launcher stop")
            self.init_script("status", 3)
            return
        if action in ("takeover", "restart"):
            self.expect_output("main sdCardExist=", 60, "the launcher's start-up after " + action)
            self.check_respawned_by_init()
            if "is running (pid %s)" % self.launcher_pid() not in self.init_script("status"):
                raise JourneyFailure("/etc/init.d/launcher status does not name the launcher's pid")

    def check_window_shows(self, name):
        """qemu's own read-back, what the window shows, is the scan-out."""
        def check():
            shown = self.m.screendump(os.path.join(self.run_dir, "qemu-%s.png" % name))
            if ImageChops.difference(shown, self.m.grab()).getbbox() is not None:
                raise JourneyFailure("step %s: qemu's display (qemu-%s.png) is not the scanned-out framebuffer"
                                     % (name, name))
        return check

    def check_back_after_kill(self):
        # Measured, not held to a figure: the bounded waits of the kill and
        # of the screen's comparison are the test's limits.
        self.note("back on screen %.1f s after the kill" % (time.monotonic() - self.killed_at))

    def count_launches(self):
        status, out = self.m.run("ls /tmp/launches 2>/dev/null | wc -l")
        return int(out.decode().strip() or 0)

    def poll(self, cond, timeout, what):
        deadline = time.monotonic() + timeout
        while not cond():
            if time.monotonic() > deadline:
                raise JourneyFailure("no %s within %d s" % (what, timeout))
            time.sleep(0.2)

    # ---- checks ------------------------------------------------------------
    def check_startup(self):
        log = self.m.serial()
        for line in ("----logo.mp4 file don't exists----", "main sdCardExist=0"):
            if line not in log:
                raise JourneyFailure("start-up line %r missing on the console" % line)
        # qemu's own read-back: the mode is set at 1280x720.
        img = self.m.screendump(os.path.join(self.run_dir, "qemu-menu.png"))
        if img.size != (1280, 720):
            raise JourneyFailure("qemu's display is %dx%d, not the 1280x720 mode" % img.size)

    def check_sound(self, wav_name, wav_path=None):
        out = self.m.agent_call("capture stop")
        total, _, data = out.partition(" ")
        captured = bytes.fromhex(data)
        wav_path = wav_path or os.path.join(self.sim_root, "usr/local/share/minigui/res/music", wav_name)
        with open(wav_path, "rb") as f:
            samples = f.read()[44:]
        # The capture is trimmed to its non-zero span; so is the effect.
        core = samples.strip(b"\0")
        if not core or core not in captured:
            with open(os.path.join(self.run_dir, "capture.raw"), "wb") as f:
                f.write(captured)
            raise JourneyFailure("the samples of %s did not come out of the loopback card byte for byte "
                                 "(%s bytes captured, kept in capture.raw)" % (wav_name, total))
        self.note("sound: %s came out of the loopback card byte for byte" % wav_name)

    def check_launch(self, script, want, once=False):
        if once and self.count_launches() != self.launch_count + 1:
            raise JourneyFailure("%s was called %d times, not once" %
                                 (script, self.count_launches() - self.launch_count))
        n = self.count_launches() - 1
        d = "/tmp/launches/%d" % n
        got_script = self.m.read_file(d + "/script").decode().strip()
        argc = int(self.m.read_file(d + "/argc").decode().strip())
        args = [self.m.read_file("%s/arg%d" % (d, i + 1)) for i in range(argc)]
        want_b = [w.encode() for w in want]
        if got_script != script or args != want_b:
            raise JourneyFailure("launch %d: %s called with %r, expected %s with %r" %
                                 (n, got_script, args, script, want_b))
        status, _ = self.m.run("ls /pwned /sdcard/pwned /sdcard/game/pwned /data/pwned 2>/dev/null")
        if status == 0:
            raise JourneyFailure("a file name was run as a command: a 'pwned' file exists")
        # The game inherits what the script holds without close-on-exec:
        # standard input, output and error, the script's own file, and
        # nothing of the launcher's.
        targets = {}
        for line in self.m.read_file(d + "/fd-links").decode().splitlines():
            if " -> " in line:
                left, target = line.split(" -> ", 1)
                targets[int(left.split()[-1])] = target
        leaked = []
        for line in self.m.read_file(d + "/fd-flags").decode().splitlines():
            fd = int(line.split(":", 1)[0].rsplit("/", 1)[1])
            flags = int(line.rsplit(":", 1)[1].strip(), 8)
            target = targets.get(fd, "?")
            if fd > 2 and not flags & 0o2000000 and not target.endswith("/" + script):
                leaked.append("%d -> %s" % (fd, target))
        if leaked:
            raise JourneyFailure("launch %d: %s inherited the launcher's descriptors: %s" % (n, script, leaked))
        self.note("launch: %s got %r" % (script, want))

    def compare(self, name, expected_path):
        expected = Image.open(expected_path).convert("RGB")
        deadline = time.monotonic() + SCREEN_TIMEOUT
        while True:
            got = self.m.grab()
            if got is not None and got.size == expected.size:
                diff = ImageChops.difference(got, expected)
                if diff.getbbox() is None:
                    got.save(os.path.join(self.run_dir, "console-%s.png" % name))
                    return
            if time.monotonic() > deadline:
                break
            time.sleep(0.5)
        shown = got if got is not None else Image.new("RGB", expected.size)
        shown.save(os.path.join(self.run_dir, "console-%s.png" % name))
        if shown.size == expected.size:
            diff = ImageChops.difference(shown, expected)
            diff.point(lambda v: 255 if v else 0).save(os.path.join(self.run_dir, "diff-%s.png" % name))
            box = diff.getbbox()
            raise JourneyFailure("step %s: the console's screen differs from the PC build's within %s "
                                 "(console-%s.png, sim-%s.png, diff-%s.png)" % (name, box, name, name, name))
        raise JourneyFailure("step %s: the console scans out %s, the PC build %s" %
                             (name, shown.size, expected.size))

    def note(self, text):
        print("journey:   " + text, flush=True)

    # ---- the journeys ------------------------------------------------------
    def walk(self, steps, name, display=None):
        """Runs the steps on launcher-sim, then boots the console and walks them."""
        snaps = self.run_sim(steps, name)
        self.m = Machine(self.machine_dir, os.path.join(self.run_dir, "console-" + name), self.args.smp, display)
        self.m.start()
        try:
            for s in steps:
                t0 = time.monotonic()
                for a in s.console:
                    self.act(a)
                if s.snapshot:
                    self.compare(s.name, snaps[s.expect or s.name])
                if s.check:
                    s.check()
                print("journey: step %-18s passed (%.1f s)" % (s.name, time.monotonic() - t0), flush=True)
        finally:
            self.m.stop()

    def main_journey(self):
        self.walk(self.steps() + self.big_card_steps(), "main")

    # ---- the big card: a whole ROM set in one FAT32 folder -----------------
    def big_card_steps(self):
        """The card of 5,000 long-named files in one folder (make_card.py's
        big card): the browser's first page, its last and the third before
        the last, each pixel for pixel the PC build's over the same names.
        (Few keys: a page costs the console's core a while to draw, and
        evdev drops what a reader that lags far behind has not read.)
        The host first reads the list from the image itself (mtools, in the
        folder's own order) and checks that it is the list the PC build
        shows, so that the console's pages show the list the host computes."""
        image = os.path.join(self.machine_dir, "bigcard.img")
        shown = listed(os.path.join(self.sim_root, ".card-big", "game"))

        def check_order():
            want = image_listed(image, "::/game")
            if want != shown:
                first = next(i for i, (a, b) in enumerate(zip(want + [None], shown + [None])) if a != b)
                raise JourneyFailure("the big card's list from the image differs from the PC build's at entry %d: "
                                     "%r against %r" % (first, (want + [None])[first], (shown + [None])[first]))
            self.note("big card: %d entries, %d of them subdirectories, as the image lists them" %
                      (len(want), sum(1 for n in want if n in make_card.BIG_DIRS)))

        def taps(*codes):
            return [("tap", 1, c) for c in codes]
        sim_taps = lambda *codes: ["tap %d 0" % c for c in codes]  # noqa: E731
        return [
            Step("big-dialog", [("card", "bigcard.img")], ["card insert .card-big"], check=check_order),
            Step("big-dialog-sdcard", taps(KEY_RIGHT), sim_taps(KEY_RIGHT)),
            # The first opening: the folder is not yet in the guest's caches.
            Step("big-browser", [("await-mount",)] + taps(BTN_TR), sim_taps(BTN_TR)),
            Step("big-browser-last", taps(KEY_LEFT), sim_taps(KEY_LEFT)),
            Step("big-browser-back3", taps(KEY_LEFT, KEY_LEFT, KEY_LEFT), sim_taps(KEY_LEFT, KEY_LEFT, KEY_LEFT)),
            Step("big-menu-after-card", [("eject",)], ["card remove"]),
        ] + self.big_exfat_steps()

    def big_exfat_steps(self):
        """The same folder, in the same order, on an exFAT card: the same
        pages as on FAT32 (the PC build takes no new snapshots)."""
        image = os.path.join(self.machine_dir, "bigcard-exfat.img")

        def check_image():
            fsck = subprocess.run(["fsck.exfat", "-n", image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if fsck.returncode != 0:
                raise JourneyFailure("fsck.exfat finds the exFAT card faulty: %s" % fsck.stdout.decode()[-300:])

        def check_exfat():
            if self.m.run("grep -q ' /sdcard exfat ' /proc/mounts")[0] != 0:
                raise JourneyFailure("the exFAT card is not mounted as exFAT: %s" % self.m.read_file("/proc/mounts"))

        def taps(*codes):
            return [("tap", 1, c) for c in codes]
        return [
            Step("exfat-dialog", [("card", "bigcard-exfat.img")], [], expect="big-dialog", check=check_image),
            Step("exfat-dialog-sdcard", taps(KEY_RIGHT), [], expect="big-dialog-sdcard"),
            Step("exfat-browser", [("await-mount",)] + taps(BTN_TR), [], expect="big-browser", check=check_exfat),
            Step("exfat-browser-last", taps(KEY_LEFT), [], expect="big-browser-last"),
            Step("exfat-browser-back3", taps(KEY_LEFT, KEY_LEFT, KEY_LEFT), [], expect="big-browser-back3"),
            Step("exfat-menu-after-card", [("eject",)], [], expect="big-menu-after-card"),
        ]

    def restart_journey(self):
        """The launcher killed (SIGKILL) on the menu, in the browser and while
        an effect plays: init's respawn line brings it back each time, to the
        menu or, with the card in, to the dialog, and it draws and plays."""
        def taps(*codes):
            return [("tap", 1, c) for c in codes]
        sim_taps = lambda *codes: ["tap %d 0" % c for c in codes]  # noqa: E731
        # The PC build is not killed: it gives the screens of the first five
        # steps, which the console must show again after each restart.
        back = self.check_back_after_kill
        card = os.path.join(self.sim_root, ".card", "game")
        first_rom = next(i for i, n in enumerate(listed(card)) if not os.path.isdir(os.path.join(card, n)))
        # A built-in game started from the menu: select pressed twice.
        start_game = [("launches-before",), ("game-clients",)] + taps(BTN_TR, BTN_TR) + [("await-launch",)]
        start_rom = ([("launches-before",), ("game-clients",)] + taps(*([KEY_DOWN] * first_rom + [BTN_SOUTH]))
                     + [("await-launch",)])
        self.walk([
            Step("menu", [("boot",)], ["settle"], check=self.check_respawned_by_init),
            Step("restart-on-menu", [("kill",)], [], expect="menu", check=back),
            # Real programs as the game: the display, the sound card and the
            # gamepad are theirs while it runs; the keys pressed then move
            # nothing on the launcher, and its menu comes back as it was.
            Step("game-devices", [("capture-start",)] + start_game
                 + [("clients-play", KEY_RIGHT, KEY_DOWN, BTN_TR), ("game-end",)], [], expect="menu",
                 check=lambda: self.check_launch("start.sh", ["0"], once=True)),
            # Killed while such a game holds every device: the game ends with
            # it and the next launcher has the console.
            Step("kill-in-game", start_game + [("await-clients",), ("kill-in-game",)], [], expect="menu",
                 check=back),
            Step("menu-game1", [("capture-start",)] + taps(KEY_RIGHT), sim_taps(KEY_RIGHT)),
            Step("sound-after-restart", [("capture-stop", "menu_change.wav")], [], snapshot=False),
            Step("menu-game0", taps(KEY_LEFT), [], expect="menu"),
            Step("dialog", [("card", "card.img")], ["card insert"]),
            Step("dialog-sdcard", taps(KEY_RIGHT), sim_taps(KEY_RIGHT)),
            Step("browser", [("await-mount",)] + taps(BTN_TR), sim_taps(BTN_TR)),
            Step("restart-in-browser", [("kill",)], [], expect="dialog", check=back),
            Step("restart-during-sound", [("kill-during-sound", KEY_RIGHT)], [], expect="dialog", check=back),
            Step("dialog-sdcard-again", [("capture-start",)] + taps(KEY_RIGHT), [], expect="dialog-sdcard"),
            Step("sound-after-kill", [("capture-stop", "menu_change.wav")], [], snapshot=False),
            Step("browser-again", [("await-mount",)] + taps(BTN_TR), [], expect="browser"),
            Step("kill-in-rom", start_rom + [("await-clients",), ("kill-in-game",)], [], expect="dialog", check=back),
            Step("dialog-sdcard-after-rom", [("capture-start",)] + taps(KEY_RIGHT), [], expect="dialog-sdcard"),
            Step("sound-after-rom-kill", [("capture-stop", "menu_change.wav")], [], snapshot=False),
            # The PC build's root is used again by later runs: its card out too.
            Step("menu-after-card", [("eject",)], ["card remove"], expect="menu"),
            # The same script's rc actions, for consoles whose rc scripts
            # start services: start under its supervisor, which brings the
            # launcher back after a kill, restart, stop and status; with a
            # syslogd running, which then gets the launcher's output.
            Step("rc-start", [("rc", "takeover")], [], expect="menu"),
            Step("rc-kill", [("kill",)], [], expect="menu", check=back),
            Step("rc-restart", [("rc", "restart")], [], expect="menu", check=back),
            Step("rc-stop", [("rc", "stop")], [], snapshot=False),
        ], "restart")

    def window_journey(self):
        """The machine of run.sh --console, without its window: the PC
        keyboard (qemu's, through the agent) drives every gamepad key of the
        key test, F5 and F2 put the factory card in and out through the
        host, and qemu's display shows what the launcher scans out."""
        shows = self.check_window_shows
        sim_taps = lambda *codes: ["tap %d 0" % c for c in codes]  # noqa: E731

        def snapshot_saved():
            before = self.window.snapshots
            self.act(("host-key", "f12", "snapshot"))
            path = os.path.join(self.m.run_dir, "console-window-%03d.png" % self.window.snapshots)
            if self.window.snapshots != before + 1 or not os.path.exists(path):
                raise JourneyFailure("F12 left no snapshot %s" % path)
        self.walk([
            Step("window-menu", [("window-boot",)], ["settle"], check=shows("window-menu")),
            Step("window-menu-game1", [("keys", "right")], sim_taps(KEY_RIGHT), check=shows("window-menu-game1")),
            Step("window-testmode", [("host-key", "f5", "card factory")], ["card insert .card-factory"]),
            Step("window-qa-start-press", [("key-down", "ret")], ["key %d 1 0" % BTN_TR]),
            Step("window-qa-start", [("key-up", "ret")], ["key %d 0 0" % BTN_TR]),
            Step("window-qa-success", [("keys",) + tuple(QA_KEYBOARD)], sim_taps(*QA_ORDER),
                 check=shows("window-qa-success")),
            Step("window-menu-after-card", [("host-key", "f2", "card remove")], ["card remove"],
                 check=snapshot_saved),
        ], "window", display="none")

    def small_buffer_journey(self):
        """A draw buffer smaller than the mode (MINIGUI_DRM_FB_MODE=800x600):
        the launcher asks the plane to scale it onto the mode. virtio-gpu's
        planes refuse any scaling, so the console says "drm set plane failed"
        and its plane goes on showing the CRTC's own buffer, black and of the
        mode's size, while the launcher runs on unseen. The PC build's
        device scales, so its snapshot (kept as sim-small-buffer.png) shows
        the menu: here the two builds differ by design of their devices."""
        env = {"MINIGUI_DRM_FB_MODE": "800x600"}
        self.run_sim([Step("small-buffer", [], ["settle"])], "small", env)
        self.m = Machine(self.machine_dir, os.path.join(self.run_dir, "console-small"), self.args.smp)
        self.m.start()
        try:
            self.m.wait_agent(240)
            self.pad_nodes = {1: self.m.agent_call("pad 1 add")}
            self.m.run("echo MINIGUI_DRM_FB_MODE=800x600 > /tmp/journey-env; touch /tmp/journey-go")
            self.m.expect("drm set plane failed", 120, "the refused plane")
            self.m.expect("main sdCardExist=0", 120, "start-up")
            self.m.agent_call("tap 1 %d" % KEY_RIGHT)
            got = self.m.grab()
            got.save(os.path.join(self.run_dir, "console-small-buffer.png"))
            if got.size != (1280, 720) or got.getbbox() is not None:
                raise JourneyFailure("with the refused plane the console should show the CRTC's black "
                                     "1280x720 buffer, not %s (console-small-buffer.png)" % (got.size,))
            qemu = self.m.screendump(os.path.join(self.run_dir, "qemu-small-buffer.png"))
            if qemu.size != (1280, 720) or qemu.getbbox() is not None:
                raise JourneyFailure("qemu's display should be black at 1280x720 (qemu-small-buffer.png)")
            self.launcher_pid()  # still running after the key
            print("journey: step %-18s passed" % "small-buffer", flush=True)
        finally:
            self.m.stop()


# The PC keyboard's keys (qemu's names) for the key test's order, by the PC
# build's window keys.
QA_KEYBOARD = ["up", "down", "left", "right", "backspace", "ret", "z", "x", "spc", "s", "a", "tab", "q", "w"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--machine", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--run", required=True)
    ap.add_argument("--smp", type=int, default=2)
    ap.add_argument("--only", choices=["main", "small", "restart", "window"])
    args = ap.parse_args()
    j = Journey(args)
    t0 = time.monotonic()
    try:
        if args.only in (None, "main"):
            j.main_journey()
        if args.only in (None, "small"):
            j.small_buffer_journey()
        if args.only in (None, "restart"):
            j.restart_journey()
        if args.only in (None, "window"):
            j.window_journey()
    except (JourneyFailure, MachineError) as e:
        print("journey: FAILED: %s" % e, flush=True)
        print("journey: logs and pictures in %s" % j.run_dir, flush=True)
        return 1
    print("journey: all journeys passed in %.0f s; logs and pictures in %s" % (time.monotonic() - t0, j.run_dir))
    return 0


if __name__ == "__main__":
    sys.exit(main())
