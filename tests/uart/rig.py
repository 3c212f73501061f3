"""The link and the real program on Linux's serial drivers: 8250 on QEMU's emulated 16550A, and
ftdi_sio on QEMU's emulated FTDI USB adapter (an FT232B).

    rig.py [options] program         the real envoi: start settings, Escape on Setup, Envoi, close
    rig.py [options] table           one row per line setting through TComPort
    rig.py [options] stall           software flow: XOFF from this side stalls a write until its time-out
    rig.py [options] ftdi_program    the real envoi on the adapter
    rig.py [options] ftdi_table      the same rows on the adapter
    rig.py [options] ftdi_unplug     the adapter pulled out after the third frame: the program's box,
                                     its close, the adapter plugged in again
    rig.py [options] ftdi_idle       pulled out while idle: the program's next Envoi, SIGTERM; then the
                                     link's own writes with the adapter pulled out mid-send
    rig.py [options] ftdi_udev       the example udev rules against the adapter's sysfs chain, as
                                     `udevadm info --attribute-walk` walks it

The guest boots a Debian kernel (scripts/uart-rig fetches it) with a busybox initramfs, shares
this machine's root read-only and runs this machine's builds in a chroot. Its /dev/COM48 is the
line under test; this side holds the other end of QEMU's pty. Every access to the UART's registers
lands in QEMU's trace, which register_trace.py reads back; every request to the adapter and every
byte it sends lands in QEMU's USB capture, which usb_capture.py reads back. Root only: exits 77
(skipped) otherwise.
"""

import argparse
import ctypes
import json
import os
import queue
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import register_trace as trace  # noqa: E402
import usb_capture as capture  # noqa: E402

SKIP = 77
QEMU = "/usr/bin/qemu-system-x86_64"
QBOOT = "/usr/share/qemu/qboot.rom"
BUSYBOX = "/bin/busybox"
MODULES = ("virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci virtio_console "
           "9pnet 9pnet_virtio netfs fscache 9p overlay").split()
USB_MODULES = "usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio".split()


class Adapter:
    """The line under test: the guest's device, the modules it needs, QEMU's devices and trace."""

    def __init__(self, name, port, modules, devices, trace_events):
        self.name, self.port, self.modules, self.trace_events = name, port, modules, trace_events
        self.devices = devices  # QEMU arguments; {capture} stands for the USB capture file

    def qemu_args(self, capture):
        return [a.format(capture=capture) for a in self.devices]


ADAPTERS = {
    # The 16550A on the second ISA port, under the 8250 driver.
    "8250": Adapter("8250", "ttyS1", MODULES, ["-chardev", "pty,id=s1", "-device", "isa-serial,index=1,chardev=s1"],
                    "serial_*"),
    # An FT232B on an xHCI controller, under ftdi_sio. The capture holds control requests and
    # bulk data on one clock. It attaches only while our side of its pty is open.
    "ftdi": Adapter("ftdi", "ttyUSB0", MODULES + USB_MODULES,
                    ["-device", "qemu-xhci,id=hc", "-chardev", "pty,id=s1",
                     "-device", "usb-serial,id=ftdi,bus=hc.0,chardev=s1,pcap={capture}"],
                    "usb_serial_*"),
}
# QEMU's pty backend drops what the guest sends until it notices a reader; it looks about once a second.
PTY_NOTICED_S = 1.5


def cpio(root, files, out):
    """An initramfs: files is [(name in the guest, path here)], all under one directory level."""
    ino = [1]

    def entry(f, name, mode, data=b""):
        nameb = name.encode() + b"\0"
        f.write(("070701" + "%08X" * 13 % (ino[0], mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(nameb), 0)).encode())
        f.write(nameb + b"\0" * (-(110 + len(nameb)) % 4))
        f.write(data + b"\0" * (-len(data) % 4))
        ino[0] += 1

    with open(out, "wb") as f:
        for d in sorted({os.path.dirname(n) for n, _ in files} - {""}):
            entry(f, d, 0o040755)
        for name, path in files:
            with open(path, "rb") as src:
                entry(f, name, 0o100755, src.read())
        entry(f, "TRAILER!!!", 0)


