"""The emulated console as the journeys drive it: qemu-system-arm with its QMP
monitor (screen read-back, the card's drive) and the journey agent on a
virtio-serial port (the gamepads, shell commands in the guest, the sound
capture). Every wait is bounded and fails with a message that says what was
awaited; the serial console (boot log and the launcher's output) is the file
serial.log in the run directory.
"""
import json
import os
import shlex
import socket
import subprocess
import time
import zlib

from PIL import Image


class MachineError(Exception):
    pass


# The window's machine (run.sh --console): the same machine with a display
# that scans memory. virtio-gpu copies to the host's display only what the
# guest flushes, which the launcher, drawing in place, never does after its
# set-up, and only the DRM master may flush. bochs-display's framebuffer is
# memory that qemu scans as a console's display controller does, so the
# window shows every change as it is drawn; and a keyboard for the agent to
# turn into the gamepad.
WINDOW_DEVICES = ["-device", "bochs-display,xres=1280,yres=720,romfile=", "-device", "virtio-keyboard-pci"]


def qemu_command(machine_dir, run_dir, smp, display=None):
    """display None: the journeys' machine, without a display. Otherwise the
    window's machine on qemu's display of that name ("gtk", or "none")."""
    gpu = ["-device", "virtio-gpu-pci,xres=1280,yres=720"] if display is None else WINDOW_DEVICES
    return [
        "qemu-system-arm",
        "-M", "virt,highmem=off", "-cpu", "cortex-a15", "-m", "512", "-smp", str(smp),
        "-display", display or "none", "-nic", "none", "-no-reboot",
        "-kernel", os.path.join(machine_dir, "vmlinuz"),
        "-initrd", os.path.join(machine_dir, "initramfs.cpio.gz"),
        "-append", "console=ttyAMA0 loglevel=4 rdinit=/init vt.global_cursor_default=0",
        "-serial", "file:" + os.path.join(run_dir, "serial.log"),
        "-monitor", "none",
        "-qmp", "unix:%s,server=on,wait=off" % os.path.join(run_dir, "qmp.sock"),
    ] + gpu + [
        # The card's drive starts empty: the journeys insert the card with
        # the monitor's change command, so the kernel sees a real insertion.
        "-drive", "if=none,id=card",
        "-device", "sdhci-pci", "-device", "sd-card,drive=card",
        "-device", "virtio-serial-pci",
        "-chardev", "socket,id=agent,path=%s,server=on,wait=off" % os.path.join(run_dir, "agent.sock"),
        "-device", "virtserialport,chardev=agent,name=journey.agent",
    ]


