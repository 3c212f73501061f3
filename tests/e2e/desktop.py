"""A private desktop for whole-program tests: Xvfb, a session bus with the
accessibility bus on it, and the operator's hands (xdotool) and eyes (AT-SPI,
screenshots). Nothing here reaches into the program: it is driven as a person would."""

import ctypes
import json
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import private_dev


# Long enough that only a run that is really stuck ends on it, on a machine busy with
# another suite; every wait polls, so a quick condition costs no more than it takes.
STUCK = 30


def patient(atspi):
    """A reply from the program may wait on a loaded machine: each accessibility call is
    given as long as any other wait here, not libatspi's 800 ms, past which it fails."""
    atspi.set_timeout(STUCK * 1000, STUCK * 1000)


def wait_for(what, timeout=STUCK, step=0.05):
    """what()'s first true value within timeout seconds, or None."""
    end = time.monotonic() + timeout
    while True:
        value = what()
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(step)


def until(what, waited_for, timeout=STUCK):
    """what()'s first true value; an AssertionError naming what was waited for when
    none comes within timeout seconds."""
    value = wait_for(what, timeout)
    if not value:
        raise AssertionError("waited %d s for %s" % (timeout, waited_for))
    return value


def accessibility_ready(session_address):
    """Whether the session bus has the accessibility bus on it, with its registry up:
    what Qt looks for once, when the application starts. The registry is started on
    demand; asking for it here starts it."""
    from gi.repository import Gio, GLib
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    try:
        session = Gio.DBusConnection.new_for_address_sync(session_address, flags, None, None)
        try:
            # No auto-start: asking must not launch a second bus beside ours.
            address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                        GLib.VariantType("(s)"), Gio.DBusCallFlags.NO_AUTO_START, 2000,
                                        None).unpack()[0]
        finally:
            session.close_sync(None)
        if not address:
            return False
        bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        try:
            bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "StartServiceByName", GLib.Variant("(su)", ("org.a11y.atspi.Registry", 0)),
                          GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 10000, None)
            owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", GLib.Variant("(s)", ("org.a11y.atspi.Registry",)),
                                  GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE, 2000, None).unpack()[0]
        finally:
            bus.close_sync(None)
        return owned
    except GLib.Error:
        return False  # not there yet


def start_xvfb(stderr=subprocess.DEVNULL):
    """An X server of our own on the first free display (-displayfd), never a fixed number
    that another run may hold: the process and its display name. It never resets: a server
    that resets when its last client leaves (xdotool's, say) drops every connection it has
    accepted but not yet set up, and a program starting just then cannot reach the display."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                             "-noreset"], pass_fds=(write_fd,), stderr=stderr)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        xvfb.wait()
        raise AssertionError("Xvfb did not start (status %s)" % xvfb.returncode)
    return xvfb, ":" + number


class Desktop:
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="envoi-e2e-")
        self.procs = []
        self.xvfb = None
        try:
            self._start()
        except BaseException:
            self.close()  # or what was started holds CTest's output open until its time-out
            raise

    def _start(self):
        self.xvfb, self.display = start_xvfb()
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
        import gi
        gi.require_version("Atspi", "2.0")
        # A program started before the bus is up never joins it.
        until(lambda: accessibility_ready(self.env["DBUS_SESSION_BUS_ADDRESS"]),
              "the accessibility bus and its registry on the session bus")
        from gi.repository import Atspi
        self.Atspi = Atspi
        Atspi.init()
        patient(Atspi)

    def close(self):
        # Each is asked to end and given as long as any wait that only a stuck run reaches:
        # a loaded guest under emulation has taken more than 5 s to let an X server go.
        stuck = []
        for p in [*reversed(self.procs), *([self.xvfb] if self.xvfb else [])]:
            p.terminate()
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                stuck.append(p.args[0])
            if p.stdout:
                p.stdout.close()
        shutil.rmtree(self.tmp, ignore_errors=True)
        if stuck:
            raise RuntimeError(f"did not end within 30 s of SIGTERM, killed: {', '.join(stuck)}")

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
    def application(self, pid, timeout=STUCK):
        def found():
            desktop = self.Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                try:
                    if app is not None and app.get_process_id() == pid:
                        return Accessible(self.Atspi, app)
                except Exception:
                    pass
            return None

        return until(found, "process %d on the accessibility bus" % pid, timeout)


def gone(error):
    """Whether an AT-SPI call failed because its object went meanwhile: a box that closes
    while the tree is walked leaves nodes that were listed but are no more."""
    return "No such object path" in str(error)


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
        try:
            children = self.children()
        except Exception as e:
            if not gone(e):
                raise
            return
        for c in children:
            yield from c.walk()

    def find(self, role=None, name=None):
        found = []
        for n in self.walk():
            try:
                if (role is None or n.role == role) and (name is None or n.name == name):
                    found.append(n)
            except Exception as e:
                if not gone(e):
                    raise
        return found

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


def locked(path):
    """Whether some process holds a lock on the device at path. /proc/locks lists every
    lock on the machine, another suite's too (its own devpts numbers its inodes from 1 as
    well), so the file is matched by device and inode together."""
    st = os.stat(path)
    file = "%02x:%02x:%d" % (os.major(st.st_dev), os.minor(st.st_dev), st.st_ino)
    with open("/proc/locks") as f:
        for line in f:
            fields = [x for x in line.split() if x != "->"]
            if len(fields) > 5 and fields[5] == file:
                return True
    return False


class Monitor:
    """envoi-monitor on a new pseudo-terminal at /dev/COM48, read as JSON lines. Only ever
    in a private /dev (private_dev.py): the machine's /dev/COM48 may be an operator's line."""

    def __init__(self, binary, link="/dev/COM48"):
        if link.startswith("/dev/") and not private_dev.is_private():
            raise AssertionError("refusing to make %s outside a private /dev" % link)
        self.proc = subprocess.Popen([binary, "--json", "--pty", link], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        ready = self.proc.stderr.readline()  # "listening on ..." once the link is there
        if "listening on" not in ready:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("envoi-monitor did not make %s: %s" % (link, ready.strip()))
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            item = json.loads(line)
            # When this reader had the frame (time.monotonic()): never before the program
            # wrote it, however late the monitor and this thread were scheduled.
            if "raw" in item:
                item["arrived"] = time.monotonic()
            self.lines.put(item)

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
