#!/usr/bin/python3
"""The real envoi binary's figures beside a bare Qt 6 window's, under a private Xvfb:
start to mapped (40 runs each, interleaved), peak memory after a send with what each
extra MiB is (from /proc/PID/smaps), threads, CPU while idle, and the pauses as the
monitor sees them over five sends. Needs root: it runs in a /dev of its own, where
envoi-monitor makes the COM48 link the program's start port resolves to.

usage: bench_program.py BUILD_DIR"""

import ctypes
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import private_dev  # noqa: E402
from desktop import start_xvfb  # noqa: E402

# Before any thread starts: a mount namespace can only be entered single-threaded.
private_dev.ensure("the program benchmark")

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
ENVOI, BARE, MONITOR = (os.path.join(build, p) for p in ("envoi", "bench/bare_window", "envoi-monitor"))
# Other programs' load moves single runs by several ms: 40 of each keeps the medians'
# ratio within a few hundredths from one run of the benchmark to the next.
RUNS = 40

xvfb, display = start_xvfb()
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=tempfile.mkdtemp())

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XConnectionNumber.argtypes = [ctypes.c_void_p]


class MapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int), ("pad", ctypes.c_long * 20)]


dpy = x11.XOpenDisplay(display.encode())
x11.XSelectInput(dpy, x11.XDefaultRootWindow(dpy), 1 << 19)  # SubstructureNotifyMask


def drain():
    ev = MapEvent()
    while x11.XPending(dpy):
        x11.XNextEvent(dpy, ctypes.byref(ev))


def start_to_mapped(binary):
    """From the spawn to the X server's MapNotify of the program's first top-level window."""
    drain()
    ev = MapEvent()
    t0 = time.perf_counter()
    proc = subprocess.Popen([binary], env=env, stderr=subprocess.DEVNULL)
    while True:
        x11.XNextEvent(dpy, ctypes.byref(ev))
        if ev.type == 19 and not ev.override_redirect:  # MapNotify
            t1 = time.perf_counter()
            break
    return (t1 - t0) * 1000, proc


def stop(proc):
    proc.kill()
    proc.wait()


def status(pid, key):
    for line in open("/proc/%d/status" % pid):
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return None