class Machine:
    def __init__(self, machine_dir, run_dir, smp=2, display=None):
        self.machine_dir = machine_dir
        self.run_dir = run_dir
        self.smp = smp
        self.display = display
        self.events = []  # the agent's EVENT lines, in their order
        self.proc = None
        self.qmp = None
        self.agent = None
        self.agent_buf = b""
        self.serial_path = os.path.join(run_dir, "serial.log")
        self.serial_seen = 0  # offset up to which expect() has consumed

    # ---- start and stop ------------------------------------------------
    def start(self):
        os.makedirs(self.run_dir, exist_ok=True)
        for f in ("serial.log", "qmp.sock", "agent.sock"):
            p = os.path.join(self.run_dir, f)
            if os.path.exists(p):
                os.unlink(p)
        cmd = qemu_command(self.machine_dir, self.run_dir, self.smp, self.display)
        with open(os.path.join(self.run_dir, "qemu-command.txt"), "w") as f:
            f.write(" ".join(shlex.quote(c) for c in cmd) + "\n")
        self.qemu_log = open(os.path.join(self.run_dir, "qemu.log"), "w")
        self.proc = subprocess.Popen(cmd, stdout=self.qemu_log, stderr=subprocess.STDOUT)
        self.qmp = self._connect("qmp.sock")
        self.qmp_file = self.qmp.makefile("rwb")
        self._qmp_read()  # greeting
        self.qmp_call("qmp_capabilities")
        self.agent = self._connect("agent.sock")

    def _connect(self, name, timeout=30):
        path = os.path.join(self.run_dir, name)
        deadline = time.monotonic() + timeout
        while True:
            if self.proc.poll() is not None:
                raise MachineError("qemu ended with status %d before %s was up; see %s" %
                                   (self.proc.returncode, name, os.path.join(self.run_dir, "qemu.log")))
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(path)
                return s
            except OSError:
                s.close()
                if time.monotonic() > deadline:
                    raise MachineError("qemu did not open %s within %d s" % (path, timeout))
                time.sleep(0.05)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            try:
                self.qmp_call("quit")
            except Exception:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for s in (self.qmp, self.agent):
            if s:
                s.close()

    # ---- QMP -----------------------------------------------------------
    def _qmp_read(self):
        line = self.qmp_file.readline()
        if not line:
            raise MachineError("the QMP monitor closed")
        return json.loads(line)

    def qmp_call(self, command, **arguments):
        msg = {"execute": command}
        if arguments:
            msg["arguments"] = arguments
        self.qmp_file.write(json.dumps(msg).encode() + b"\n")
        self.qmp_file.flush()
        while True:
            reply = self._qmp_read()
            if "event" in reply:
                continue
            if "error" in reply:
                raise MachineError("QMP %s failed: %s" % (command, reply["error"].get("desc")))
            return reply.get("return")

    def screendump(self, path):
        """The display as qemu scans it out, as an RGB picture saved at path."""
        ppm = path + ".ppm"
        self.qmp_call("screendump", filename=os.path.abspath(ppm))
        img = Image.open(ppm).convert("RGB")
        img.load()
        os.unlink(ppm)
        img.save(path)
        return img

    # The monitor's change and eject on the card's drive: the emulated card
    # reader reports the change and the kernel adds or removes mmcblk0.
    def card_insert(self, image):
        self.qmp_call("blockdev-change-medium", device="card", filename=os.path.abspath(image), format="raw")

    def card_eject(self):
        self.qmp_call("eject", device="card", force=True)

    # ---- agent ---------------------------------------------------------
    def _agent_line(self, timeout, what):
        """The agent's next line that is not an EVENT (those are queued in
        events), or None for an EVENT-only wait (what None) that timed out."""
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.agent_buf:
                line, self.agent_buf = self.agent_buf.split(b"\n", 1)
                line = line.decode()
                if line.startswith("EVENT "):
                    self.events.append(line[6:])
                    if what is None:
                        return None
                    continue
                return line
            left = deadline - time.monotonic()
            if left <= 0:
                if what is None:
                    return None
                raise MachineError("the agent did not answer %r within %d s" % (what, timeout))
            self.agent.settimeout(left)
            try:
                chunk = self.agent.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                raise MachineError("the agent's channel closed")
            self.agent_buf += chunk

    def next_event(self, timeout):
        """The agent's next EVENT line (the window's keys for the host), or None."""
        if not self.events:
            self._agent_line(timeout, None)
        return self.events.pop(0) if self.events else None

    def send_key(self, qcode, down):
        """A key of qemu's keyboard, as the window would send it."""
        self.qmp_call("input-send-event", events=[
            {"type": "key", "data": {"down": down, "key": {"type": "qcode", "data": qcode}}}])

    def agent_call(self, line, timeout=30):
        self.agent.sendall(line.encode() + b"\n")
        reply = self._agent_line(timeout, line)
        if not reply.startswith("OK"):
            raise MachineError("agent command %r failed: %s" % (line, reply))
        return reply[3:]

    def wait_agent(self, timeout):
        """Pings until the agent answers: the guest has booted that far."""
        deadline = time.monotonic() + timeout
        # Bytes sent before the guest opens its end of the port can be lost,
        # so wait for the agent's own word first.
        while "agent: listening" not in self.serial():
            if "Kernel panic" in self.serial():
                raise MachineError("the guest's kernel panicked; boot log: %s" % self.serial_path)
            if self.proc.poll() is not None:
                raise MachineError("qemu ended with status %d during boot" % self.proc.returncode)
            if time.monotonic() > deadline:
                raise MachineError("the guest's agent did not start within %d s; boot log: %s" %
                                   (timeout, self.serial_path))
            time.sleep(0.1)
        self.agent.settimeout(1)
        while time.monotonic() < deadline:
            try:
                self.agent.sendall(b"ping\n")
                data = self.agent.recv(65536)
                if b"OK pong\n" in data:
                    # Answers to earlier pings may still come; drain them.
                    self.agent.settimeout(0.5)
                    try:
                        while self.agent.recv(65536):
                            pass
                    except (socket.timeout, BlockingIOError):
                        pass
                    self.agent_buf = b""
                    return
            except socket.timeout:
                pass
            if self.proc.poll() is not None:
                raise MachineError("qemu ended with status %d during boot" % self.proc.returncode)
            if "Kernel panic" in self.serial():
                raise MachineError("the guest's kernel panicked; boot log: %s" % self.serial_path)
        raise MachineError("the guest's agent did not answer within %d s; boot log: %s" %
                           (timeout, self.serial_path))

    def grab(self):
        """The framebuffer on the primary plane, read in the guest: an RGB
        picture, or None when the plane shows nothing."""
        w, h, data = (self.agent_call("grab", timeout=60).split(" ") + [""])[:3]
        w, h = int(w), int(h)
        if not w:
            return None
        rows = zlib.decompress(bytes.fromhex(data))
        return Image.frombytes("RGB", (w, h), rows, "raw", "BGRX")

    def run(self, command):
        """Runs a shell command in the guest: (status, output bytes)."""
        status, _, out = self.agent_call("run " + command.encode().hex()).partition(" ")
        return int(status), bytes.fromhex(out)

    def read_file(self, path):
        status, out = self.run("cat " + shlex.quote(path))
        if status != 0:
            raise MachineError("cannot read %s in the guest" % path)
        return out

    # ---- serial console ------------------------------------------------
    def serial(self):
        with open(self.serial_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def expect(self, text, timeout, what=None):
        """Waits until text appears in the serial log after what an earlier
        expect() consumed; returns the log up to and including it."""
        deadline = time.monotonic() + timeout
        while True:
            log = self.serial()
            i = log.find(text, self.serial_seen)
            if i >= 0:
                self.serial_seen = i + len(text)
                return log[: self.serial_seen]
            if self.proc.poll() is not None:
                raise MachineError("qemu ended while waiting for %r" % text)
            if time.monotonic() > deadline:
                raise MachineError("%s: %r did not appear on the console within %d s; see %s" %
                                   (what or "wait", text, timeout, self.serial_path))
            time.sleep(0.1)
