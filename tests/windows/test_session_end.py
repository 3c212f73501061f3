"""The end of a Windows session (logoff, shutdown, an update's restart) as Wine gives
it, `wineboot --end-session`, with `--shutdown` or without, with envoi holding COM48: the
program ends by itself with status 0, a send under way first finishes, no dialog or box
holds it, and the port is let go. And an end called off (another program refused it)
leaves envoi as it was: running, the port held, a send still going out.

    test_session_end.py INSTALLER PREFIX TEMPLATE SESSION_CANCELLED

The same harness as test_envoi_wine.py (a private /dev, a prefix copied from TEMPLATE and
an Xvfb of this test's own, the pty the prefix names COM48), with a new pty for each
case, since one case closes its far end. Times are printed, never asserted: Wine ends no
program for being slow (after 5 s it shows "Waiting for Program" and waits on), so a
busy machine only stretches them; an envoi that never ends fails by the time-outs."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_envoi_wine import (ENVOI_BUTTON, FIELD_3, FRAMES, INSTALLED, OK_BUTTON, SLOW, LentPort, Wine,  # noqa: E402
                             phase, run_captured)
import private_dev  # noqa: E402
from desktop import wait_for  # noqa: E402

INSTALLER, PREFIX, TEMPLATE, SESSION_CANCELLED = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3], sys.argv[4]
del sys.argv[1:]

wine = None


def setUpModule():
    global wine
    private_dev.ensure("the Windows session-end test")
    wine = Wine(PREFIX)
    start = time.monotonic()
    wine.make(TEMPLATE)
    wine.start_display()
    wine.serve()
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
        wine.restart()
        wine.serve()
        # Wine's own report of ReportEventW goes to the program's stderr, beside its errors.
        self.program = wine.start(INSTALLED + r"\envoi.exe", debug="-all,err+all,warn+eventlog")
        self.addCleanup(self.program.end)
        shown = wait_for(self.main_and_setup, timeout=SLOW)
        if not shown:
            shot = os.path.join(os.path.dirname(PREFIX), "session-end-screenshots", "%s.png" % self.id())
            self.fail("the main window and the setup dialog never showed; %s" % wine.seen(self.program, shot))
        self.main, self.setup = shown

    def close_port(self):
        # Its reader first: left running, it would read the next case's pty when that one
        # is given the same descriptor.
        self.port.stop()
        for fd in (self.port.master, self.port.slave):
            try:
                os.close(fd)
            except OSError:
                pass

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
        logged = [line.strip() for line in self.program.output().splitlines() if "eventlog" in line]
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

    def test_an_end_called_off_leaves_it_as_it_was(self):
        self.start()
        self.open_port()
        cancelled = run_captured(["wine", SESSION_CANCELLED, "envoi"], wine.env, 120)
        print("  the end called off: %s" % cancelled.stdout.replace("\r", "").strip().replace("\n", "; "), flush=True)
        self.assertEqual(cancelled.returncode, 0, cancelled.stdout + cancelled.stderr)
        asked = [line.rsplit(": ", 1)[1] for line in cancelled.stdout.replace("\r", "").splitlines()
                 if line.startswith("asked")]
        self.assertIn("TRUE", asked, "envoi held up the end of the session")
        self.assertNotIn("FALSE", asked, "envoi held up the end of the session")
        # Still there and still holding the port: a send goes out whole, and the close box
        # ends it as ever.
        self.assertIsNone(self.program.poll(), "envoi ended; %s" % self.program.said())
        self.assertTrue(self.port.holders(), "envoi let the port go")
        wine.click(self.main, ENVOI_BUTTON)
        self.assertEqual([line for line, _ in self.port.frames(8, timeout=20)], FRAMES)
        wine.close_box(self.main[0])
        self.assertEqual(self.program.wait(timeout=60), 0)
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
