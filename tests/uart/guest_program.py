"""Inside the guest: the real envoi under Xvfb on /dev/COM48 (the guest's ttyS1), driven as an
operator does: start settings, Escape on Setup, a click on Envoi, then the close box.

Marker 1 goes into the UART's trace before the program starts, marker 2 after it has exited.
Answers on stdout ("@@ ..."), as the rest of the rig expects.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time
import types

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from desktop import Desktop, wait_for  # noqa: E402

# Where "Envoi" sits in the main window: its group box at (8, 8), the button at (32, 352), 75 x 25.
ENVOI_BUTTON = (8 + 32 + 75 // 2, 8 + 352 + 25 // 2)
MAIN_WINDOW = "178x474"


def say(line):
    print("@@ " + line, flush=True)


def sent_so_far():
    """Bytes the guest's ttyS1 has sent since boot, as the driver counts them."""
    with open("/proc/tty/driver/serial") as f:
        m = re.search(r"^1: .*?tx:(\d+)", f.read(), re.M)
    return int(m.group(1)) if m else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--envoi", required=True)
    parser.add_argument("--mark", required=True)
    parser.add_argument("--bytes", type=int, required=True, help="what a whole send puts on the line")
    args = parser.parse_args()

    runtime = tempfile.mkdtemp(prefix="envoi-uart-")
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        display = ":" + f.readline().strip()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime)

    def xdo(*words, check=True):
        r = subprocess.run(["xdotool", *map(str, words)], env=env, capture_output=True, text=True, timeout=60)
        if check and r.returncode != 0:
            raise RuntimeError("xdotool %s: %s" % (" ".join(map(str, words)), r.stderr.strip()))
        return r.stdout.split()

    subprocess.run([args.mark, "1"], check=True)
    start = time.monotonic()
    envoi = subprocess.Popen([args.envoi], env=env)
    status = 1
    try:
        setup = wait_for(lambda: xdo("search", "--onlyvisible", "--name", "^Setup$", check=False), 90)
        if not setup:
            raise RuntimeError("the Setup dialog never showed")
        say("setup after %.1f s" % (time.monotonic() - start))
        # Escape keeps the start settings; then the program opens COM48.
        for _ in range(20):
            xdo("windowfocus", setup[0], check=False)
            xdo("key", "Escape")
            if wait_for(lambda: not xdo("search", "--onlyvisible", "--name", "^Setup$", check=False), 2):
                break
        else:
            raise RuntimeError("the Setup dialog did not close on Escape")

        def main_window():
            for wid in xdo("search", "--onlyvisible", "--pid", envoi.pid, "", check=False):
                if "Geometry: " + MAIN_WINDOW in " ".join(xdo("getwindowgeometry", wid, check=False)):
                    return wid
            return None

        window = wait_for(main_window, 20)
        if not window:
            raise RuntimeError("no main window of %s" % MAIN_WINDOW)
        time.sleep(1)  # the open follows the dialog within the same handler
        if envoi.poll() is not None:
            raise RuntimeError("envoi ended with %d" % envoi.returncode)
        xdo("mousemove", "--window", window, *ENVOI_BUTTON, "click", "1")
        if not wait_for(lambda: sent_so_far() >= args.bytes, 30):
            raise RuntimeError("the send put %d bytes on ttyS1, not %d" % (sent_so_far(), args.bytes))
        say("sent %d bytes" % sent_so_far())
        # The close box, as a window manager does it: queued until the send sequence ends.
        Desktop.close_window(types.SimpleNamespace(display=display), int(window))
        status = envoi.wait(timeout=30)
        say("envoi exit %d" % status)
    finally:
        if envoi.poll() is None:
            envoi.kill()
            envoi.wait()
        subprocess.run([args.mark, "2"], check=True)
        xvfb.terminate()
        xvfb.wait()
    return status


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RuntimeError as e:
        say("fail " + str(e))
        sys.exit(1)
