"""How the Windows tests start Wine's programs: on a desktop made ready first, each with
what Wine says kept for a failure's message.

Wine gives a session its desktop when a program first needs one: it starts
explorer.exe /desktop and waits for it at most 10 s. Past that (a busy machine) the
program goes on with no display driver, so none of its windows ever shows, and Wine says
"The explorer process failed to start." on its stderr. The desktop also closes a second
after its last program ends, so a program started after another has ended pays that
start again. The tests therefore start the desktop themselves, once for each Wine
server, wait for it as long as they wait for any window, and keep it until the server
stops."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from desktop import wait_for  # noqa: E402

# Wine's own errors, and no more: what a failure's message needs.
ERRORS = "-all,err+all"
# Where a desktop's process records the display driver it loaded, or why it could not,
# and then the display adapter it found: keys that last as long as the Wine server.
VIDEO_KEY = r"HKLM\System\CurrentControlSet\Control\Video"


def run_captured(args, env, timeout, check=False):
    """subprocess.run with its text output captured, read to its end: to the end of every
    process that holds it, the program's and any it started. Wine's services hold it too
    when the program was the first of its server (Wine.serve starts them first)."""
    return subprocess.run(args, env=env, capture_output=True, text=True, errors="replace", check=check,
                          timeout=timeout, stdin=subprocess.DEVNULL)


class Program:
    """A program run by Wine in the background, its stderr kept in a file of its own."""

    def __init__(self, args, env, debug=ERRORS, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL):
        self.args = list(args)
        self.log = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen(["wine", *self.args], env=dict(env, WINEDEBUG=debug), stdin=stdin,
                                        stdout=stdout, stderr=self.log)
        self.pid = self.process.pid

    def poll(self):
        return self.process.poll()

    def wait(self, timeout=None):
        return self.process.wait(timeout=timeout)

    def kill(self):
        self.process.kill()

    def end(self):
        """Killed if it still runs; what it said is kept."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)
        if not self.log.closed:
            self.ended_with = self.output()
            self.log.close()

    def output(self):
        """What the program wrote to its stderr so far, read through a handle of our own:
        moving the log's own would move where the program writes next."""
        if self.log.closed:
            return self.ended_with
        with open("/proc/self/fd/%d" % self.log.fileno(), errors="replace") as f:
            return f.read()

    def said(self, limit=2000):
        """Its status and the end of what it wrote, for a failure's message."""
        return "%s's status %s, Wine's errors %r" % (self.args[0].split("\\")[-1], self.poll(),
                                                    self.output()[-limit:])


def start_desktop(env, timeout):
    """Wine's desktop on the X display of env, ready for a window: its process running,
    and its display driver and adapter recorded. Started as a program of its own, so that
    the desktop is not closed when the test's other programs have all ended."""
    desktop = Program(["explorer", "/desktop"], env)

    def state():
        if desktop.poll() is not None:
            return "ended"
        listed = run_captured(["wine", "reg", "query", VIDEO_KEY, "/s"], env, 60).stdout
        if "DriverError" in listed:
            return "no display driver: %r" % listed
        return "ready" if "GraphicsDriver" in listed and "DriverDesc" in listed else None
    found = wait_for(state, timeout=timeout, step=0.2)
    if found != "ready":
        desktop.end()
        raise RuntimeError("Wine's desktop did not come up (%s); %s"
                           % (found or "not ready after %d s" % timeout, desktop.said()))
    return desktop
