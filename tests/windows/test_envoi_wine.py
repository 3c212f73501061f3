"""The Windows program as an operator gets it: installed with its installer's /S into a
Wine prefix of this build's own, run on an Xvfb of its own against a pseudo-terminal
that the prefix maps as COM48, driven with XTEST, then uninstalled.

    test_envoi_wine.py INSTALLER PREFIX TEMPLATE [FIELDS_CHECK [KEYS_CHECK]]

PREFIX is made afresh as a copy of TEMPLATE, a new prefix made by wine_prefix.py.

Runs in a private /dev (tests/e2e/private_dev.py): the pty is made in a devpts of its
own, and the machine's /dev/COM48 is never looked at. Wine lists in the setup dialog
only the ports named under HKLM\\Software\\Wine\\Ports, so COM48 is entered there. COM1
is never used (Wine maps it to the console). AT-SPI cannot read a Wine window: an error
box's title and text are read as Windows hands them out, Ctrl+C in the box, through
the clipboard that Wine shares with X11. Wine's timing is indicative only: the gaps
between frames, stamped as they arrive, are printed; only their order and count, and
that the pauses are there at all, are asserted."""

import os
import pty
import queue
import select
import shutil
import subprocess
import sys
import termios
import threading
import time
import tty
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import private_dev  # noqa: E402
from desktop import start_xvfb  # noqa: E402
from desktop import wait_for  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_start import Program, run_captured, start_desktop  # noqa: E402

if __name__ == "__main__":  # imported by the installer's test for its helpers
    INSTALLER, PREFIX, TEMPLATE = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    FIELDS_CHECK = sys.argv[4] if len(sys.argv) > 4 else None
    KEYS_CHECK = sys.argv[5] if len(sys.argv) > 5 else None
    del sys.argv[1:]
    SHOTS = os.path.join(os.path.dirname(PREFIX), "screenshots")
# How long a window, a box or the port's release may take to come before the run is taken
# for stuck: on two cores beside the rest of the suite, envoi's first window has taken
# more than 30 s under Wine.
SLOW = 120
INSTALLED = r"C:\Program Files\envoi"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\envoi"
FRAMES = [":01100000FF0%d020000%02X\r\n" % (k, 0xEF - k) for k in range(8)]

# The design's geometry, in the window's own coordinates (Wine maps the client area).
OK_BUTTON, CANCEL_BUTTON = (93, 196), (181, 196)
ENVOI_BUTTON, FIELD_3, LAMP = (77, 372), (83, 128), (80, 404)


def phase(what, start):
    print("  %s: %.2f s" % (what, time.monotonic() - start), flush=True)