def cpu_ms(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def xdo(*args):
    return subprocess.run(["xdotool", *map(str, args)], env=env, capture_output=True, text=True).stdout


def top_level_at(pid, width, height):
    for wid in xdo("search", "--onlyvisible", "--pid", pid, "").split():
        g = xdo("getwindowgeometry", wid)
        if "Geometry: %dx%d" % (width, height) in g:
            x, y = g.split("Position: ")[1].split(" ")[0].split(",")
            return int(x), int(y)
    return None


def resident_by_mapping(pid):
    """Resident KiB per mapped file (by name) or kind of anonymous memory."""
    totals = {}
    name = None
    for line in open("/proc/%d/smaps" % pid):
        fields = line.split()
        if not fields[0].endswith(":"):  # a mapping's first line: range, perms, offset, dev, inode[, name]
            name = os.path.basename(fields[5]) if len(fields) > 5 and fields[5].startswith("/") else \
                (fields[5] if len(fields) > 5 else "[anonymous]")
        elif fields[0] == "Rss:":
            totals[name] = totals.get(name, 0) + int(fields[1])
    return totals


def memory_and_idle(proc):
    """Peak resident memory and what is resident now, then the CPU used over 10 s of idling
    (ms); ends the process."""
    memory = {key: status(proc.pid, key) for key in ("VmHWM", "RssAnon", "RssFile", "RssShmem", "Threads")}
    memory["mappings"] = resident_by_mapping(proc.pid)
    before = cpu_ms(proc.pid)
    time.sleep(10)
    idle = cpu_ms(proc.pid) - before
    stop(proc)
    return memory, idle


def median(v):
    return statistics.median(v)


# Start to mapped, interleaved so that neither gets a warmer cache, each going first
# every other round so that neither always follows the other's exit.
starts = {"envoi": [], "bare": []}
for i in range(RUNS):
    for name, binary in (("envoi", ENVOI), ("bare", BARE))[::1 if i % 2 == 0 else -1]:
        ms, proc = start_to_mapped(binary)
        starts[name].append(ms)
        stop(proc)
        time.sleep(0.1)

# envoi sending to the monitor: five sends, clicked in a row so the next starts as soon
# as the one before ends (clicks made during a sending wait for it).
monitor = subprocess.Popen([MONITOR, "--json", "--pty", "/dev/COM48"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
monitor.stderr.readline()
frames = []
threading.Thread(target=lambda: [frames.append(json.loads(l)) for l in monitor.stdout], daemon=True).start()
_, envoi = start_to_mapped(ENVOI)
time.sleep(1.0)
xdo("key", "Escape")  # the setup dialog: keep the start settings
time.sleep(0.5)
x, y = top_level_at(envoi.pid, 178, 474)
for _ in range(5):
    xdo("mousemove", x + 77, y + 372, "click", 1)
    time.sleep(0.05)
deadline = time.time() + 20
while len([f for f in frames if "raw" in f]) < 40 and time.time() < deadline:
    time.sleep(0.1)
time.sleep(1.2)
envoi_mem, envoi_idle = memory_and_idle(envoi)
monitor.terminate()
monitor.wait()

_, bare = start_to_mapped(BARE)
time.sleep(1.0)
bx, by = top_level_at(bare.pid, 178, 474)
xdo("mousemove", bx + 77, by + 372, "click", 1)
time.sleep(1.0)
bare_mem, bare_idle = memory_and_idle(bare)
xvfb.terminate()

got = [f for f in frames if "raw" in f]
gaps = [f["gap_ms"] for f in got[1:]]
short = [g - 200 for i, g in enumerate(gaps, start=1) if i % 8 != 0]
long = [g - 1000 for i, g in enumerate(gaps, start=1) if i % 8 == 0]
worst = lambda v: max(v, key=abs) if v else float("nan")

e, b = median(starts["envoi"]), median(starts["bare"])
mib = lambda kib: kib / 1024
print("the real program under Xvfb, beside a bare Qt 6 window (8 line edits and a button)")
print("                      envoi       bare   ratio   target")
print("  start to mapped  %6.1f ms  %6.1f ms   %5.3f   <= 1.05   (median of %d runs each, interleaved)"
      % (e, b, e / b, RUNS))
print("  peak (VmHWM)     %6.1f MiB %6.1f MiB  %5.3f   <= 1.10   (after the sends, or a click)"
      % (mib(envoi_mem["VmHWM"]), mib(bare_mem["VmHWM"]), envoi_mem["VmHWM"] / bare_mem["VmHWM"]))
for key in ("RssAnon", "RssFile", "RssShmem"):
    print("  %-8s         %6.1f MiB %6.1f MiB  %5.3f" % (key, mib(envoi_mem[key]), mib(bare_mem[key]),
                                                       envoi_mem[key] / max(1, bare_mem[key])))
print("  threads          %6d     %6d" % (envoi_mem["Threads"], bare_mem["Threads"]))
print("  start to mapped, fastest run: envoi %.1f ms, bare %.1f ms" % (min(starts["envoi"]), min(starts["bare"])))
print("  CPU idle for 10 s   envoi %6.1f ms   bare %6.1f ms              (target: none)" % (envoi_idle, bare_idle))
print("  frames seen         %d of 40, all sound: %s" % (len(got), all(f["ok"] for f in got)))
if short:
    print("  200 ms gaps         error median %+.3f ms  worst %+.3f ms  (%d gaps)" % (median(short), worst(short), len(short)))
if long:
    print("  1000 ms pauses      error median %+.3f ms  worst %+.3f ms  (%d pauses, pause + the next click's"
          " handling)" % (median(long), worst(long), len(long)))

# What envoi has resident beyond the bare window, mapping by mapping (64 KiB and more).
em, bm = envoi_mem["mappings"], bare_mem["mappings"]
extra = sorted(((em.get(k, 0) - bm.get(k, 0), k) for k in set(em) | set(bm)), reverse=True)
print("resident now, envoi beside the bare window, by mapping (KiB; VmHWM is the peak of their sum)")
print("    envoi    bare   extra  mapping")
for diff, name in extra:
    if abs(diff) >= 64:
        print("  %7d %7d %+7d  %s" % (em.get(name, 0), bm.get(name, 0), diff, name))
rest = sum(d for d, _ in extra if abs(d) < 64)
print("  %7s %7s %+7d  the rest, each under 64 KiB" % ("", "", rest))
print("  %7d %7d %+7d  in all" % (sum(em.values()), sum(bm.values()), sum(em.values()) - sum(bm.values())))
