"""The end of a Windows session (logoff, shutdown, an update's restart) as Wine gives
it, `wineboot --end-session`, with `--shutdown` or without, with envoi holding COM48: the
program ends by itself with status 0, a send under way first finishes, no dialog or box
holds it, and the port is let go.

    test_session_end.py INSTALLER PREFIX TEMPLATE

The same harness as test_envoi_wine.py (a private /dev, a prefix copied from TEMPLATE and
an Xvfb of this test's own, the pty the prefix names COM48), with a new pty for each
case, since one case closes its far end. Times are printed, never asserted: Wine ends no
program for being slow (after 5 s it shows "Waiting for Program" and waits on), so a
busy machine only stretches them; an envoi that never ends fails by the time-outs."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_envoi_wine import (ENVOI_BUTTON, FIELD_3, FRAMES, INSTALLED, OK_BUTTON, SLOW, LentPort, Wine,  # noqa: E402
                             phase, run_captured)
import private_dev  # noqa: E402
from desktop import wait_for  # noqa: E402

INSTALLER, PREFIX, TEMPLATE = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
del sys.argv[1:]

wine = None
# What Wine says when the first window of a session found no desktop.
DESKTOP_LATE = "The explorer process failed to start."


def setUpModule():
    global wine
    private_dev.ensure("the Windows session-end test")
    wine = Wine(PREFIX)
    start = time.monotonic()
    wine.make(TEMPLATE)
    wine.start_display()
    result = wine.run(INSTALLER, "/S", timeout=120)
    if result.returncode != 0:
        raise RuntimeError("the installer failed: %s" % result.stderr)
    phase("the prefix copied and the installer's /S", start)


def tearDownModule():
    if wine:
        wine.stop()


class SessionEnd(unittest.TestCase):
    def start(self):
        """envoi on a new COM48, its main window and setup dialog up."""
        # A pty of the case's own: Wine reads HKLM\Software\Wine\Ports when its server starts.
        self.port = LentPort()
        wine.run("reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM48", "/d", self.port.path, "/f")
        self.addCleanup(self.close_port)
        for attempt in (1, 2):
            wine.restart()
            # Wine's own report of ReportEventW goes to the program's stderr, and its errors.
            self.log = tempfile.TemporaryFile(mode="w+")
            self.addCleanup(self.log.close)
            env = dict(wine.env, WINEDEBUG="-all,err+all,warn+eventlog")
            self.program = subprocess.Popen(["wine", INSTALLED + r"\envoi.exe"], env=env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=self.log)
            self.addCleanup(self.end_program)
            shown = wait_for(lambda: self.main_and_setup() or self.desktop_late(), timeout=SLOW)
            self.main, self.setup = shown if isinstance(shown, tuple) else (None, None)
            if self.main is not None:
                return
            if attempt == 1 and self.desktop_late():
                # The first window of a new Wine session starts the desktop's process and
                # waits a few seconds for it, which a busy machine can stretch: Wine's own
                # limit, not the program's, so once more in a new session.
                print("  Wine's desktop process did not start in time: envoi started again", flush=True)
                self.end_program()
                continue
            self.fail("the main window and the setup dialog never showed; %s" % self.seen())

    def output(self):
        """What the program wrote to its stderr so far, read through a handle of our own:
        moving the log's own would move where the program writes next."""
        with open("/proc/self/fd/%d" % self.log.fileno(), errors="replace") as f:
            return f.read()

    def desktop_late(self):
        return DESKTOP_LATE in self.output()

    def seen(self):
        """What was on the screen and what the program said, for a failure's message."""
        shot = os.path.join(os.path.dirname(PREFIX), "session-end-screenshots", "%s.png" % self.id())
        os.makedirs(os.path.dirname(shot), exist_ok=True)
        subprocess.run(["import", "-display", wine.env["DISPLAY"], "-window", "root", shot], check=False)
        windows = [(wine.xdo("getwindowname", w[0], check=False).strip(),) + w[3:] for w in wine.windows(".*")]
        return "envoi's status %s, visible windows %r, its output %r; the screen in %s" % (
            self.program.poll(), windows, self.output()[-2000:], shot)

    def close_port(self):
        for fd in (self.port.master, self.port.slave):
            try:
                os.close(fd)
            except OSError:
                pass

    def end_program(self):
        if self.program.poll() is None:
            self.program.kill()
            self.program.wait(timeout=10)

    @staticmethod
    def main_and_setup():
        main = [w for w in wine.windows("envoi") if w[3:] == (178, 474)]
        setup = wine.windows("Setup")
        return (main[0], setup[0]) if main and setup else None

    def open_port(self):
        wine.click(self.setup, OK_BUTTON)
        self.assertTrue(wait_for(lambda: not wine.windows("Setup"), timeout=SLOW), "the setup dialog stayed")
        self.assertTrue(wait_for(self.port.holders, timeout=SLOW), "the program does not hold COM48")

    def end_session(self, *how):
        """wineboot's end of the session; the program's exit status and how long it took."""
        start = time.monotonic()
        ended = run_captured(["wineboot", *how], wine.env, 120)
        status = self.program.wait(timeout=60)
        took = time.monotonic() - start
        self.log.seek(0)
        logged = [line.strip() for line in self.log if "eventlog" in line]
        print("  wineboot %s: envoi's status %d, %.2f s after it began (wineboot's own status %d)%s"
              % (" ".join(how), status, took, ended.returncode,
                 "; event log: %s" % logged if logged else ""), flush=True)
        return status, logged

    def assert_released(self):
        self.assertTrue(wait_for(lambda: not self.port.holders(), timeout=SLOW),
                        "COM48 is still held by %s" % self.port.describe(self.port.holders()))

    def test_the_port_held_and_the_line_up(self):
        # A logoff, and a shutdown (wineboot --shutdown alone ends no program).
        for how in (["--end-session"], ["--end-session", "--shutdown"]):
            with self.subTest(how=how):
                self.start()
                self.open_port()
                status, logged = self.end_session(*how)
                self.assertEqual(status, 0)
                self.assertEqual(logged, [], "a close error on a line that is there")
                self.assert_released()

    def test_a_send_under_way_finishes_first(self):
        self.start()
        self.open_port()
        wine.click(self.main, ENVOI_BUTTON)
        first = self.port.frames(1, timeout=10)
        self.assertEqual([line for line, _ in first], FRAMES[:1])
        status, _ = self.end_session("--end-session")
        rest = self.port.frames(7, timeout=5)
        self.assertEqual([line for line, _ in first + rest], FRAMES, "the send was cut short")
        self.assertEqual(status, 0)
        self.assert_released()

    def test_no_dialog_or_box_holds_it(self):
        # The setup dialog: the program ends without opening the port.
        self.start()
        status, _ = self.end_session("--end-session")
        self.assertEqual(status, 0)
        self.assertEqual(self.port.pending(), b"")
        self.assertEqual(self.port.holders(), [])
        # An error box in front of the window.
        self.start()
        self.open_port()
        wine.click(self.main, FIELD_3)
        wine.xdo("key", "ctrl+a")
        wine.xdo("type", "--delay", "30", "12 ")
        wine.click(self.main, ENVOI_BUTTON)
        self.assertEqual([line for line, _ in self.port.frames(2, timeout=10)], FRAMES[:2])
        self.assertTrue(wait_for(lambda: [w for w in wine.windows("envoi") if w[0] != self.main[0]], timeout=SLOW),
                        "no error box")
        status, _ = self.end_session("--end-session")
        self.assertEqual(status, 0)
        self.assert_released()

    def test_the_far_end_gone_first(self):
        self.start()
        self.open_port()
        os.close(self.port.master)
        status, logged = self.end_session("--end-session")
        self.assertEqual(status, 0)
        self.assert_released()


if __name__ == "__main__":
    unittest.main(verbosity=2)
