#!/usr/bin/python3
"""scripts/try as an ordinary user would run it: no root, no controller. Run as root only
to become that user (nobody): the script, the two programs and the module it imports are
copied where nobody may read them, and nobody gets an Xvfb of its own.

It keeps the Setup dialog's settings, presses Envoi and reads the eight frames that
envoi-monitor prints; SIGTERM to the script ends both with envoi's status 0. Where the
machine refuses the namespace (the refusal planted with strace), it says so in one line.
The machine's /dev/COM48 is looked at (lstat), never opened."""

import argparse
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from desktop import STUCK, start_xvfb, until, wait_for  # noqa: E402

NOBODY = 65534
ARGS = None


def as_nobody():
    return dict(user=NOBODY, group=NOBODY, extra_groups=[])


def snapshot(path):
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    return (st.st_dev, st.st_ino, st.st_mode, os.readlink(path) if os.path.islink(path) else None)


def child(pid, name):
    """The pid of pid's child running the program name (its own, never another suite's), or None."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            children = f.read().split()
        for c in children:
            with open("/proc/%s/cmdline" % c, "rb") as f:
                if os.path.basename(f.read().split(b"\0")[0]) == name.encode():
                    return c
    except OSError:
        pass
    return None


def held_by(pid):
    """Whether process pid holds a lock (envoi's on its port)."""
    with open("/proc/locks") as f:
        return any(len(fields) > 4 and fields[4] == pid for fields in map(str.split, f))


def main_window_position(xdo):
    """Where envoi's main window is: the largest window of envoi's class (the Setup dialog has
    closed; Qt's helper windows are small)."""
    best = (0, 0, 0)
    for window in xdo("search", "--class", "^envoi$").stdout.split():
        geometry = dict(line.strip().split(": ", 1) for line in xdo("getwindowgeometry", window).stdout.splitlines()
                        if ": " in line)
        if "Position" not in geometry:
            continue
        width, height = (int(v) for v in geometry["Geometry"].split("x"))
        x, y = (int(v) for v in geometry["Position"].split()[0].split(","))
        best = max(best, (width * height, x, y))
    if not best[0]:
        raise AssertionError("no envoi window")
    return best[1], best[2]


class Try(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stage = tempfile.mkdtemp(prefix="envoi-try-")
        os.chmod(cls.stage, 0o755)
        for source, target in ((os.path.join(ROOT, "scripts", "try"), "scripts/try"),
                               (os.path.join(HERE, "private_dev.py"), "tests/e2e/private_dev.py"),
                               (ARGS.envoi, "build/envoi"), (ARGS.monitor, "build/envoi-monitor")):
            os.makedirs(os.path.join(cls.stage, os.path.dirname(target)), mode=0o755, exist_ok=True)
            shutil.copy2(source, os.path.join(cls.stage, target))
        cls.home = os.path.join(cls.stage, "home")
        os.mkdir(cls.home, 0o700)
        os.chown(cls.home, NOBODY, NOBODY)
        cls.env = {"PATH": "/usr/bin:/bin", "HOME": cls.home, "QT_QPA_PLATFORM": "xcb",
                   "XDG_RUNTIME_DIR": cls.home, "LANG": "C.UTF-8"}
        # The sanitizers' settings, in their build, reach the programs as they do in the others.
        cls.env.update({k: v for k, v in os.environ.items() if k in ("ASAN_OPTIONS", "UBSAN_OPTIONS")})
        cls.machines_port = snapshot("/dev/COM48")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.stage, ignore_errors=True)

    def tearDown(self):
        self.assertEqual(snapshot("/dev/COM48"), self.machines_port, "the machine's /dev/COM48 changed")

    def command(self):
        return [os.path.join(self.stage, "scripts", "try"), os.path.join(self.stage, "build")]

    def test_sends_to_the_monitor_without_root(self):
        xvfb, display = start_xvfb()
        self.addCleanup(lambda: (xvfb.terminate(), xvfb.wait()))
        # A desktop's session bus, as the user's own: without one, Qt's search for it is all
        # that the session would differ by.
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                               text=True, env=self.env, **as_nobody())
        self.addCleanup(lambda: (bus.terminate(), bus.wait(), bus.stdout.close()))
        env = dict(self.env, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=bus.stdout.readline().strip())
        run = subprocess.Popen(self.command(), env=env, cwd=self.home, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True, **as_nobody())

        def stop():
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
                run.wait()

        def close():
            stop()
            run.stdout.close()
            run.stderr.close()
        self.addCleanup(close)
        xdo = lambda *a: subprocess.run(["xdotool"] + list(a), env=env, capture_output=True, text=True)

        def window(name):
            found = xdo("search", "--onlyvisible", "--name", "^%s$" % name).stdout.split()
            return found[0] if found else None

        def said():
            stop()
            return run.stderr.read().decode(errors="replace")

        setup = wait_for(lambda: window("Setup"))
        if not setup:
            self.fail("no Setup dialog; scripts/try said: " + said())
        xdo("windowfocus", "--sync", setup, "key", "Return")
        until(lambda: not window("Setup"), "the Setup dialog to close")
        # The port held (its lock taken) before Envoi is pressed, or the press finds it closed.
        envoi = wait_for(lambda: child(run.pid, "envoi"))
        envoi = until(lambda: child(run.pid, "envoi"), "envoi to run")
        until(lambda: held_by(envoi), "envoi to hold its port")
        x, y = main_window_position(xdo)
        monitor = child(run.pid, "envoi-monitor")
        # The button's middle, as the window lays it out.
        xdo("mousemove", str(x + 32 + 37), str(y + 352 + 12), "click", "1")

        frames, text, deadline = [], b"", time.monotonic() + STUCK
        while len(frames) < 8 and time.monotonic() < deadline:
            if select.select([run.stdout], [], [], 0.2)[0]:
                chunk = os.read(run.stdout.fileno(), 4096)
                if not chunk:
                    break
                text += chunk
                frames = [line for line in text.decode().splitlines() if " ms  :" in line]
        if len(frames) != 8:
            self.fail("%d frames of 8: %s; scripts/try said: %s" % (len(frames), text.decode(errors="replace"), said()))
        for k, line in enumerate(frames):
            self.assertIn("index %d  value     0  ok" % k, line)

        os.kill(run.pid, signal.SIGTERM)
        run.wait(timeout=STUCK)
        self.assertEqual(run.returncode, 0, run.stderr.read().decode(errors="replace"))
        self.assertFalse(os.path.exists("/proc/" + monitor), "the monitor outlived scripts/try")

    def test_says_in_one_line_where_the_machine_refuses_the_namespace(self):
        # The refusal as such a machine gives it: the call fails, planted with strace.
        for call in ("unshare", "mount"):
            with self.subTest(refused=call):
                run = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                                      "-e", "inject=%s:error=EPERM" % call] + self.command(),
                                     env=self.env, cwd=self.home, capture_output=True, text=True, timeout=STUCK,
                                     **as_nobody())
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertEqual(run.stdout, "")
                lines = run.stderr.splitlines()
                self.assertEqual(len(lines), 1, run.stderr)
                self.assertTrue(lines[0].startswith("scripts/try: this machine does not let an ordinary user"),
                                lines[0])
                self.assertIn("Operation not permitted", lines[0])
                self.assertIn("--pty /dev/COM48", lines[0])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--envoi", required=True)
    parser.add_argument("--monitor", required=True)
    ARGS, rest = parser.parse_known_args()
    if os.geteuid() != 0:
        print("skipped: the test needs root to become an ordinary user", flush=True)
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]] + rest)
