"""Inside the guest: the real envoi under Xvfb on /dev/COM48 (the line under test), driven as an
operator does. Answers on stdout ("@@ ..."), as the rest of the rig expects; the host's news
(what it has seen on its side of the line, what it did to the adapter) comes on stdin.

    --mode program   start settings, Escape on Setup, a click on Envoi; once the host has all
                     the bytes ("sent"), the close box. With --mark, marker 1 goes into the
                     UART's trace before the program starts and marker 2 after it has exited
    --mode unplug    the Setup dialog's port list read; then as program until the host pulls
                     the adapter out mid-send ("unplugged"):
                     the error box and its text; the host plugs it in again ("replugged") and
                     the new device is named; OK, then the close box: the exit status and any
                     further box; after the exit the host pulls it out and plugs it in once
                     more ("unplugged", "replugged"), and the device is named again
    --mode idle      the host pulls the adapter out before the send; a click on Envoi: the
                     error box and its text; then SIGTERM: the exit status and any further box

The unplug and idle modes read the boxes through the accessibility bus.
"""

import argparse
import glob
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import types

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from desktop import Desktop, locked, start_xvfb, wait_for  # noqa: E402

# Where "Envoi" sits in the main window: its group box at (8, 8), the button at (32, 352), 75 x 25.
ENVOI_BUTTON = (8 + 32 + 75 // 2, 8 + 352 + 25 // 2)
MAIN_WINDOW = "178x474"


def say(line):
    print("@@ " + line, flush=True)


def hear(word, timeout=60):
    """Waits for the host's line; the console is our stdin."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        line = sys.stdin.readline()
        if not line:
            break
        if line.strip() == word:
            return
    raise RuntimeError("the host never said '%s'" % word)


def usb_ttys():
    return " ".join(sorted(os.path.basename(p) for p in glob.glob("/dev/ttyUSB*"))) or "none"


class Bare:
    """Xvfb and xdotool alone: enough to drive the program, nothing to read it with."""

    def __init__(self):
        self.runtime = tempfile.mkdtemp(prefix="envoi-uart-")
        # What the X server says goes to the console, with the rest of the guest's news.
        self.xvfb, self.display = start_xvfb(stderr=None)
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=self.runtime)

    def close(self):
        self.xvfb.terminate()
        self.xvfb.wait()


def xdo(env, *words, check=True):
    r = subprocess.run(["xdotool", *map(str, words)], env=env, capture_output=True, text=True, timeout=60)
    if check and r.returncode != 0:
        raise RuntimeError("xdotool %s: %s" % (" ".join(map(str, words)), r.stderr.strip()))
    return r.stdout.split()


def display_state(env):
    """What a program that could not start its window met: whether the X server answers
    now, the guest's free memory, and what the kernel said of killed or crashed programs:
    the guest's side of what envoi's own line says failed."""
    answer = subprocess.run(["xdotool", "getdisplaygeometry"], env=env, capture_output=True, text=True, timeout=60)
    said = answer.stdout.strip() if answer.returncode == 0 else "no answer: " + answer.stderr.strip()
    with open("/proc/meminfo") as f:
        free = next((line.split(":")[1].strip() for line in f if line.startswith("MemAvailable")), "?")
    kernel = subprocess.run(["dmesg"], capture_output=True, text=True).stdout.splitlines()
    news = [line for line in kernel if re.search(r"oom|killed process|segfault|out of memory", line, re.I)]
    servers = subprocess.run(["pgrep", "-a", "Xvfb"], capture_output=True, text=True).stdout.strip()
    return "display %s: %s; X servers: %s; memory available %s; kernel: %s" % (
        env.get("DISPLAY"), said, servers or "none", free, " | ".join(news[-3:]) or "nothing killed")


def start(env, envoi, at_setup=None):
    """envoi started, its Setup dismissed with Escape (the start settings), the port opened;
    at_setup(program) is called while the Setup dialog shows."""
    started = time.monotonic()
    program = subprocess.Popen([envoi], env=env)
    setup = wait_for(lambda: program.poll() is not None or
                     xdo(env, "search", "--onlyvisible", "--name", "^Setup$", check=False), 90)
    if program.poll() is not None:
        raise RuntimeError("envoi ended with %d before its Setup dialog showed (%s)" % (program.returncode,
                                                                                       display_state(env)))
    if not setup:
        raise RuntimeError("the Setup dialog never showed")
    say("setup after %.1f s" % (time.monotonic() - started))
    if at_setup:
        at_setup(program)
    for _ in range(20):
        xdo(env, "windowfocus", setup[0], check=False)
        xdo(env, "key", "Escape")
        if wait_for(lambda: not xdo(env, "search", "--onlyvisible", "--name", "^Setup$", check=False), 2):
            break
    else:
        raise RuntimeError("the Setup dialog did not close on Escape")

    def main_window():
        for wid in xdo(env, "search", "--onlyvisible", "--pid", program.pid, "", check=False):
            if "Geometry: " + MAIN_WINDOW in " ".join(xdo(env, "getwindowgeometry", wid, check=False)):
                return wid
        return None

    window = wait_for(main_window, 20)
    if not window:
        raise RuntimeError("no main window of %s" % MAIN_WINDOW)
    # The open follows the dialog within the same handler; its lock on the line says it is done.
    if not wait_for(lambda: locked("/dev/COM48") or program.poll() is not None, 60):
        raise RuntimeError("envoi never took its lock on /dev/COM48")
    if program.poll() is not None:
        raise RuntimeError("envoi ended with %d" % program.returncode)
    return program, int(window)


def box_texts(app):
    """The texts of the error boxes on screen now: [[label, ...], ...]."""
    try:
        return [[n.name for n in box.find("label") if n.name] for box in app.find("alert")]
    except Exception:  # the program is going away under us
        return []


def watch_boxes(app, program, timeout):
    """Until the program exits: its status and the texts of the boxes that showed meanwhile."""
    seen = []
    end = time.monotonic() + timeout
    while program.poll() is None and time.monotonic() < end:
        for texts in box_texts(app):
            if texts not in seen:
                seen.append(texts)
        time.sleep(0.05)
    if program.poll() is None:
        raise RuntimeError("envoi still runs %d s after the close" % timeout)
    return program.returncode, seen


# Long enough that only a stuck run waits it out: on a loaded host the emulated guest has
# taken 12 s from the failing write to a box read over the accessibility bus.
def error_box(app, timeout=30):
    texts = wait_for(lambda: box_texts(app), timeout)
    if not texts:
        raise RuntimeError("no error box")
    return " | ".join(texts[0])


def mode_program(args):
    bare = Bare()
    if args.mark:
        subprocess.run([args.mark, "1"], check=True)
    program, window = start(bare.env, args.envoi)
    status = 1
    try:
        xdo(bare.env, "mousemove", "--window", window, *ENVOI_BUTTON, "click", "1")
        say("clicked")
        hear("sent")
        # The close box, as a window manager does it: queued until the send sequence ends.
        Desktop.close_window(types.SimpleNamespace(display=bare.display), window)
        status = program.wait(timeout=30)
        say("envoi exit %d" % status)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        if args.mark:
            subprocess.run([args.mark, "2"], check=True)
        bare.close()
    return status


def port_list(d, program):
    """The Setup dialog's port list as assistive technology reads it: each entry's name and
    description, and the closed list's text and description."""
    app = d.application(program.pid, 30)
    setup = wait_for(lambda: next(iter(app.find("dialog", "Setup")), None), 30)
    port = setup.find("combo box")[0]
    entries = [{"name": n.name, "description": n.node.get_description() or ""} for n in port.find("list item")]
    say("ports " + json.dumps({"entries": entries, "shown": port.name,
                               "description": port.node.get_description() or ""}))


def mode_unplug(args, idle):
    d = Desktop()
    program = None
    try:
        program, window = start(d.env, args.envoi, None if idle else lambda p: port_list(d, p))
        app = d.application(program.pid, 30)
        say("open")
        if idle:
            hear("unplugged")
            if not wait_for(lambda: usb_ttys() == "none", 15):
                raise RuntimeError("still there after the unplug: " + usb_ttys())
            say("devices none")
        d.click(*app.find("push button", "Envoi")[0].centre())
        say("clicked")
        if not idle:
            hear("unplugged")
        shown = time.monotonic()
        text = error_box(app)
        # The box is read through the program's own event loop: the window is not hung.
        say("box %.0f ms %s" % (1000 * (time.monotonic() - shown), text))
        if idle:
            program.send_signal(signal.SIGTERM)
            status, boxes = watch_boxes(app, program, 30)
        else:
            hear("replugged")
            found = wait_for(lambda: usb_ttys() if usb_ttys() != "none" else None, 15)
            say("devices while held %s" % (found or "none"))
            d.key("Return")  # OK
            if not wait_for(lambda: not box_texts(app), 10):
                raise RuntimeError("the error box stayed after OK")
            d.close_window(window)
            status, boxes = watch_boxes(app, program, 30)
        say("envoi exit %d boxes %d %s" % (status, len(boxes), " / ".join(" | ".join(b) for b in boxes)))
        if not idle:
            hear("unplugged")
            if not wait_for(lambda: usb_ttys() == "none", 15):
                raise RuntimeError("still there after the second unplug: " + usb_ttys())
            say("gone")
            hear("replugged")
            found = wait_for(lambda: usb_ttys() if usb_ttys() != "none" else None, 15)
            say("devices after the exit %s" % (found or "none"))
        return 0
    finally:
        if program is not None and program.poll() is None:
            program.kill()
            program.wait()
        d.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=("program", "unplug", "idle"), default="program")
    parser.add_argument("--envoi", required=True)
    parser.add_argument("--mark", help="uart-mark, for a line whose trace takes markers")
    args = parser.parse_args()
    if args.mode == "program":
        return mode_program(args)
    return mode_unplug(args, idle=args.mode == "idle")


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RuntimeError as e:
        say("fail " + str(e))
        sys.exit(1)