class Wine:
    """A prefix of this test's own, on its own X display."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d")
        for name in [k for k in self.env if k.startswith("QT_")]:
            del self.env[name]
        self.env.pop("WAYLAND_DISPLAY", None)
        self.xvfb = None
        self.desktop = None
        self.unanswered = 0

    def run(self, *args, check=True, timeout=60):
        return run_captured(["wine", *args], self.env, timeout, check)

    def server(self, *args):
        subprocess.run(["wineserver", *args], env=self.env, check=False, timeout=60)

    def serve(self):
        """A server kept up until it is stopped, with Wine's services started by a program
        whose output nobody reads, and the desktop ready once the display is up. Started by
        a program whose output is read, the services hold it until they go with the server,
        some 2 s for each reg query or winepath; and a server that goes with its last
        program makes the next one start them again."""
        quiet = dict(env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     timeout=60)
        # Its output closed: it would dump its objects there when it is stopped.
        subprocess.run(["wineserver", "-p"], **quiet)
        subprocess.run(["wine", "cmd", "/c", "exit"], **quiet)
        # The desktop that every window of this server goes to (wine_start.py); Wine's own
        # wait for it is 10 s.
        if self.xvfb:
            start = time.monotonic()
            self.desktop = start_desktop(self.env, SLOW)
            phase("Wine's desktop ready", start)

    def restart(self):
        """Settings under HKLM\\Software\\Wine\\Ports are read when the server starts."""
        self.server("-k")
        self.server("-w")
        self.end_desktop()

    def end_desktop(self):
        if self.desktop:
            self.desktop.end()
            self.desktop = None

    def start(self, *args, **how):
        """A program in the background, what Wine says kept (wine_start.Program)."""
        return Program(args, self.env, **how)

    def seen(self, program, shot):
        """What the program said and what was on the screen, for a failure's message; the
        screen saved as shot."""
        os.makedirs(os.path.dirname(shot), exist_ok=True)
        subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", "root", shot], check=False)
        shown = [(self.xdo("getwindowname", w[0], check=False).strip(),) + w[3:] for w in self.windows(".*")]
        return "%s; visible windows %r; the screen in %s" % (program.said(), shown, shot)

    def make(self, template=None):
        """A new prefix; or a copy of one made so (template), a second where wineboot takes ten."""
        shutil.rmtree(self.prefix, ignore_errors=True)
        if template:
            if not os.path.isfile(os.path.join(template, "system.reg")):
                raise RuntimeError("no Wine prefix in %s (made by wine_prefix.py)" % template)
            subprocess.run(["cp", "-a", template, self.prefix], check=True, timeout=120)
            return
        env = dict(self.env, WINEDEBUG="-all,err+all")
        env.pop("DISPLAY", None)
        boot = run_captured(["wineboot", "-i"], env, 120)
        if boot.returncode != 0:
            raise RuntimeError("wineboot -i: exit %d; Wine said %r" % (boot.returncode, boot.stderr[-3000:]))
        self.server("-w")
        # A new prefix has no fonts: Qt's fields would draw no text.
        fonts = os.path.join(self.prefix, "drive_c", "windows", "Fonts")
        for name in os.listdir("/usr/share/wine/fonts"):
            if name.endswith(".ttf"):
                shutil.copy(os.path.join("/usr/share/wine/fonts", name), fonts)

    def start_display(self):
        self.xvfb, self.env["DISPLAY"] = start_xvfb()

    def stop(self):
        self.server("-k")
        self.end_desktop()
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait(timeout=10)

    def unix(self, windows_path):
        return run_captured(["winepath", "-u", windows_path], self.env, 60, check=True).stdout.strip()

    def reg_query(self, key):
        result = self.run("reg", "query", key, check=False)
        return result.returncode == 0, result.stdout.replace("\r", "")

    # The operator's hands and eyes.
    def xdo(self, *args, check=True):
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True, text=True,
                              check=check).stdout

    def windows(self, name):
        """Visible top-level windows with that title: (id, x, y, width, height)."""
        found = []
        ids = self.xdo("search", "--onlyvisible", "--name", "^%s$" % name, check=False).split()
        for wid in ids:
            geometry = {}
            for line in self.xdo("getwindowgeometry", "--shell", wid, check=False).splitlines():
                key, _, value = line.partition("=")
                geometry[key] = int(value) if value.lstrip("-").isdigit() else value
            if geometry:
                found.append((int(wid), geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"]))
        return found

    def stacking(self):
        """Top-level windows, the topmost first."""
        out = subprocess.run(["xwininfo", "-root", "-children"], env=self.env, capture_output=True, text=True,
                             check=True).stdout
        return [int(line.split()[0], 16) for line in map(str.strip, out.splitlines()) if line.startswith("0x")]

    def click(self, window, point):
        self.xdo("mousemove", window[1] + point[0], window[2] + point[1], "click", 1)

    def pixel(self, x, y):
        out = subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", "root", "-crop",
                              "1x1+%d+%d" % (x, y), "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        return tuple(out[:3])

    def screenshot(self, name):
        os.makedirs(SHOTS, exist_ok=True)
        path = os.path.join(SHOTS, name)
        subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", "root", path], check=True)
        return path

    def clipboard(self):
        """The clipboard's text; "" when there is none, and when the owner leaves the request
        unanswered: Wine's owner, asked while a copy is taking the selection, was seen to never
        answer (about one request in 300 at load 40; the next request was answered). The
        unanswered ones are counted in self.unanswered."""
        try:
            result = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"], env=self.env,
                                    capture_output=True, timeout=5)
        except subprocess.TimeoutExpired:
            self.unanswered += 1
            return ""
        return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else ""

    def close_box(self, window_id):
        """What a window manager does for the close box: WM_DELETE_WINDOW, which Wine
        turns into the close of the system menu."""
        from desktop import Desktop
        stand_in = Desktop.__new__(Desktop)
        stand_in.display = self.env["DISPLAY"]
        Desktop.close_window(stand_in, window_id)


class LentPort:
    """A pty whose slave the prefix names COM48; the test reads the master. A reader of
    its own stamps each chunk as it arrives, whatever the test is doing meanwhile (an
    xdotool click holds the test's thread for some 100 ms)."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        for fd in (self.master, self.slave):
            tty.setraw(fd, termios.TCSANOW)
        self.path = os.ttyname(self.slave)
        os.set_blocking(self.master, False)
        self.arrived = queue.Queue()  # (bytes, time.monotonic() when read)
        self.buffer, self.lines = b"", []
        self.stopping = threading.Event()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        while not self.stopping.is_set():
            try:
                if not select.select([self.master], [], [], 0.1)[0]:
                    continue
                chunk = os.read(self.master, 4096)
            except BlockingIOError:
                continue
            except OSError:
                return
            if not chunk:
                return
            self.arrived.put((chunk, time.monotonic()))

    def stop(self):
        self.stopping.set()
        self.reader.join(timeout=5)

    def take(self, timeout):
        """One chunk from the reader into whole lines, each stamped with the time of the
        chunk that ended it; False when none came in time."""
        try:
            chunk, when = self.arrived.get(timeout=timeout)
        except queue.Empty:
            return False
        self.buffer += chunk
        while b"\r\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\r\n", 1)
            self.lines.append((line.decode("ascii", "replace") + "\r\n", when))
        return True

    def pending(self):
        """What arrived and was not taken yet, complete lines or not."""
        while self.take(timeout=0):
            pass
        data = "".join(line for line, _ in self.lines).encode("ascii", "replace") + self.buffer
        self.lines, self.buffer = [], b""
        return data

    def frames(self, count, timeout):
        """Up to count CR LF lines, each with the time it arrived."""
        end = time.monotonic() + timeout
        while len(self.lines) < count and self.take(timeout=max(0.0, end - time.monotonic())):
            pass
        got, self.lines = self.lines[:count], self.lines[count:]
        return got

    @staticmethod
    def describe(pids):
        names = []
        for pid in pids:
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    names.append("%d %s" % (pid, f.read().replace(b"\0", b" ").decode(errors="replace").strip()))
            except OSError:
                names.append(str(pid))
        return ", ".join(names)

    def holders(self):
        """Processes other than this one that have the slave open."""
        return private_dev.holders(self.slave)


