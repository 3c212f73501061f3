"""A private desktop for whole-program tests: Xvfb, a session bus with the
accessibility bus on it, and the operator's hands (xdotool) and eyes (AT-SPI,
screenshots). Nothing here reaches into the program: it is driven as a person would."""

import ctypes
import json
import os
import queue
import signal
import subprocess
import tempfile
import threading
import time

import private_dev


def wait_for(what, timeout=10, step=0.05):
    """what()'s first true value within timeout seconds, or None."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = what()
        if value:
            return value
        time.sleep(step)
    return None

class Desktop:
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="envoi-e2e-")
        self.procs = []
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            self.display = ":" + f.readline().strip()
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb",
                        QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", XDG_RUNTIME_DIR=self.tmp)
        self.env.pop("WAYLAND_DISPLAY", None)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, text=True, env=self.env)
        self.procs.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        self.procs.append(subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                           env=self.env, stderr=subprocess.DEVNULL))
        os.environ.update({k: self.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")})
        time.sleep(0.3)
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        self.Atspi = Atspi
        Atspi.init()

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            p.wait(timeout=5)
            if p.stdout:
                p.stdout.close()
        self.xvfb.terminate()
        self.xvfb.wait(timeout=5)

    # The operator's hands.
    def xdo(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def click(self, x, y):
        """A click at a screen position."""
        self.xdo("mousemove", x, y, "click", 1)

    def type(self, text):
        self.xdo("type", "--delay", 20, text)

    def key(self, *keys):
        self.xdo("key", *keys)

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", path], check=True)
        return path

    def pixel(self, path, x, y):
        out = subprocess.run(["convert", path, "-format", "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]",
                              "-crop", "1x1+%d+%d" % (x, y), "info:"],
                             capture_output=True, text=True, check=True).stdout
        return tuple(int(v) for v in out.split(","))

    def close_window(self, window_id):
        """What a window manager does for the close box: a WM_DELETE_WINDOW message."""
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

        d = x.XOpenDisplay(self.display.encode())
        ev = Event()
        ev.client.type = 33  # ClientMessage
        ev.client.window = window_id
        ev.client.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
        ev.client.format = 32
        ev.client.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        ev.client.data[1] = 0  # CurrentTime
        x.XSendEvent(d, window_id, 0, 0, ctypes.byref(ev))
        x.XFlush(d)
        x.XCloseDisplay(d)

    def stacking(self):
        """Top-level windows from bottom to top, as the X server stacks them."""
        out = subprocess.run(["xwininfo", "-root", "-children"], env=self.env, capture_output=True,
                             text=True, check=True).stdout
        ids = []
        for line in out.splitlines():
            line = line.strip()
            if line.startswith("0x"):
                ids.append(int(line.split()[0], 16))
        return ids

    # The operator's eyes, through assistive technology.
    def application(self, pid, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            desktop = self.Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                try:
                    if app is not None and app.get_process_id() == pid:
                        return Accessible(self.Atspi, app)
                except Exception:
                    pass
            time.sleep(0.1)
        raise AssertionError("the program never appeared on the accessibility bus")


class Accessible:
    def __init__(self, atspi, node):
        self.Atspi, self.node = atspi, node

    @property
    def role(self):
        return self.node.get_role_name()

    @property
    def name(self):
        return self.node.get_name() or ""

    def children(self):
        out = []
        for i in range(self.node.get_child_count()):
            c = self.node.get_child_at_index(i)
            if c is not None:
                out.append(Accessible(self.Atspi, c))
        return out

    def walk(self):
        yield self
        for c in self.children():
            yield from c.walk()

    def find(self, role=None, name=None):
        return [n for n in self.walk() if (role is None or n.role == role) and (name is None or n.name == name)]

    def text(self):
        try:
            t = self.node.get_text_iface() or self.node
            return self.Atspi.Text.get_text(t, 0, self.Atspi.Text.get_character_count(t))
        except Exception:
            return self.name

    def states(self):
        s = self.node.get_state_set()
        return {st.value_nick for st in self.Atspi.StateType.__enum_values__.values() if s.contains(st)}

    def centre(self):
        r = self.node.get_extents(self.Atspi.CoordType.SCREEN)
        return r.x + r.width // 2, r.y + r.height // 2

    def extents(self):
        r = self.node.get_extents(self.Atspi.CoordType.SCREEN)
        return r.x, r.y, r.width, r.height


class Monitor:
    """envoi-monitor on a new pseudo-terminal at /dev/COM48, read as JSON lines. Only ever
    in a private /dev (private_dev.py): the machine's /dev/COM48 may be an operator's line."""

    def __init__(self, binary, link="/dev/COM48"):
        if link.startswith("/dev/") and not private_dev.is_private():
            raise AssertionError("refusing to make %s outside a private /dev" % link)
        self.proc = subprocess.Popen([binary, "--json", "--pty", link], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.proc.stderr.readline()  # "listening on ..." once the link is there
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))

    def next(self, timeout):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def frames(self, count, timeout):
        got, end = [], time.time() + timeout
        while len(got) < count and time.time() < end:
            item = self.next(max(0.01, end - time.time()))
            if item is not None and "raw" in item:
                got.append(item)
        return got

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(timeout=5)
        self.proc.stdout.close()
        self.proc.stderr.close()