def _die_with_parent():
    """QEMU goes when the rig goes, even when a time-out kills the rig."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def accelerator():
    with open("/proc/cpuinfo") as f:
        flags = set(re.findall(r"\b(vmx|svm)\b", f.read()))
    return "kvm" if flags and os.access("/dev/kvm", os.R_OK | os.W_OK) else "tcg"


class Guest:
    """One boot: console lines from the guest, the host side of ttyS1, the register trace."""

    def __init__(self, cache, workdir, adapter=ADAPTERS["8250"]):
        self.workdir = workdir
        self.adapter = adapter
        self.trace_path = os.path.join(workdir, "serial.trace")
        self.capture_path = os.path.join(workdir, "usb.pcap")
        self.console_path = os.path.join(workdir, "console.log")
        initrd = os.path.join(workdir, "initrd.cpio")
        order = os.path.join(workdir, "modules.order")
        with open(order, "w") as f:
            f.write("\n".join(adapter.modules) + "\n")
        cpio(workdir, [("init", os.path.join(HERE, "init")), ("bin/busybox", BUSYBOX), ("modules/order", order)] +
             [("modules/%s.ko" % m, os.path.join(cache, "modules", m + ".ko")) for m in adapter.modules], initrd)
        # QEMU's monitor, to pull the adapter out; a short path, as a socket's must be.
        self.monitor_dir = tempfile.mkdtemp(prefix="envoi-uart-")
        self.monitor_path = os.path.join(self.monitor_dir, "monitor")
        self.monitor = None
        accel = accelerator()
        cmd = [QEMU, "-nodefaults", "-no-user-config", "-M", "pc", "-accel", accel, "-m", "1024", "-smp", "2",
               *(["-cpu", "host"] if accel == "kvm" else []),
               "-bios", QBOOT, "-kernel", os.path.join(cache, "vmlinux"), "-initrd", initrd,
               "-append", "console=hvc0 quiet panic=-1 envoi.port=" + adapter.port,
               "-display", "none", "-no-reboot",
               "-chardev", "stdio,id=con,signal=off", "-device", "virtio-serial-pci",
               "-device", "virtconsole,chardev=con",
               *adapter.qemu_args(self.capture_path),
               "-chardev", "socket,id=mon,path=%s,server=on,wait=off" % self.monitor_path, "-mon", "chardev=mon",
               "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap",
               "-trace", adapter.trace_events, "-D", self.trace_path, "-msg", "timestamp=on"]
        self.started = time.monotonic()
        self.qemu = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, bufsize=0, preexec_fn=_die_with_parent)
        self.lines = queue.Queue()
        self.pty = None
        self.pty_opened = None
        self.received = bytearray()
        self.received_lock = threading.Lock()
        self.pty_ready = threading.Event()
        self.readers = [threading.Thread(target=self._read_console, daemon=True)]
        self.readers[0].start()
        if not self.pty_ready.wait(20):
            self.kill()
            raise AssertionError("QEMU named no pty for the UART; see " + self.console_path)

    def _read_console(self):
        with open(self.console_path, "w") as console:
            for raw in iter(self.qemu.stdout.readline, b""):
                line = raw.decode(errors="replace").rstrip("\r\n")
                console.write(line + "\n")
                console.flush()
                m = re.search(r"char device redirected to (/dev/pts/\d+) \(label s1\)", line)
                if m and self.pty is None:
                    # Our side at once, and raw: no echo, no line editing, no XON/XOFF of its own.
                    self.pty = os.open(m.group(1), os.O_RDWR | os.O_NOCTTY)
                    tty.setraw(self.pty, termios.TCSANOW)
                    self.pty_opened = time.monotonic()
                    self.readers.append(threading.Thread(target=self._read_pty, daemon=True))
                    self.readers[-1].start()
                    self.pty_ready.set()
                if "@@ " in line:
                    self.lines.put(line[line.index("@@ ") + 3:])
        self.lines.put(None)

    def _read_pty(self):
        # Until QEMU lets go of its side: then what is left is read, and a read fails.
        try:
            while True:
                data = os.read(self.pty, 4096)
                if not data:
                    break
                with self.received_lock:
                    self.received += data
        except OSError:
            pass
        finally:
            os.close(self.pty)

    def host_bytes(self):
        with self.received_lock:
            return bytes(self.received)

    def host_send(self, data):
        os.write(self.pty, data)

    def expect(self, prefix, timeout):
        end = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(end - time.monotonic(), 0.01))
            except queue.Empty:
                raise AssertionError("waited %ds for '%s'; see %s" % (timeout, prefix, self.console_path))
            if line is None:
                try:
                    status = "QEMU's status %s" % self.qemu.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    status = "QEMU still running with its output closed"
                raise AssertionError("the guest stopped before '%s' (%s); see %s" % (prefix, status, self.console_path))
            if line.startswith("fail"):
                raise AssertionError("guest: " + line)
            if line.startswith(prefix):
                return line

    def say(self, line):
        self.qemu.stdin.write(line.encode() + b"\n")
        self.qemu.stdin.flush()

    def run(self, command):
        """Once the guest is up and QEMU has seen our side of the pty, runs command in the chroot."""
        self.expect("ready", 60)
        wait = self.pty_opened + PTY_NOTICED_S - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        self.say(command)

    def finish(self, timeout=30):
        """The guest's exit status, once it has powered off and all it sent is read."""
        status = int(self.expect("exit", timeout).split()[1])
        try:
            self.qemu.wait(timeout=15)
        except subprocess.TimeoutExpired:
            pass
        self.kill()
        return status

    def kill(self):
        if self.qemu.poll() is None:
            self.qemu.kill()
            self.qemu.wait()
        for reader in self.readers:
            reader.join(timeout=5)
        if self.monitor:
            self.monitor.close()
            self.monitor = None
        shutil.rmtree(self.monitor_dir, ignore_errors=True)

    def command(self, line):
        """One command on QEMU's human monitor; what it answered before its next prompt."""
        if self.monitor is None:
            self.monitor = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.monitor.connect(self.monitor_path)
            self._prompt()
        self.monitor.sendall(line.encode() + b"\n")
        # The monitor echoes the line as it edits it; its answer is on the lines after.
        answer = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", self._prompt()).splitlines()[1:]
        return "\n".join(a for a in answer if a.strip() != "(qemu)").strip()

    def _prompt(self):
        seen = b""
        self.monitor.settimeout(10)
        while not seen.endswith(b"(qemu) "):
            data = self.monitor.recv(4096)
            if not data:
                break
            seen += data
        return seen.decode(errors="replace")

    def events(self):
        return trace.read(self.trace_path)

    def elapsed(self):
        return time.monotonic() - self.started


def frames_from(hexes):
    return [bytes.fromhex(h) for h in hexes]


# ---------------------------------------------------------------------------------------------
# The real program.

def wait_host_bytes(guest, count, timeout):
    end = time.monotonic() + timeout
    while len(guest.host_bytes()) < count and time.monotonic() < end:
        time.sleep(0.01)
    return len(guest.host_bytes()) >= count


def expected_frames(args):
    return frames_from(subprocess.run([args.link, "frames"], capture_output=True, text=True,
                                      check=True).stdout.split())


