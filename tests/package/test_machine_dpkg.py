"""machine_dpkg's wait for an idle dpkg, on a dpkg database of the test's own: its locks held
by a process of the test's own as apt holds them, its journal written as dpkg writes it.
The machine's own database is never touched."""

import os
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import machine_dpkg  # noqa: E402

# A package manager at work: locks lock-frontend and lock as apt and dpkg do, leaves an entry
# in the journal, says "working", and when told to go on folds it into the status file and ends.
AT_WORK = r"""
import fcntl, os, sys
admindir = sys.argv[1]
locks = [os.open(os.path.join(admindir, n), os.O_RDWR | os.O_CREAT, 0o640) for n in ("lock-frontend", "lock")]
for fd in locks:
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
with open(os.path.join(admindir, "updates", "0000"), "w") as f:
    f.write("Package: envoi\nStatus: install ok unpacked\n")
print("working", flush=True)
sys.stdin.readline()
with open(os.path.join(admindir, "status.new"), "w") as f:
    f.write("Package: envoi\nStatus: install ok installed\n")
os.rename(os.path.join(admindir, "status.new"), os.path.join(admindir, "status"))
os.unlink(os.path.join(admindir, "updates", "0000"))
"""


class CopyWhenIdle(unittest.TestCase):
    def database(self):
        """A fresh database and an empty directory for its copy."""
        tmp = tempfile.TemporaryDirectory(prefix="envoi-dpkg-")
        self.addCleanup(tmp.cleanup)
        self.admindir = os.path.join(tmp.name, "dpkg")
        self.into = os.path.join(tmp.name, "copy")
        os.makedirs(os.path.join(self.admindir, "updates"))
        os.makedirs(os.path.join(self.admindir, "info"))
        os.mkdir(self.into)
        for name, text in (("status", "Package: envoi\nStatus: install ok half-installed\n"),
                           ("info/envoi.list", "/usr/bin/envoi\n"), ("lock", ""), ("lock-frontend", "")):
            with open(os.path.join(self.admindir, name), "w") as f:
                f.write(text)
        self.worker = None

    def stop_worker(self):
        if self.worker and self.worker.poll() is None:
            self.worker.kill()
            self.worker.wait()

    def at_work(self):
        self.worker = subprocess.Popen([sys.executable, "-c", AT_WORK, self.admindir], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True)
        self.assertEqual(self.worker.stdout.readline(), "working\n")

    def done(self):
        self.worker.stdin.write("go on\n")
        self.worker.stdin.flush()
        self.assertEqual(self.worker.wait(timeout=30), 0)

    def copied(self, name):
        with open(os.path.join(self.into, name)) as f:
            return f.read()

    def test_cases(self):
        rows = [
            # case, what happens to the database, what the copy must see or the error it raises
            ("idle", None, "Package: envoi\nStatus: install ok half-installed\n"),
            ("at work, then done", "done", "Package: envoi\nStatus: install ok installed\n"),
            ("at work past the wait", "never done", machine_dpkg.Busy),
            ("a journal left by a dpkg stopped half way", "interrupted", machine_dpkg.Interrupted),
        ]
        for case, happens, wanted in rows:
            with self.subTest(case):
                self.database()
                try:
                    self.check(happens, wanted)
                finally:
                    self.stop_worker()

    def check(self, happens, wanted):
        if happens in ("done", "never done"):
            self.at_work()
        if happens == "interrupted":
            with open(os.path.join(self.admindir, "updates", "0000"), "w") as f:
                f.write("Package: envoi\n")
        if isinstance(wanted, type):
            with self.assertRaises(wanted) as raised:
                # A wait that only a stuck worker outlasts, or a short one for the worker that never ends.
                machine_dpkg.copy_when_idle(self.admindir, self.into, timeout=1 if happens == "never done" else 60)
            if happens == "never done":
                # The holder named by its pid and its command line, as /proc has it: under an
                # emulator that line begins with the emulator itself.
                said = str(raised.exception)
                self.assertRegex(said, r"pid %d: [^\n]*python3[^\n]* -c \nimport fcntl" % self.worker.pid)
                self.assertIn("the machine's dpkg was busy", str(raised.exception))
            return
        result = {}
        waiting = threading.Thread(target=lambda: result.update(
            waited=machine_dpkg.copy_when_idle(self.admindir, self.into, timeout=60)))
        waiting.start()
        if happens == "done":
            # The worker holds its locks until told: a copy made meanwhile would be half done.
            waiting.join(timeout=1)
            self.assertTrue(waiting.is_alive(), "copied while the database was at work")
            self.done()
        waiting.join(timeout=90)
        self.assertIn("waited", result)
        self.assertEqual(self.copied("status"), wanted)
        self.assertEqual(self.copied("info/envoi.list"), "/usr/bin/envoi\n")
        self.assertEqual(os.listdir(os.path.join(self.into, "updates")), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
