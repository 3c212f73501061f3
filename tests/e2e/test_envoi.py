"""The real envoi under Xvfb, driven with keys and clicks, with envoi-monitor as the controller."""

import argparse
import fcntl
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import private_dev  # noqa: E402
from desktop import STUCK, Desktop, Monitor, locked, start_xvfb, until  # noqa: E402

ARGS = None
DESKTOP = None
RED, GREEN = (255, 0, 0), (0, 255, 0)
# The pauses the program keeps: after each of the first seven frames, and after the eighth.
PAUSE, LAST_PAUSE = 0.2, 1.0
PORT = "/dev/COM48"
TIOCGEXCL = 0x80045440


def signal_mask(pid, field):
    """The signals in one of a process's masks (SigIgn, SigCgt)."""
    with open("/proc/%d/status" % pid) as f:
        mask = int(next(line for line in f if line.startswith(field + ":")).split()[1], 16)
    return {s for s in signal.Signals if mask >> (s - 1) & 1}


def setUpModule():
    global DESKTOP
    DESKTOP = Desktop()


def tearDownModule():
    DESKTOP.close()


class Operator(unittest.TestCase):
    def setUp(self):
        self.d = DESKTOP
        self.monitor = None
        self.envoi = None
        self.lamp = None

    def tearDown(self):
        self.stop_all()

    def stop_all(self):
        """Ends what a test (or a subtest before the next) left running."""
        if self.envoi and self.envoi.poll() is None:
            self.envoi.kill()
            self.envoi.wait()
        if self.monitor:
            self.monitor.stop()
        self.envoi = self.monitor = self.lamp = None

    def start(self, strace_log=None, stderr=subprocess.DEVNULL, ignored=()):
        """Starts envoi; `ignored`: signals it starts with ignored, as nohup leaves SIGHUP."""
        cmd, env = [ARGS.envoi], self.d.env
        if strace_log:
            cmd = ["strace", "-f", "-v", "-e", "trace=ioctl", "-o", strace_log] + cmd
            # LeakSanitizer cannot work under ptrace; the other runs keep it.
            env = dict(env, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        # As a desktop starts a program, whatever the suite's own shell left ignored.
        names = ",".join(s.name[3:] for s in ignored)
        cmd = ["env", "--default-signal=HUP,INT,TERM"] + (["--ignore-signal=" + names] if names else []) + cmd
        self.envoi = subprocess.Popen(cmd, env=env, stderr=stderr)
        # Under strace the pid is strace's; the program is its only child.
        pid = self.envoi.pid
        if strace_log:
            children = lambda: subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
            pid = int(until(lambda: (children() or [None])[0], "the program under strace"))
        self.app = self.d.application(pid)
        self.setup = until(lambda: next(iter(self.app.find("dialog", "Setup")), None), "the Setup dialog")
        return self.app

    def fate(self):
        """What became of the program, in words."""
        status = self.envoi.poll()
        if status is None:
            return "the program still runs"
        if status < 0:
            return "the program was killed by " + signal.Signals(-status).name
        return "the program ended with status %d" % status

    def setup_closed(self):
        until(lambda: not self.app.find("dialog", "Setup"), "the Setup dialog to close")

    def port_opened(self):
        """Once the setup is closed, the open that follows has taken the port's lock, or
        failed with its error box."""
        self.setup_closed()
        until(lambda: locked(PORT) or self.app.find("alert"), "the program to open " + PORT)
        self.assertFalse(self.app.find("alert"), "the start port did not open")

    def sending(self):
        """Waits for the first frame of a sequence: the program is inside it from then on."""
        first = self.monitor.frames(1, STUCK)  # the line settings come before it
        self.assertTrue(first, "waited %d s for the first frame" % STUCK)
        return first[0]

    def nothing_more(self):
        """Once the sequence has ended (its box is up), nothing is left to come: what it
        wrote has reached the monitor well within half a second."""
        extra = self.monitor.next(0.5)
        self.assertIsNone(extra, "a frame after the sequence had stopped")

    def lamp_becomes(self, colour, name):
        until(lambda: self.lamp_colour(name) == colour, "the lamp to turn %s (%s)" % (colour, name))

    def field(self, n):
        return self.app.find("text", str(n))[0]

    def type_into(self, n, text):
        self.d.click(*self.field(n).centre())
        self.d.key("ctrl+a")
        self.d.type(text)

    def press_envoi(self):
        """Clicks Envoi; returns a time (time.monotonic()) from before the click."""
        centre = self.app.find("push button", "Envoi")[0].centre()
        self.lamp_centre()
        pressed = time.monotonic()
        self.d.click(*centre)
        return pressed

    def assert_paced(self, frames, pressed):
        """Each frame arrived no sooner than the pauses before it allow, counted from before
        the click that started them: a reader that was late for one frame and on time for
        the next cannot make a pause look short, as a gap between two stamps would (a loaded
        machine has shown one 10 ms short). Sequences follow one another without a press
        between them."""
        earliest = pressed
        for k, f in enumerate(frames):
            self.assertGreaterEqual(f["arrived"], earliest, "frame %d (index %d) came too soon" % (k, f["index"]))
            earliest += LAST_PAUSE if f["index"] == 7 else PAUSE

    def lamp_centre(self):
        """Where the lamp is, found once: the red seen during a sending is then a
        screenshot alone, well within the 2.4 s the lamp stays red after the first frame."""
        if self.lamp is None:
            self.lamp = [n for n in self.app.find("filler") if n.extents()[2:] == (33, 25)][0].centre()
        return self.lamp

    def lamp_colour(self, name):
        centre = self.lamp_centre()
        return self.d.pixel(self.d.screenshot(os.path.join(ARGS.out, name)), *centre)

    def error_box(self):
        return until(lambda: next(iter(self.app.find("alert")), None), "the error box")

    def box_dismissed(self):
        until(lambda: not self.app.find("alert"), "the error box to go")

    def main_window_id(self):
        """The X window that shows the main window: the one where assistive technology sees it."""
        return self.window_id(self.app.find("filler")[0], "the main window")

    def window_id(self, node, name):
        x, y, w, h = node.extents()
        pid = self.app.node.get_process_id()
        for wid in self.d.xdo("search", "--onlyvisible", "--pid", pid, "").split():
            geometry = self.d.xdo("getwindowgeometry", wid)
            if "Position: %d,%d" % (x, y) in geometry and "Geometry: %dx%d" % (w, h) in geometry:
                return int(wid)
        raise AssertionError("no X window for %s at %d,%d, %dx%d" % (name, x, y, w, h))

    def crop(self, shot, node, name):
        x, y, w, h = node.extents()
        subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                        os.path.join(ARGS.out, name)], check=True)

    def test_start_send_and_close_as_an_operator_does(self):
        self.monitor = Monitor(ARGS.monitor, PORT)
        log = os.path.join(ARGS.out, "strace.log")
        self.start(strace_log=log)

        # The setup dialog stands in front of the main window (xwininfo lists the top first).
        setup_id = int(self.d.xdo("search", "--name", "^Setup$").split()[0])
        stack = self.d.stacking()
        main_id = self.main_window_id()
        self.assertLess(stack.index(setup_id), stack.index(main_id))
        shot = self.d.screenshot(os.path.join(ARGS.out, "start.png"))
        self.crop(shot, self.setup, "setup-dialog.png")

        self.d.key("Escape")  # keeps the start settings
        self.port_opened()
        shot = self.d.screenshot(os.path.join(ARGS.out, "idle.png"))
        self.crop(shot, self.app.find("filler")[0], "main-window.png")

        self.type_into(8, "1000")
        pressed = self.press_envoi()
        frames = [self.sending()]
        # Red from before the first frame until a second after the last (2.4 s in all).
        self.assertEqual(self.lamp_colour("sending.png"), RED)
        frames += self.monitor.frames(7, timeout=STUCK)
        self.assertEqual(len(frames), 8)
        self.assertEqual([f["index"] for f in frames], list(range(8)))
        self.assertTrue(all(f["ok"] for f in frames), frames)
        self.assertEqual(frames[7]["raw"], ":01100000FF070203E8FD\r\n")
        self.assertEqual([f["value"] for f in frames], [0] * 7 + [1000])
        self.assert_paced(frames, pressed)
        self.lamp_becomes(GREEN, "after.png")  # after the 1000 ms pause that follows the eighth

        # What the program asked of the driver: 115200 7E1, no flow control, DTR and RTS low.
        with open(log) as f:
            calls = f.read()
        sets = re.findall(r"ioctl\(\d+, TCSETS2?, \{(.*?)\}\) = 0", calls)
        self.assertTrue(sets, "no line settings applied")
        cflag = re.search(r"c_cflag=([A-Z0-9|]+)", sets[-1]).group(1).split("|")
        iflag = re.search(r"c_iflag=([A-Z0-9|]*)", sets[-1]).group(1).split("|")
        for flag in ("B115200", "CS7", "PARENB", "CREAD", "CLOCAL"):
            self.assertIn(flag, cflag)
        for flag in ("PARODD", "CMSPAR", "CSTOPB", "CRTSCTS"):
            self.assertNotIn(flag, cflag)
        for flag in ("IXON", "IXOFF"):
            self.assertNotIn(flag, iflag)
        lowered = [m.start() for m in re.finditer(r"TIOCMBIC, \[TIOCM_DTR\|TIOCM_RTS\]", calls)]
        applied = calls.index("TCSETS2")
        self.assertTrue(any(p < applied for p in lowered) and any(p > applied for p in lowered), "DTR/RTS not lowered")

        # The close box, as a window manager sends it: the program ends, the line hangs up.
        self.d.close_window(main_id)
        self.assertEqual(self.envoi.wait(timeout=STUCK), 0)
        event = self.monitor.next(timeout=STUCK)
        self.assertEqual(event, {"event": "hang-up"})

    def test_a_bad_text_stops_the_sending_and_can_be_mended(self):
        self.monitor = Monitor(ARGS.monitor, PORT)
        self.start()
        self.d.click(*self.setup.find("push button", "Cancel")[0].centre())
        self.port_opened()

        self.type_into(3, "12a")
        pressed = self.press_envoi()
        box = self.error_box()
        self.assertEqual(box.name, "envoi")
        self.assertIn("'12a' n'est pas une valeur entière correcte.", [n.name for n in box.find("label")])
        frames = self.monitor.frames(2, timeout=STUCK)
        self.assertEqual([f["index"] for f in frames], [0, 1])
        self.nothing_more()
        self.assert_paced(frames, pressed)
        self.d.key("Return")  # OK
        self.box_dismissed()

        # Idle again: every field can be edited, the lamp is green.
        for n in range(1, 9):
            self.assertTrue({"enabled", "editable"} <= self.field(n).states(), n)
        self.assertEqual(self.lamp_colour("after-error.png"), GREEN)

        # Mended, and a second press made during the sending sends all eight again afterwards.
        self.type_into(3, "$1F")
        pressed = self.press_envoi()
        frames = [self.sending()]
        self.press_envoi()  # while the first sequence runs
        frames += self.monitor.frames(15, timeout=STUCK)
        self.assertEqual([f["index"] for f in frames], list(range(8)) * 2)
        self.assertEqual(frames[2]["value"], 31)
        self.assertEqual(frames[10]["value"], 31)
        self.assert_paced(frames, pressed)
        self.d.close_window(self.main_window_id())
        self.assertEqual(self.envoi.wait(timeout=STUCK), 0)

    def test_without_a_device_the_errors_say_so(self):
        self.assertFalse(os.path.lexists(PORT), "a private /dev starts without " + PORT)
        self.start()
        self.d.key("Escape")
        box = self.error_box()
        self.assertIn("Unable to open com port (Error: 2)", [n.name for n in box.find("label")])
        self.d.key("Return")
        self.box_dismissed()

        self.press_envoi()
        box = self.error_box()
        self.assertIn("Port Not Open.", [n.name for n in box.find("label")])
        self.d.key("Return")
        self.box_dismissed()
        for n in range(1, 9):
            self.assertIn("enabled", self.field(n).states())
        self.d.close_window(self.main_window_id())
        self.assertEqual(self.envoi.wait(timeout=STUCK), 0)

    def test_a_close_request_to_the_error_box_closes_the_box_only(self):
        self.start()
        self.d.key("Escape")
        box = self.error_box()  # no /dev/COM48 here: the open fails
        main_id = self.main_window_id()
        self.d.close_window(self.window_id(box, "the error box"))
        self.box_dismissed()
        # A close of the main window would have been queued as the box went, before the
        # click that follows: the box that click brings shows the program carried on.
        try:
            self.press_envoi()
            until(lambda: self.envoi.poll() is not None or self.app.find("alert"), "the error box, or the end")
        except Exception as error:  # gone from the accessibility bus, if it ended
            try:
                self.envoi.wait(timeout=5)
            except subprocess.TimeoutExpired:
                raise error from None
        self.assertIsNone(self.envoi.poll(), "after the box's close request, " + self.fate())
        self.assertEqual(self.main_window_id(), main_id)
        self.assertIn("Port Not Open.", [n.name for n in self.error_box().find("label")])
        self.d.key("Return")
        self.box_dismissed()
        self.d.close_window(main_id)
        self.assertEqual(self.envoi.wait(timeout=STUCK), 0)

    def test_ok_with_the_start_settings_keeps_com48_and_sends_there(self):
        self.monitor = Monitor(ARGS.monitor, PORT)
        self.start()
        port = self.setup.find("combo box")[0]
        # The monitor's COM48 is no sysfs serial port, yet the list holds it, selected.
        self.assertIn("COM48", [port.name, port.text()] + [n.name for n in port.find("list item")
                                                          if "selected" in n.states()])
        self.d.key("Return")  # OK, the default button
        self.port_opened()
        self.press_envoi()
        frames = self.monitor.frames(8, timeout=STUCK)
        self.assertEqual([f["index"] for f in frames], list(range(8)))
        self.d.close_window(self.main_window_id())
        self.assertEqual(self.envoi.wait(timeout=STUCK), 0)

    def test_a_close_during_a_failing_send_ends_the_program_after_ok(self):
        self.monitor = Monitor(ARGS.monitor, PORT)
        self.start()
        self.d.key("Escape")
        self.port_opened()
        self.type_into(3, "bad")
        main_id = self.main_window_id()
        self.press_envoi()
        self.sending()
        self.d.close_window(main_id)  # while frames 1 and 2 go out
        self.error_box()
        self.assertEqual([f["index"] for f in self.monitor.frames(1, timeout=STUCK)], [1])  # frame 1 was read above
        self.nothing_more()
        self.assertIsNone(self.envoi.poll(), "ended before the operator read the box")
        self.d.key("Return")
        self.assertEqual(self.envoi.wait(timeout=STUCK), 0)
        self.assertEqual(self.monitor.next(timeout=STUCK), {"event": "hang-up"})

    def test_a_termination_signal_ends_like_a_close_after_the_sequence(self):
        # SIGTERM from a session's end or kill, SIGHUP from a terminal that goes, SIGINT from Ctrl+C.
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                self.stop_all()
                self.monitor = Monitor(ARGS.monitor, PORT)
                self.start()
                self.d.key("Escape")
                self.port_opened()
                self.press_envoi()
                self.sending()
                self.envoi.send_signal(sig)  # mid-send: the sequence finishes first
                frames = self.monitor.frames(7, timeout=STUCK)
                self.assertEqual(len(frames), 7, "%d of the 7 frames after %s; %s" % (len(frames), sig.name, self.fate()))
                self.envoi.wait(timeout=STUCK)
                self.assertEqual(self.envoi.returncode, 0, self.fate())
                self.assertEqual(self.monitor.next(timeout=STUCK), {"event": "hang-up"})
                # Released: no lock left, and the line is no longer exclusive.
                self.assertFalse(locked(PORT), "the port's lock outlived the program")
                fd = os.open(PORT, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                try:
                    exclusive = fcntl.ioctl(fd, TIOCGEXCL, b"\0\0\0\0")
                    self.assertEqual(int.from_bytes(exclusive, sys.byteorder), 0)
                finally:
                    os.close(fd)

    def test_a_signal_ignored_at_start_stays_ignored(self):
        # nohup leaves SIGHUP ignored so that the program outlives its terminal; a shell
        # script's background job starts with SIGINT ignored.
        for sig in (signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                self.stop_all()
                self.start(ignored=(sig,))  # up to its Setup dialog: its handlers are in place
                ignoring = signal_mask(self.envoi.pid, "SigIgn")
                self.assertIn(sig, ignoring, "%s caught (ignored: %s)" % (sig.name, sorted(s.name for s in ignoring)))
                # The kernel drops a signal that is ignored as it is sent: no wait needed.
                self.envoi.send_signal(sig)
                self.assertIsNone(self.envoi.poll(), "ended by %s, which it was started ignoring" % sig.name)
                # The other two still end it as a close does.
                caught = signal_mask(self.envoi.pid, "SigCgt")
                self.assertLessEqual({signal.SIGTERM, signal.SIGHUP, signal.SIGINT} - {sig}, caught,
                                     "caught: %s" % sorted(s.name for s in caught))
                self.envoi.send_signal(signal.SIGTERM)
                self.assertEqual(self.envoi.wait(timeout=STUCK), 0)

    def test_sigterm_after_the_line_hung_up_waits_for_nobody(self):
        self.monitor = Monitor(ARGS.monitor, PORT)
        errors = os.path.join(self.d.tmp, "sigterm-stderr.txt")
        with open(errors, "w") as out:
            self.start(stderr=out)
        self.d.key("Escape")
        self.port_opened()
        self.monitor.stop()  # the far end hangs up
        self.monitor = None
        self.envoi.send_signal(signal.SIGTERM)
        # A box would hold it until someone pressed OK.
        self.assertEqual(self.envoi.wait(timeout=STUCK), 0)
        with open(errors) as f:
            lines = [line for line in f.read().splitlines() if line.startswith("envoi:")]
        # A line that hung up has nothing left to abandon: closing it is no error.
        self.assertEqual(lines, [])

    def test_a_start_that_fails_says_why_in_one_line_and_status_1(self):
        # A library of the X11 plugin's that cannot be loaded: the plugin is found, and fails.
        broken = os.path.join(self.d.tmp, "broken-qt")
        os.makedirs(broken, exist_ok=True)
        open(os.path.join(broken, "libQt6XcbQpa.so.6"), "w").close()
        working = self.d.display
        plugin_failed = "envoi: Qt's platform plugin failed: "
        rows = [
            # case, the environment beside the rest (no display, no platform named), the line (... for
            # the part of Qt's words that may come first)
            ("no display named", {}, "envoi: needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set"),
            ("X11 asked for, no display named", {"QT_QPA_PLATFORM": "xcb"},
             "envoi: needs a graphical session: DISPLAY is not set"),
            ("an X display that does not answer", {"DISPLAY": ":97"},
             "envoi: needs a graphical session: cannot reach the display :97"),
            ("a Wayland display that does not answer", {"QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": "envoi-none"},
             "envoi: needs a graphical session: cannot reach the Wayland display envoi-none "
             "(No such file or directory)"),
            ("no such platform plugin, the display working", {"DISPLAY": working, "QT_QPA_PLATFORM": "nonexistent"},
             plugin_failed + '... Could not find the Qt platform plugin "nonexistent" in "". '),
            ("a plugin that will not load, the display working", {"DISPLAY": working, "LD_LIBRARY_PATH": broken},
             plugin_failed + '... Could not load the Qt platform plugin "xcb" in "" even though it was found. '),
        ]
        for case, changes, line in rows:
            with self.subTest(case):
                env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
                env.update(changes, XDG_RUNTIME_DIR=self.d.tmp)
                out = subprocess.run([ARGS.envoi], env=env, capture_output=True, text=True, timeout=20)
                self.assertEqual(out.returncode, 1, out.stderr)
                lines = out.stderr.splitlines()
                self.assertEqual(len(lines), 1, out.stderr)
                if line.startswith(plugin_failed):
                    # Qt's words, among whatever else Qt said before them.
                    self.assertTrue(lines[0].startswith(plugin_failed), lines[0])
                    self.assertIn(line.split("... ", 1)[1], lines[0])
                else:
                    self.assertEqual(lines[0], line)

    def test_a_program_connecting_as_the_last_client_leaves_reaches_the_display(self):
        # What a program starting beside xdotool meets: its connection accepted, its setup not
        # yet read, when the server's only other client goes. A server that resets then
        # drops it, and Qt says it cannot reach the display.
        xvfb, display = start_xvfb()
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as starting:
                starting.connect("\0/tmp/.X11-unix/X" + display[1:])
                xdo = subprocess.run(["xdotool", "getdisplaygeometry"], env=dict(self.d.env, DISPLAY=display),
                                     capture_output=True, text=True, timeout=STUCK)
                self.assertEqual(xdo.returncode, 0, xdo.stderr)
                # The connection setup, little-endian, protocol 11.0, no authorisation.
                starting.settimeout(STUCK)
                try:
                    starting.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
                    reply = starting.recv(8)
                except (BrokenPipeError, ConnectionResetError):
                    reply = b""
            self.assertTrue(reply, "the X server closed the connection before its setup")
            self.assertEqual(reply[0], 1, "the X server refused the connection: %r" % reply)
        finally:
            xvfb.terminate()
            xvfb.wait()

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--envoi", required=True)
    parser.add_argument("--monitor", required=True)
    parser.add_argument("--out", required=True)
    ARGS, rest = parser.parse_known_args()
    # The program's start port is /dev/COM48: only ever our own, in a /dev of our own.
    private_dev.ensure("the end-to-end test")
    os.makedirs(ARGS.out, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