def run_program(args, guest, mark):
    """The real program's send, driven in the guest; its exit status and the bytes expected."""
    wanted = b"".join(expected_frames(args))
    guest.run("exec /usr/bin/python3 -B %s --mode program --envoi %s%s" % (
        os.path.join(HERE, "guest_program.py"), args.envoi, " --mark " + args.mark if mark else ""))
    guest.expect("clicked", 150)
    # Said even when bytes are missing: the program closes, and the comparison tells what came.
    wait_host_bytes(guest, len(wanted), 30)
    guest.say("sent")
    status = guest.finish(timeout=60)
    return status, wanted


def scenario_program(args, guest):
    status, wanted = run_program(args, guest, mark=True)
    seen = guest.host_bytes()
    events = trace.segments(guest.events()).get(1, [])
    failures = []
    if status != 0:
        failures.append("the guest's run ended with %d (see %s)" % (status, guest.console_path))

    thr = [e for e in events if e.kind == "thr"]
    if trace.sent(thr) != wanted:
        failures.append("transmit register: %r, expected %r" % (trace.sent(thr), wanted))
    if seen != wanted:
        failures.append("host side of the line: %r, expected %r" % (seen, wanted))
    if thr:
        # From the first byte to the end of the close: 7E1, 115200, DTR and RTS low.
        for e in events[events.index(thr[0]):]:
            line = e.line
            if line.character != "7E1" or line.lcr & trace.LCR_BREAK or line.divisor != 1 or line.dtr or line.rts:
                failures.append("after the first byte, %s %s%s: %s" % (
                    e.kind, "0x%02x" % e.value, " (a byte sent)" if e.kind == "thr" else "", line))
                break
        print("line while sending: %s; LCR %s" % (thr[0].line, ", ".join(sorted({"0x%02x" % e.line.lcr for e in thr}))))
    mcrs = [e for e in events if e.kind == "mcr"]
    print("MCR writes from start to exit: %s" % " ".join("0x%02x" % e.value for e in mcrs))
    if not mcrs or mcrs[-1].line.dtr or mcrs[-1].line.rts:
        failures.append("DTR and RTS not dropped at close: last MCR %s" % (
            "0x%02x" % mcrs[-1].value if mcrs else "none"))

    # The figure: from the kernel raising DTR and RTS at open to our lowering them.
    raised = next((i for i, e in enumerate(mcrs) if e.line.dtr and e.line.rts), None)
    if raised is None:
        print("DTR/RTS pulse at open: none seen")
    else:
        lowered = next((e for e in mcrs[raised + 1:] if not e.line.dtr and not e.line.rts), None)
        if lowered:
            print("DTR/RTS pulse at open: %.2f ms (MCR 0x%02x to 0x%02x; trace clock, %s)" % (
                1000 * (lowered.time - mcrs[raised].time), mcrs[raised].value, lowered.value, accelerator().upper()))
        else:
            failures.append("DTR and RTS raised at open and never lowered")
    return failures


def request_text(e):
    if e.kind == "bytes":
        return "%d bytes" % len(e.value)
    return "%s 0x%04x%s%s" % (e.kind, e.value, " index 0x%04x" % e.line.flow if e.kind == "flow" else "",
                              " (refused)" if e.refused else "")


def modem_pulse(events):
    """ftdi_sio raising DTR and RTS at open, and the link lowering them: (raised, lowered), either None."""
    modem = [e for e in events if e.kind == "modem" and not e.refused]
    raised = next((i for i, e in enumerate(modem) if e.line.dtr and e.line.rts), None)
    if raised is None:
        return None, None
    return modem[raised], next((e for e in modem[raised + 1:] if not e.line.dtr and not e.line.rts), None)


def scenario_ftdi_program(args, guest):
    status, wanted = run_program(args, guest, mark=False)
    seen = guest.host_bytes()
    failures = []
    if status != 0:
        failures.append("the guest's run ended with %d (see %s)" % (status, guest.console_path))
    events = capture.read(guest.capture_path)
    opens = capture.opens(events)
    if len(opens) != 1:
        failures.append("the adapter was opened %d times, not once" % len(opens))
    if seen != wanted:
        failures.append("host side of the line: %r, expected %r" % (seen, wanted))
    if capture.sent(events) != wanted:
        failures.append("bulk data to the adapter: %r, expected %r" % (capture.sent(events), wanted))
    if not opens:
        return failures + ["no open in the capture (see %s)" % guest.capture_path]
    ev = opens[-1]
    sent = [e for e in ev if e.kind == "bytes"]
    if sent:
        first = ev.index(sent[0])
        print("requests from the open to the first byte: %s" % ", ".join(request_text(e) for e in ev[:first]))
        print("line while sending: %s; SET_DATA 0x%04x, SET_BAUD 0x%04x index 0x%04x, SET_FLOW_CTRL index 0x%04x" % (
            sent[0].line, sent[0].line.data, sent[0].line.baud[0], sent[0].line.baud[1], sent[0].line.flow))
        # From the first byte to the end of the close: 7E1, divisor 26, no flow control, DTR and RTS low.
        for e in ev[first:]:
            line = e.line
            if (line.character, line.divisor, line.flow, line.dtr, line.rts, line.break_on) != \
                    ("7E1", 26, 0, False, False, False) or e.refused:
                failures.append("after the first byte, %s: %s" % (request_text(e), line))
                break
        print("requests from the last byte to the end: %s" % ", ".join(
            request_text(e) for e in ev[ev.index(sent[-1]) + 1:]))
    refused = [e for e in ev if e.refused]
    if refused:
        failures.append("requests the adapter refused: %s" % ", ".join(request_text(e) for e in refused))
    raised, lowered = modem_pulse(ev)
    if raised is None:
        print("DTR/RTS pulse at open: none seen")
    elif lowered is None:
        failures.append("DTR and RTS raised at open and never lowered")
    else:
        print("DTR/RTS pulse at open: %.2f ms (SET_MODEM_CTRL 0x%04x to 0x%04x; capture clock, %s)" % (
            1000 * (lowered.time - raised.time), raised.value, lowered.value, accelerator().upper()))
    return failures