wine = None
port = None


def setUpModule():
    global wine, port
    private_dev.ensure("the Windows whole-program test")
    wine = Wine(PREFIX)
    start = time.monotonic()
    wine.make(TEMPLATE)
    phase("the prefix copied", start)
    port = LentPort()
    wine.run("reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM48", "/d", port.path, "/f")
    wine.restart()
    wine.start_display()
    wine.serve()


def tearDownModule():
    if wine:
        wine.stop()
    if port:
        port.stop()


def box_text(clip):
    """Title and text of a message box as Windows copies it: dashed lines between."""
    parts = [p.strip() for p in clip.replace("\r", "").split("---------------------------")]
    parts = [p for p in parts if p]
    return (parts[0], parts[1]) if len(parts) >= 2 else (None, clip)


class Operator(unittest.TestCase):
    def start_envoi(self):
        self.program = wine.start(INSTALLED + r"\envoi.exe")
        self.addCleanup(self.program.end)

    def main_and_setup(self):
        def both():
            main = [w for w in wine.windows("envoi") if w[3:] == (178, 474)]
            setup = wine.windows("Setup")
            return (main[0], setup[0]) if main and setup else None
        found = wait_for(both, timeout=SLOW)
        if found is None:
            self.fail("the main window and the setup dialog never showed; %s"
                      % wine.seen(self.program, os.path.join(SHOTS, "%s.png" % self.id())))
        return found

    def error_box(self, main):
        """The title and text of the error box in front of the main window."""
        box = wait_for(lambda: [w for w in wine.windows("envoi") if w[0] != main[0]], timeout=SLOW)
        self.assertTrue(box, "no error box")
        wine.xdo("mousemove", box[0][1] + box[0][3] // 2, box[0][2] + 8)  # nowhere on a button
        unanswered = wine.unanswered
        clip = wait_for(lambda: (wine.xdo("key", "ctrl+c"), wine.clipboard())[1], timeout=30, step=0.3)
        self.assertTrue(clip, "the error box gave nothing to the clipboard in 30 s of Ctrl+C (%d requests for its"
                        " text never answered)" % (wine.unanswered - unanswered))
        return box[0], box_text(clip)

    def wait_gone(self, window):
        self.assertTrue(wait_for(lambda: all(w[0] != window[0] for w in wine.windows(".*")), timeout=SLOW),
                        "window %x stayed" % window[0])

    def test_1_installed_with_its_installer(self):
        start = time.monotonic()
        result = wine.run(INSTALLER, "/S", timeout=120)
        self.assertEqual(result.returncode, 0)
        phase("installer /S", start)
        folder = wine.unix(INSTALLED)
        for name in ("envoi.exe", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "platforms/qwindows.dll",
                     "styles/qwindowsvistastyle.dll", "libstdc++-6.dll", "libgcc_s_seh-1.dll",
                     "libwinpthread-1.dll", "uninstall.exe", "licenses/Qt-LGPL-3.txt"):
            self.assertTrue(os.path.isfile(os.path.join(folder, name)), name)
        menu = wine.unix(r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\envoi.lnk")
        self.assertTrue(os.path.isfile(menu), "no Start-menu entry")
        found, text = wine.reg_query(UNINSTALL_KEY)
        self.assertTrue(found, "no Add/Remove Programs entry")
        for value in ("DisplayName    REG_SZ    envoi", "DisplayVersion    REG_SZ    ",
                      "Publisher    REG_SZ    envoi developers", "UninstallString    REG_SZ    ",
                      "QuietUninstallString    REG_SZ    "):
            self.assertIn(value, text)
        # Programs built with the program's own code, run beside its DLLs.
        env = dict(wine.env, WINEPATH=INSTALLED, WINEQT_PLUGIN_PATH=INSTALLED)
        if FIELDS_CHECK:
            # The fields' font as Qt resolves it on Windows, measured there.
            check = run_captured(["wine", FIELDS_CHECK], env, 60)
            print(check.stdout.replace("\r", ""), end="", flush=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        if KEYS_CHECK:
            # AltGr into a field on a French keyboard: Wine's keyboard functions follow the X
            # server's map, read by each program as it starts.
            keymap = lambda layout: subprocess.run(["setxkbmap", "-display", wine.env["DISPLAY"], "-layout", layout,
                                                    "-option", ""], check=True)
            keymap("fr")
            try:
                check = run_captured(["wine", KEYS_CHECK], dict(env, WINEDEBUG="-all,err+all"), SLOW)
            finally:
                keymap("us")
            print(check.stdout.replace("\r", ""), end="", flush=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr[-2000:])

    def test_2_sends_the_eight_frames_and_stops_at_a_bad_text(self):
        start = time.monotonic()
        self.start_envoi()
        main, setup = self.main_and_setup()
        phase("start to main window and setup dialog mapped", start)
        wine.screenshot("start.png")
        self.assertEqual(main[3:], (178, 474))
        self.assertEqual(setup[3:], (231, 216))
        stack = wine.stacking()
        self.assertLess(stack.index(setup[0]), stack.index(main[0]), "the setup dialog is behind the window")
        time.sleep(0.5)
        self.assertEqual(port.pending(), b"", "bytes on the line before any Envoi")

        # OK with the start settings: the list holds COM48, as on a PC.
        start = time.monotonic()
        wine.click(setup, OK_BUTTON)
        self.assertTrue(wait_for(port.holders, timeout=SLOW, step=0.01), "the program does not hold the port it opened")
        # Most of it is Wine's: hiding a window, it waits 2 s for a window manager to
        # withdraw it, and this X server has none.
        phase("OK to the port held", start)
        self.wait_gone(setup)
        time.sleep(0.5)
        self.assertEqual(port.pending(), b"", "opening the port sent something")
        self.assertTrue(port.holders(), "the program let the port go")
        # Wine repaints the window once the dialog is gone, in its own time.
        lamp = lambda: wine.pixel(main[1] + LAMP[0], main[2] + LAMP[1])
        self.assertTrue(wait_for(lambda: lamp() == (0, 255, 0), timeout=30), "the lamp shows %s, not green" % (lamp(),))

        # The pointer first, so that the click's own command is what is timed.
        wine.xdo("mousemove", main[1] + ENVOI_BUTTON[0], main[2] + ENVOI_BUTTON[1])
        clicked = time.monotonic()
        wine.xdo("click", 1)
        click_returned = time.monotonic()
        got = port.frames(1, timeout=10)
        lamp_sending = wine.pixel(main[1] + LAMP[0], main[2] + LAMP[1])
        got += port.frames(7, timeout=20)
        # Wine does not put the lamp's forced repaint on the screen while the sequence
        # holds the thread: printed, not asserted.
        print("  lamp while sending, as Wine shows it: %s" % (lamp_sending,), flush=True)
        self.assertEqual([line for line, _ in got], FRAMES)
        gaps = [round((b - a) * 1000, 1) for (_, a), (_, b) in zip(got, got[1:])]
        print("  gaps between the eight frames as they arrive (ms, Wine's timing): %s; click to frame 1: %.1f ms"
              " (xdotool's click returned after %.1f ms)"
              % (gaps, (got[0][1] - clicked) * 1000, (click_returned - clicked) * 1000), flush=True)
        self.assertTrue(all(g > 0 for g in gaps), gaps)
        # Seven pauses of 200 ms each: even with a stamp taken late, far more than nothing.
        self.assertGreater(sum(gaps), 1000, "the pauses between the frames are missing: %s" % gaps)

        # A bad text in S_3: two frames, then the error box.
        wine.click(main, FIELD_3)
        wine.xdo("key", "ctrl+a")
        wine.xdo("type", "--delay", "30", "12 ")
        wine.click(main, ENVOI_BUTTON)
        got = port.frames(2, timeout=10)
        self.assertEqual([line for line, _ in got], FRAMES[:2])
        box, (title, text) = self.error_box(main)
        wine.screenshot("after-error.png")
        print("  error box: %r / %r" % (title, text), flush=True)
        self.assertEqual(title, "envoi")
        self.assertEqual(text, "'12 ' n'est pas une valeur entière correcte.")
        self.assertEqual(port.frames(1, timeout=1.5), [], "a frame went out after the bad field")
        wine.xdo("key", "Return")
        self.wait_gone(box)

        # The close box ends the program with status 0 and lets the port go.
        start = time.monotonic()
        wine.close_box(main[0])
        self.assertEqual(self.program.wait(timeout=30), 0)
        phase("close box to exit (Wine's 2 s wait for a window manager included)", start)
        held = wait_for(lambda: not port.holders(), timeout=SLOW)
        self.assertTrue(held, "the port is still held by %s" % port.describe(port.holders()))

    def test_3_an_absent_com48_is_error_2(self):
        wine.run("reg", "delete", r"HKLM\Software\Wine\Ports", "/v", "COM48", "/f")
        link = os.path.join(PREFIX, "dosdevices", "com48")
        if os.path.lexists(link):
            os.unlink(link)
        wine.restart()
        wine.serve()
        self.start_envoi()
        main, setup = self.main_and_setup()
        # No COM48 in the list: Cancel keeps the start settings, so COM48 is opened.
        wine.click(setup, CANCEL_BUTTON)
        box, (title, text) = self.error_box(main)
        print("  error box: %r / %r" % (title, text), flush=True)
        self.assertEqual(title, "envoi")
        self.assertEqual(text, "Unable to open com port (Error: 2)")
        wine.xdo("key", "Return")
        self.wait_gone(box)
        wine.close_box(main[0])
        self.assertEqual(self.program.wait(timeout=30), 0)

    def test_4_the_uninstaller_leaves_nothing_behind(self):
        start = time.monotonic()
        folder = wine.unix(INSTALLED)
        self.assertEqual(wine.run(INSTALLED + r"\uninstall.exe", "/S").returncode, 0)
        # It runs on from a copy of itself in %TEMP%, which Windows removes at the next boot.
        self.assertTrue(wait_for(lambda: not os.path.exists(folder), timeout=SLOW), "the program's folder stayed")
        wine.run("wineboot", "-r")
        wine.restart()
        wine.serve()
        phase("uninstaller /S and a restart", start)
        drive = os.path.join(PREFIX, "drive_c")
        left = [os.path.join(d, n) for d, dirs, files in os.walk(drive) for n in dirs + files
                if "envoi" in n.lower() or n.lower() == "un.exe"]
        self.assertEqual(left, [])
        found, _ = wine.reg_query(UNINSTALL_KEY)
        self.assertFalse(found, "the Add/Remove Programs entry stayed")
        for hive in ("system.reg", "user.reg", "userdef.reg"):
            with open(os.path.join(PREFIX, hive), encoding="utf-8", errors="replace") as f:
                lines = [line.strip() for line in f if "envoi" in line.lower()]
            self.assertEqual(lines, [], hive)


if __name__ == "__main__":
    unittest.main(verbosity=2)