# ---------------------------------------------------------------------------------------------
# The table of line settings. Start settings are 115200 7E1, no flow control; each row changes one.
# Expected: the character as the LCR frames it, the divisor for the 1.8432 MHz clock, DTR, RTS;
# a divisor of None: the speed is refused. The LCR is compared decoded: with parity off, Linux
# still sets the even-parity bit, which then means nothing.

REFUSED = "closed SetCommState function failed (Error: 22)"
ROWS = [
    # label              speed     data parity stop flow   character divisor DTR RTS
    ("5 data bits",      "115200", 5, "E", 1, "none",      "5E1", 1,    0, 0),
    ("6 data bits",      "115200", 6, "E", 1, "none",      "6E1", 1,    0, 0),
    ("7 data bits",      "115200", 7, "E", 1, "none",      "7E1", 1,    0, 0),
    ("8 data bits",      "115200", 8, "E", 1, "none",      "8E1", 1,    0, 0),
    ("no parity",        "115200", 7, "N", 1, "none",      "7N1", 1,    0, 0),
    ("odd parity",       "115200", 7, "O", 1, "none",      "7O1", 1,    0, 0),
    ("even parity",      "115200", 7, "E", 1, "none",      "7E1", 1,    0, 0),
    ("mark parity",      "115200", 7, "M", 1, "none",      "7M1", 1,    0, 0),
    ("space parity",     "115200", 7, "S", 1, "none",      "7S1", 1,    0, 0),
    ("1 stop bit",       "115200", 7, "E", 1, "none",      "7E1", 1,    0, 0),
    ("2 stop bits",      "115200", 7, "E", 2, "none",      "7E2", 1,    0, 0),
    ("110 bps",          "110",    7, "E", 1, "none",      "7E1", 1047, 0, 0),
    ("300 bps",          "300",    7, "E", 1, "none",      "7E1", 384,  0, 0),
    ("9600 bps",         "9600",   7, "E", 1, "none",      "7E1", 12,   0, 0),
    ("57600 bps",        "57600",  7, "E", 1, "none",      "7E1", 2,    0, 0),
    ("115200 bps",       "115200", 7, "E", 1, "none",      "7E1", 1,    0, 0),
    ("Custom (9600)",    "custom", 7, "E", 1, "none",      "7E1", 12,   0, 0),
    ("128000 bps",       "128000", 7, "E", 1, "none",      None,  None, 0, 0),
    ("256000 bps",       "256000", 7, "E", 1, "none",      None,  None, 0, 0),
    ("no flow control",  "115200", 7, "E", 1, "none",      "7E1", 1,    0, 0),
    ("software flow",    "115200", 7, "E", 1, "software",  "7E1", 1,    0, 0),
    ("hardware flow",    "115200", 7, "E", 1, "hardware",  "7E1", 1,    0, 1),
]


def ask_rows(guest, link):
    """Each row through the guest's link: (n, label, answer, frame, what the host side got)."""
    guest.run("exec %s rows" % link)
    results = []
    for n, row in enumerate(ROWS, start=1):
        label, speed, data, parity, stop, flow = row[:6]
        before = len(guest.host_bytes())
        k, v = n % 8, 37 * n
        guest.say("row %d %s %d %s %d %s %d %d" % (n, speed, data, parity, stop, flow, k, v))
        answer = guest.expect("row %d " % n, 20).split(" ", 2)[2]
        frame = bytes.fromhex(answer.split()[1]) if answer.startswith("ok ") else b""
        wait_host_bytes(guest, before + len(frame), 2)
        results.append((n, label, answer, frame, guest.host_bytes()[before:]))
    guest.say("end")
    return results


def scenario_table(args, guest):
    results = ask_rows(guest, args.link)
    status = guest.finish()
    failures = [] if status == 0 else ["the guest program ended with %d" % status]
    segments = trace.segments(guest.events())

    print("%-3s %-16s %-6s %-46s %s" % ("row", "setting", "result", "seen on the UART", "what went wrong"))
    for n, label, answer, frame, host in results:
        character, divisor, dtr, rts = ROWS[n - 1][6:]
        events = segments.get(n, [])
        thr = [e for e in events if e.kind == "thr"]
        sent = trace.sent(thr)
        programmed = [e.line for e in events if e.kind in ("lcr", "divisor", "mcr")]
        shown = thr[0].line if thr else (programmed[-1] if programmed else None)
        wrong = []
        if character is None:
            if answer != REFUSED:
                wrong.append("not refused: " + answer)
            if sent or host:
                wrong.append("%d bytes went out" % max(len(sent), len(host)))
            divisors = sorted({l.divisor for l in programmed if l.divisor})
            seen = "%s; the driver set divisor %s" % (
                "refused" if answer == REFUSED else "accepted",
                ", ".join("%d (%d bps)" % (d, 1843200 // (16 * d)) for d in divisors) or "none")
        else:
            if not answer.startswith("ok "):
                wrong.append(answer)
            if not thr:
                wrong.append("nothing on the transmit register")
            if sent != frame:
                wrong.append("transmit register %r, frame %r" % (sent, frame))
            if host != frame:
                wrong.append("host side %r" % host)
            lines = {e.line for e in thr}
            for line in lines:
                if (line.character, line.divisor, int(line.dtr), int(line.rts)) != (character, divisor, dtr, rts):
                    wrong.append("LCR 0x%02x: %s" % (line.lcr, line))
                if line.lcr & trace.LCR_BREAK:
                    wrong.append("sent with break on")
                if line.mcr & ~(trace.MCR_DTR | trace.MCR_RTS | 0x08):
                    wrong.append("MCR 0x%02x has more than DTR, RTS and OUT2" % line.mcr)
            if len(lines) > 1:
                wrong.append("the line changed while sending")
            # HUPCL: the close drops both lines, RTS of hardware flow included.
            last = [e for e in events if e.kind == "mcr"][-1:]
            if not last or last[0].line.dtr or last[0].line.rts:
                wrong.append("DTR or RTS not dropped at close")
            seen = "LCR 0x%02x %s, %d bytes" % (shown.lcr, shown, len(sent)) if shown else "nothing"
        print("%-3d %-16s %-6s %-46s %s" % (n, label, "fail" if wrong else "pass", seen, "; ".join(wrong)))
        failures += ["row %d (%s): %s" % (n, label, w) for w in wrong]
    return failures


# The same rows on the adapter. Expected: the character as SET_DATA frames it, the divisor of
# 3 MHz (eighths allowed), the flow mode, DTR, RTS, and whether the model refuses SET_DATA.
# A divisor of None: the settings are refused. QEMU's model keeps its line across opens, so a
# refused SET_DATA leaves the previous row's character.
FTDI_ROWS = {
    # label              character divisor    flow    DTR RTS SET_DATA refused
    "5 data bits":      ("0E1", 26,        0,      0, 0, False),  # ftdi_sio's CS5 quirk: 0 data bits
    "6 data bits":      (None,  None,      0,      0, 0, False),  # ftdi_sio keeps the old size
    "7 data bits":      ("7E1", 26,        0,      0, 0, False),
    "8 data bits":      ("8E1", 26,        0,      0, 0, False),
    "no parity":        ("7N1", 26,        0,      0, 0, False),
    "odd parity":       ("7O1", 26,        0,      0, 0, False),
    "even parity":      ("7E1", 26,        0,      0, 0, False),
    "mark parity":      ("7E1", 26,        0,      0, 0, True),   # the model cannot do it; a real FT232 can
    "space parity":     ("7E1", 26,        0,      0, 0, True),
    "1 stop bit":       ("7E1", 26,        0,      0, 0, False),
    "2 stop bits":      ("7E2", 26,        0,      0, 0, False),
    "110 bps":          ("7E1", 10888.875, 0,      0, 0, False),  # past the chip's 14 bits: 275 bps
    "300 bps":          ("7E1", 10000,     0,      0, 0, False),
    "9600 bps":         ("7E1", 312.5,     0,      0, 0, False),
    "57600 bps":        ("7E1", 52.125,    0,      0, 0, False),
    "115200 bps":       ("7E1", 26,        0,      0, 0, False),
    "Custom (9600)":    ("7E1", 312.5,     0,      0, 0, False),
    "128000 bps":       ("7E1", 23.5,      0,      0, 0, False),
    "256000 bps":       ("7E1", 11.75,     0,      0, 0, False),
    "no flow control":  ("7E1", 26,        0,      0, 0, False),
    "software flow":    ("7E1", 26,        0x400,  0, 0, False),
    "hardware flow":    ("7E1", 26,        0x100,  0, 1, False),
}


def scenario_ftdi_table(args, guest):
    results = ask_rows(guest, args.link)
    status = guest.finish()
    failures = [] if status == 0 else ["the guest program ended with %d" % status]
    opens = capture.opens(capture.read(guest.capture_path))
    if len(opens) != len(results):
        failures.append("%d opens in the capture for %d rows" % (len(opens), len(results)))

    print("%-3s %-16s %-6s %-58s %s" % ("row", "setting", "result", "seen on the adapter", "what went wrong"))
    for (n, label, answer, frame, host), events in zip(results, opens):
        character, divisor, flow, dtr, rts, refused_data = FTDI_ROWS[label]
        sent = [e for e in events if e.kind == "bytes"]
        data = [e for e in events if e.kind == "data"]
        wrong = []
        if character is None:
            if answer != REFUSED:
                wrong.append("not refused: " + answer)
            if sent or host:
                wrong.append("%d bytes went out" % max(len(capture.sent(sent)), len(host)))
            seen = "refused; SET_DATA %s" % (", ".join("0x%04x" % e.value for e in data) or "none")
        else:
            if not answer.startswith("ok "):
                wrong.append(answer)
            if capture.sent(sent) != frame:
                wrong.append("bulk data %r, frame %r" % (capture.sent(sent), frame))
            if host != frame:
                wrong.append("host side %r" % host)
            lines = {e.line for e in sent}
            for line in lines:
                if (line.character, line.divisor, line.flow, int(line.dtr), int(line.rts)) != \
                        (character, divisor, flow, dtr, rts):
                    wrong.append(str(line))
                if line.break_on:
                    wrong.append("sent with break on")
            if len(lines) > 1:
                wrong.append("the line changed while sending")
            # The open replays the previous settings first; the link's own SET_DATA comes last.
            if not data or data[-1].refused != refused_data:
                wrong.append("SET_DATA %s" % ", ".join(request_text(e) for e in data))
            if any(e.refused for e in events if e.kind != "data"):  # only SET_DATA may be refused
                wrong.append("refused: %s" % ", ".join(request_text(e) for e in events if e.refused))
            last = [e for e in events if e.kind == "modem"][-1:]
            if not last or last[0].line.dtr or last[0].line.rts:
                wrong.append("DTR or RTS not dropped at close")
            shown = sent[0].line if sent else None
            seen = ("%s; SET_DATA %s" % (shown, ", ".join(
                "0x%04x%s" % (e.value, " refused" if e.refused else "") for e in data))) if shown else "nothing"
        print("%-3d %-16s %-6s %-58s %s" % (n, label, "fail" if wrong else "pass", seen, "; ".join(wrong)))
        failures += ["row %d (%s): %s" % (n, label, w) for w in wrong]
    return failures


# ---------------------------------------------------------------------------------------------
# The adapter pulled out.

def unplug(guest):
    answer = guest.command("device_del ftdi")
    if "Error" in answer:
        raise AssertionError("device_del: " + answer)


def replug(guest):
    # QEMU lets go of the pty only once the old device is finalised, a little after device_del.
    end = time.monotonic() + 15
    while True:
        answer = guest.command("device_add usb-serial,id=ftdi,bus=hc.0,chardev=s1")
        if "Error" not in answer:
            return
        if "in use" not in answer or time.monotonic() > end:
            raise AssertionError("device_add: " + answer)
        time.sleep(0.1)


def wait_gone(guest, timeout=10):
    """Until QEMU no longer lists the adapter on its bus."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if "serial" not in guest.command("info usb").lower():
            return True
        time.sleep(0.05)
    return False


WRITE_FAILED = "WriteFile function failed (Error: 5)"
# What QEMU's usb-serial calls itself: bus 1, port 1 of the xHCI at 00:03.0.
USB_SERIAL = "1-0000:00:03.0-1"


def scenario_ftdi_unplug(args, guest):
    frames = expected_frames(args)
    guest.run("exec /usr/bin/python3 -B %s --mode unplug --envoi %s" % (
        os.path.join(HERE, "guest_program.py"), args.envoi))
    failures = []
    # The port list: the adapter in its natural place, each entry described as sysfs has it,
    # COM48 (the guest's udev-like alias for it) as the device it names.
    ports = json.loads(guest.expect("ports ", 150).split(" ", 1)[1])
    described = "QEMU QEMU USB SERIAL (serial number %s)" % USB_SERIAL
    print("setup's port list: %s" % "; ".join("%s: %s" % (e["name"], e["description"] or "no description")
                                              for e in ports["entries"]))
    print("closed list: %s, %s" % (ports["shown"], ports["description"] or "no description"))
    wanted = [{"name": "COM48", "description": described}, {"name": "ttyUSB0", "description": described}]
    if ports["entries"] != wanted or (ports["shown"], ports["description"]) != ("COM48", described):
        failures.append("the port list: %s, expected %s with COM48 shown and described" % (ports, wanted))
    guest.expect("clicked", 60)
    if not wait_host_bytes(guest, sum(len(f) for f in frames[:3]), 30):
        failures.append("three frames never arrived")
    unplug(guest)
    if not wait_gone(guest):
        failures.append("QEMU still lists the adapter after device_del")
    guest.say("unplugged")
    host = guest.host_bytes()
    _, ms, _, text = guest.expect("box ", 30).split(" ", 3)
    print("error box, read %s ms after the unplug through assistive technology: %s" % (ms, text))
    if text != WRITE_FAILED:
        failures.append("the box said '%s', not '%s'" % (text, WRITE_FAILED))
    # Plugged in again while envoi still holds the dead device.
    replug(guest)
    guest.say("replugged")
    held = guest.expect("devices while held ", 30)
    print(held)
    if held.split()[-1] != "ttyUSB1":
        failures.append("plugged in again while held: %s, not ttyUSB1" % held)
    ended = guest.expect("envoi exit ", 60)
    print("after OK and the close box: " + ended)
    if ended.split()[2:5] != ["0", "boxes", "0"]:
        failures.append("the close after the unplug: %s" % ended)
    # Once envoi has let go, the adapter comes back under its first name.
    unplug(guest)
    wait_gone(guest)
    guest.say("unplugged")
    guest.expect("gone", 30)
    replug(guest)
    guest.say("replugged")
    after = guest.expect("devices after the exit ", 30)
    print(after)
    if after.split()[-1] != "ttyUSB0":
        failures.append("plugged in again after the exit: %s, not ttyUSB0" % after)
    status = guest.finish()
    if status != 0:
        failures.append("the guest's run ended with %d" % status)
    # The next write after the unplug fails; under a heavy load that may be the fifth frame's.
    whole = [n for n in range(3, 8) if host == b"".join(frames[:n])]
    print("frames on the host side before the error: %s" % (whole[0] if whole else repr(host)))
    if not whole:
        failures.append("host side before the unplug: %r, not the first frames whole" % host)
    return failures


def scenario_ftdi_idle(args, guest):
    # The link's part waits for the adapter to be back.
    guest.run("/usr/bin/python3 -B %s --mode idle --envoi %s && "
              "while [ ! -c /dev/ttyUSB0 ]; do sleep 0.05; done && exec %s unplug" % (
                  os.path.join(HERE, "guest_program.py"), args.envoi, args.link))
    guest.expect("open", 150)
    failures = []
    unplug(guest)
    wait_gone(guest)
    guest.say("unplugged")
    guest.expect("devices none", 30)
    _, ms, _, text = guest.expect("box ", 30).split(" ", 3)
    print("pulled out while idle, then Envoi: the box, read %s ms after the click: %s" % (ms, text))
    if text != WRITE_FAILED:
        failures.append("the box said '%s', not '%s'" % (text, WRITE_FAILED))
    ended = guest.expect("envoi exit ", 60)
    print("after SIGTERM: " + ended)
    if ended.split()[2:5] != ["0", "boxes", "0"]:
        failures.append("SIGTERM after the unplug: %s" % ended)
    if guest.host_bytes():
        failures.append("bytes reached the host side: %r" % guest.host_bytes())

    # The link alone: the adapter back, then pulled out after the third frame.
    replug(guest)
    frames = expected_frames(args)
    guest.expect("open", 30)
    # Once the third write has returned: its bytes reach us before it does, since it waits
    # for the line to drain, and an unplug then would fail that write rather than the next.
    writes = [guest.expect("write ", 30).split(" ", 3)[1:] for _ in range(3)]
    unplug(guest)
    while True:
        line = guest.expect("", 30)
        if line.startswith("closed"):
            break
        if line.startswith("write "):
            writes.append(line.split(" ", 3)[1:])
    status = guest.finish()
    for k, us, outcome in writes:
        print("link: frame %d written in %.1f ms: %s" % (int(k) + 1, int(us) / 1000, outcome))
    print("link: close after the unplug: %s" % line)
    outcomes = [w[2] for w in writes]
    if len(writes) < 4 or outcomes != ["ok"] * (len(writes) - 1) + [WRITE_FAILED]:
        failures.append("the link's writes: %s" % writes)
    elif int(writes[-1][1]) >= 1000000 + 100 * len(frames[0]) * 1000:
        failures.append("the failed write took %d us, past its time-out" % int(writes[-1][1]))
    if line != "closed gone no error":
        failures.append("the link's close: " + line)
    if status != 0:
        failures.append("the guest's run ended with %d" % status)
    return failures


# ---------------------------------------------------------------------------------------------
# The example udev rules against the adapter as the guest's kernel has it.

RULES = os.path.join(HERE, "..", "..", "packaging", "udev")
# From the tty device up to the root, each directory that is a device: its name, its subsystem
# and the attributes the rules match; what udev's attribute walk prints, one line each.
SYSFS_WALK = (
    'd=$(readlink -f /sys/class/tty/ttyUSB0); while [ "$d" != /sys/devices ] && [ "$d" != / ]; do '
    'if [ -e "$d/uevent" ]; then s=; [ -e "$d/subsystem" ] && s=$(basename "$(readlink -f "$d/subsystem")"); '
    'a=; for f in idVendor idProduct serial; do [ -f "$d/$f" ] && a="$a $f=$(tr " " _ <"$d/$f")"; done; '
    'echo "@@ device $(basename "$d") ${s:--}$a"; fi; d=$(dirname "$d"); done; echo "@@ walked"')


def udev_rule(path):
    """The one rule of an example file: [(key, attribute, operator, value)]."""
    with open(path, encoding="utf-8") as f:
        line = next(line.strip() for line in f if line.strip() and not line.startswith("#"))
    return re.findall(r'([A-Z_]+)(?:\{([^}]+)\})?\s*(==|!=|\+=|=)\s*"([^"]*)"', line)


def udev_matches(rule, chain):
    """Whether the rule matches the first device of chain (dicts of kernel, subsystem and
    attributes), as udev matches: the plain keys on the device itself, the keys ending in S
    all on one device of the walk, the device itself included."""
    own = {"KERNEL": "kernel", "SUBSYSTEM": "subsystem"}
    walked = {"KERNELS": "kernel", "SUBSYSTEMS": "subsystem"}
    parent_keys = [(k, a, v) for k, a, op, v in rule if op == "==" and (k in walked or k == "ATTRS")]
    for k, a, op, v in rule:
        if op == "==" and k in own and chain[0][own[k]] != v:
            return False
    return any(all(device.get(walked[k]) == v if k in walked else device["attrs"].get(a) == v
                   for k, a, v in parent_keys) for device in chain)


def scenario_ftdi_udev(args, guest):
    guest.run("exec /bin/sh -c '%s'" % SYSFS_WALK.replace("'", "'\\''"))
    chain = []
    while True:
        line = guest.expect("", 30)
        if line == "walked":
            break
        if line.startswith("device "):
            fields = line.split()
            chain.append({"kernel": fields[1], "subsystem": fields[2],
                          "attrs": dict(f.split("=", 1) for f in fields[3:])})
    status = guest.finish()
    print("the adapter's sysfs chain: %s" % " <- ".join("%s (%s)" % (d["kernel"], d["subsystem"]) for d in chain))
    failures = [] if status == 0 else ["the guest's walk ended with %d" % status]
    if len(chain) < 3 or (chain[0]["kernel"], chain[0]["subsystem"]) != ("ttyUSB0", "tty"):
        return failures + ["no tty device ttyUSB0 at the start of the chain: %s" % chain]
    parents = chain[1:]
    # What the attribute walk prints first as KERNELS==: for ftdi_sio, the usb-serial port.
    first = parents[0]
    print("first KERNELS== of the walk: %s (SUBSYSTEMS %s)" % (first["kernel"], first["subsystem"]))
    interface = next((d for d in parents if d["subsystem"] == "usb"), None)
    if interface is None:
        return failures + ["no USB device in the chain"]
    print("first KERNELS== whose SUBSYSTEMS is usb: %s" % interface["kernel"])
    if not re.fullmatch(r"\d+-[\d.]+:\d+\.\d+", interface["kernel"]):
        failures.append("the first USB device is %s, not a USB interface" % interface["kernel"])

    def with_kernels(rule, kernels):
        return [(k, a, op, kernels if k == "KERNELS" else v) for k, a, op, v in rule]

    by_port = udev_rule(os.path.join(RULES, "99-envoi-com48-by-port.rules"))
    if not udev_matches(with_kernels(by_port, interface["kernel"]), chain):
        failures.append("the by-port rule with KERNELS==%s does not match: %s" % (interface["kernel"], by_port))
    # The port itself, what the first KERNELS== names, is no USB device: it must not match.
    if udev_matches(with_kernels(by_port, first["kernel"]), chain):
        failures.append("the by-port rule matches with KERNELS==%s (%s)" % (first["kernel"], first["subsystem"]))
    if udev_matches(by_port, chain):
        failures.append("the by-port rule's own example KERNELS matches this adapter's socket")
    # The serial-number rule, with this adapter's values in place of the example's.
    device = next((d for d in parents if "serial" in d["attrs"]), None)
    by_serial = udev_rule(os.path.join(RULES, "99-envoi-com48-by-serial.rules"))
    if device is None:
        failures.append("no USB device with a serial number in the chain")
    else:
        own = [(k, a, op, device["attrs"].get(a, v) if k == "ATTRS" else v) for k, a, op, v in by_serial]
        print("by-serial rule with this adapter's values: %s" % ", ".join(
            "%s{%s}==%s" % (k, a, v) for k, a, op, v in own if k == "ATTRS"))
        if not udev_matches(own, chain):
            failures.append("the by-serial rule with the adapter's own values does not match: %s" % own)
    return failures


# ---------------------------------------------------------------------------------------------
# A stalled line: XOFF from the controller's side before a send.

XOFF, XON = b"\x13", b"\x11"


def uart_read(guest, byte, timeout=30):
    """Waits until the guest's UART has handed byte to its driver (an RBR read in the trace);
    the line discipline acts on it at once, well before the guest hears our next line."""
    end = time.monotonic() + timeout
    while not any(e.kind == "rbr" and e.value == byte[0] for e in guest.events()):
        if time.monotonic() > end:
            return False
        time.sleep(0.02)
    return True


def scenario_stall(args, guest):
    guest.run("exec %s stall" % args.link)
    guest.expect("open", 30)
    guest.host_send(XOFF)
    stopped = uart_read(guest, XOFF)
    guest.say("go")
    _, ms, frame, outcome = guest.expect("write ", 30).split(" ", 3)
    ms, frame = int(ms), bytes.fromhex(frame)
    during = guest.host_bytes()
    guest.host_send(XON)
    # Going again before the close: a frame that was not abandoned would come out now.
    started = uart_read(guest, XON)
    guest.say("go")
    guest.expect("closed", 20)
    status = guest.finish()
    after = guest.host_bytes()  # everything the guest sent, once it has powered off
    segments = trace.segments(guest.events())

    failures = []
    limit = 1000 + 100 * len(frame)
    print("write of %d bytes with the line stopped: %s after %d ms (time-out %d ms)" % (len(frame), outcome, ms, limit))
    if outcome != "WriteFile function failed (Error: 110)":
        failures.append("the write ended with '%s', not the time-out" % outcome)
    if ms < limit:
        failures.append("the write gave up after %d ms, before its time-out of %d ms" % (ms, limit))
    received = [e.value for s in (1, 2) for e in segments.get(s, []) if e.kind == "rbr"]
    if not stopped or XOFF[0] not in received:
        failures.append("the guest's UART never received the XOFF before the write")
    if not started:
        failures.append("the guest's UART never received the XON before the close")
    if during:
        failures.append("bytes arrived while the line was stopped: %r" % during)
    sent = trace.sent([e for s in (2, 3, 4) for e in segments.get(s, [])])
    print("after XON: %d bytes on the transmit register, %d on the host side" % (len(sent), len(after)))
    if sent or after:
        failures.append("bytes of the abandoned frame went out after XON: %r" % (after or sent))
    if status != 0:
        failures.append("the guest program ended with %d" % status)
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=("program", "table", "stall", "ftdi_program", "ftdi_table",
                                             "ftdi_unplug", "ftdi_idle", "ftdi_udev"))
    parser.add_argument("--envoi", required=True)
    parser.add_argument("--link", required=True)
    parser.add_argument("--mark", required=True)
    parser.add_argument("--out", default=None, help="where console and trace are kept")
    parser.add_argument("--cache", default=os.environ.get("ENVOI_UART_CACHE",
                                                          os.path.expanduser("~/.cache/envoi/uart")))
    args = parser.parse_args()
    # The guest sees this machine's root: the same absolute paths.
    args.envoi, args.link, args.mark = (os.path.abspath(p) for p in (args.envoi, args.link, args.mark))
    if os.geteuid() != 0:
        print("skipped: the rig runs QEMU with the host's root shared, as root only")
        return SKIP
    needed = [QEMU, QBOOT, BUSYBOX, os.path.join(args.cache, "vmlinux")] + \
             [os.path.join(args.cache, "modules", m + ".ko") for m in MODULES + USB_MODULES]
    missing = [p for p in needed if not os.path.exists(p)]
    if missing:
        print("the UART rig is not prepared (missing %s): run scripts/uart-rig" % ", ".join(missing))
        return 1

    out = os.path.join(args.out or tempfile.gettempdir(), "uart-" + args.scenario)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    guest = Guest(args.cache, out, ADAPTERS["ftdi" if args.scenario.startswith("ftdi") else "8250"])
    try:
        failures = globals()["scenario_" + args.scenario](args, guest)
    except AssertionError as e:
        failures = [str(e)]
    finally:
        guest.kill()
    print("%s: %.1f s with the boot; console and trace in %s" % (args.scenario, guest.elapsed(), out))
    for f in failures:
        print("FAIL: " + f)
    if failures:
        # The next run of the scenario starts by removing this directory: what the guest
        # said goes into the test's own log now.
        with open(guest.console_path, errors="replace") as f:
            tail = f.read().splitlines()[-40:]
        print("the guest's console, last %d lines:" % len(tail))
        for line in tail:
            print("  " + line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
