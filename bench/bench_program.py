#!/usr/bin/python3
"""The real envoi binary's figures beside a bare Qt 6 window's, under a private Xvfb:
start to mapped (40 runs each, interleaved), peak memory after a send with what each
extra MiB is (from /proc/PID/smaps), threads, CPU while idle, and the pauses as the
monitor sees them over five sends. Needs root: it runs in a /dev of its own, where
envoi-monitor makes the COM48 link the program's start port resolves to.

With a Windows build (scripts/package-windows), the same under Wine, in a prefix of that
build's own on the same X server: envoi.exe's start to mapped beside the bare window
built with the same Windows Qt (interleaved too), the DLLs each loads, and the time from
the setup's OK to the port held and from the close box to the exit, beside a bare Win32
program that does the same with its windows and COM48 (a pty of this run's own).

usage: bench_program.py [BUILD_DIR] [--windows WINDOWS_BUILD_DIR] [--only-windows]"""

import argparse
import ctypes
import glob
import json
import os
import pty
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import private_dev  # noqa: E402
from desktop import start_xvfb  # noqa: E402

# Before any thread starts: a mount namespace can only be entered single-threaded.
private_dev.ensure("the program benchmark")

parser = argparse.ArgumentParser(description="envoi's start, memory and pauses beside a bare Qt window's")
parser.add_argument("build", nargs="?", default="build", help="the Linux build directory")
parser.add_argument("--windows", metavar="DIR", help="a Windows build directory: the same under Wine")
parser.add_argument("--only-windows", action="store_true", help="only the figures under Wine")
args = parser.parse_args()
build = os.path.abspath(args.build)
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


def start_to_mapped(binary, environment=None):
    """From the spawn to the X server's MapNotify of the program's first top-level window."""
    drain()
    ev = MapEvent()
    command = binary if isinstance(binary, list) else [binary]
    t0 = time.perf_counter()
    proc = subprocess.Popen(command, env=environment or env, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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


def xdo(*words):
    return subprocess.run(["xdotool", *map(str, words)], env=env, capture_output=True, text=True).stdout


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


def linux_figures():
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


# Under Wine: the programs as they ship, run from one folder beside the yardsticks.
WINE_RUNS = 40  # as many as on Linux: Wine's start moves from run to run by tens of ms
HOLD_RUNS = 5  # each one costs some 5 s


class WinePair:
    """A prefix of the Windows build's own, its server kept up (a warm start, as on a PC
    where Windows runs), and a pty of this run's own as its COM48."""

    def __init__(self, windows_build):
        stage = glob.glob(os.path.join(windows_build, "stage", "envoi-*"))
        if not stage:
            sys.exit("bench_program: no %s/stage/envoi-*: run scripts/package-windows first" % windows_build)
        self.folder = os.path.join(tempfile.mkdtemp(prefix="envoi-bench-wine-"), "programs")
        shutil.copytree(stage[0], self.folder)
        # The yardsticks stripped as the shipped files are, from the same folder: the same
        # DLLs, the same plugins found the same way.
        for name in ("bare_window.exe", "bare_win32.exe"):
            shutil.copy(os.path.join(windows_build, "bench", name), self.folder)
            subprocess.run(["x86_64-w64-mingw32-strip", os.path.join(self.folder, name)], check=True)
        self.prefix = os.path.join(os.path.abspath(windows_build), "bench", "wineprefix")
        self.env = dict(env, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d")
        for name in [k for k in self.env if k.startswith("QT_")]:
            del self.env[name]
        self.env.pop("WAYLAND_DISPLAY", None)
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.exists(os.path.join(self.prefix, "system.reg")):
            bare = dict(self.env)
            bare.pop("DISPLAY", None)
            subprocess.run(["wineboot", "-i"], env=bare, check=True, timeout=120, **quiet)
            subprocess.run(["wineserver", "-w"], env=bare, check=False, timeout=60)
            # A new prefix has no fonts: Qt would draw no text.
            fonts = os.path.join(self.prefix, "drive_c", "windows", "Fonts")
            for name in glob.glob("/usr/share/wine/fonts/*.ttf"):
                shutil.copy(name, fonts)
        self.master = self.slave = None
        self.new_line()
        # Wine names its ports from this key when its server starts.
        subprocess.run(["wine", "reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM48", "/d",
                        os.ttyname(self.slave), "/f"], env=self.env, check=True, timeout=60, **quiet)
        subprocess.run(["wineserver", "-k"], env=self.env, check=False, timeout=60)
        subprocess.run(["wineserver", "-w"], env=self.env, check=False, timeout=60)
        subprocess.run(["wineserver", "-p"], env=self.env, check=True, timeout=60, **quiet)
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, check=False, timeout=60, **quiet)

    def new_line(self):
        """A new pty as COM48. Wine fails every SetCommState after the first on one pty
        (Debian's tcsetattr reads back the 8 data bits a pty keeps), so each run that opens
        the port gets its own; the prefix's link to it is what Wine opens each time."""
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        self.master, self.slave = pty.openpty()
        for fd in (self.master, self.slave):
            tty.setraw(fd, termios.TCSANOW)
        link = os.path.join(self.prefix, "dosdevices", "com48")
        if os.path.isdir(os.path.dirname(link)):
            os.symlink(os.ttyname(self.slave), link + ".new")
            os.replace(link + ".new", link)

    def path(self, name):
        return os.path.join(self.folder, name)

    def command(self, name, *words):
        return ["wine", self.path(name), *words]

    def end(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False, timeout=60)
        shutil.rmtree(os.path.dirname(self.folder), ignore_errors=True)

    def holders(self):
        """Processes other than this one that have the pty's slave open."""
        return private_dev.holders(self.slave)

    def loaded(self, name, *words):
        """What a start does up to its first top-level window's map, from one run with
        WINEDEBUG=+loaddll,+font,+timestamp: the DLLs it loads and when (ms from the first
        line Wine logs), the font faces it opens and the families whose faces it lists."""
        log = tempfile.NamedTemporaryFile(prefix="envoi-trace-", suffix=".log", delete=False)
        traced = dict(self.env, WINEDEBUG="fixme-all,err-all,warn-all,+loaddll,+font,+timestamp")
        drain()
        ev = MapEvent()
        proc = subprocess.Popen(self.command(name, *words), env=traced, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=log)
        while True:
            x11.XNextEvent(dpy, ctypes.byref(ev))
            if ev.type == 19 and not ev.override_redirect:
                break
        stop(proc)
        log.close()
        dlls, faces, families, first = [], 0, set(), None
        with open(log.name, errors="replace") as f:
            for line in f:
                m = re.match(r"(\d+\.\d+):.*Loaded L\"([^\"]+)\".*: (\w+)", line)
                if m:
                    first = first if first is not None else float(m.group(1))
                    dlls.append(((float(m.group(1)) - first) * 1000, m.group(2).split("\\")[-1].lower(), m.group(3)))
                elif "select_font Chosen" in line:
                    faces += 1
                elif "font_EnumFonts facename" in line:
                    families.add(line.split("facename = ", 1)[1].split(" charset")[0])
        os.unlink(log.name)
        return dlls, faces, len(families)


def top_level_named(title, environment):
    for wid in subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title], env=environment,
                              capture_output=True, text=True).stdout.split():
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=environment, capture_output=True,
                             text=True).stdout
        g = dict(line.split("=", 1) for line in out.split())
        return int(wid), int(g["X"]), int(g["Y"])
    return None


def wait(what, timeout=30, step=0.01):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = what()
        if found:
            return found
        time.sleep(step)
    return None


def close_box(window):
    """What a window manager sends for the close box: WM_DELETE_WINDOW."""
    from desktop import Desktop
    stand_in = Desktop.__new__(Desktop)
    stand_in.display = display
    Desktop.close_window(stand_in, window)


def held_and_ended(wine, command, main_title, setup_title, ok):
    """One run: the click on the setup window's OK (ok: where, in it) to the port held
    by the program, then its main window's close box to the process's exit (s)."""
    wine.new_line()
    proc = subprocess.Popen(command, env=wine.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        setup = wait(lambda: top_level_named(setup_title, wine.env))
        main = wait(lambda: top_level_named(main_title, wine.env))
        if not setup or not main:
            raise RuntimeError("%s: its windows never showed" % command[-1])
        time.sleep(0.5)
        setup = top_level_named(setup_title, wine.env)  # where it settled
        subprocess.run(["xdotool", "mousemove", str(setup[1] + ok[0]), str(setup[2] + ok[1])], env=wine.env, check=True)
        t0 = time.monotonic()
        subprocess.run(["xdotool", "click", "1"], env=wine.env, check=True)
        if not wait(wine.holders):
            raise RuntimeError("%s: never held the port" % command[-1])
        held = time.monotonic() - t0
        time.sleep(0.3)
        t0 = time.monotonic()
        close_box(main[0])
        proc.wait(timeout=30)
        return held, time.monotonic() - t0
    finally:
        if proc.poll() is None:
            stop(proc)
        wait(lambda: not wine.holders(), timeout=10)


def windows_figures(windows_build):
    wine = WinePair(windows_build)
    try:
        pair = (("envoi.exe", wine.command("envoi.exe")), ("bare_window.exe", wine.command("bare_window.exe")))
        for name, command in pair:  # a first start of each, not counted: DLLs into the page cache
            stop(start_to_mapped(command, wine.env)[1])
        starts = {name: [] for name, _ in pair}
        for i in range(WINE_RUNS):
            for name, command in pair[::1 if i % 2 == 0 else -1]:
                ms, proc = start_to_mapped(command, wine.env)
                starts[name].append(ms)
                stop(proc)
                time.sleep(0.1)
        traces = {name: wine.loaded(name) for name, _ in pair}
        dlls = {name: traces[name][0] for name in traces}

        # OK to the port held and close to exit; the bare Win32 program first hides its
        # windows as a toolkit does, then leaves them as they are.
        programs = (("envoi.exe", wine.command("envoi.exe"), "envoi", "Setup", (93, 196)),
                    ("bare_win32.exe", wine.command("bare_win32.exe"), "bare Win32", "bare Win32 setup", (100, 100)),
                    ("bare_win32.exe --no-hide", wine.command("bare_win32.exe", "--no-hide"), "bare Win32",
                     "bare Win32 setup", (100, 100)))
        holds = {name: [] for name, *_ in programs}
        for i in range(HOLD_RUNS):
            for name, command, main, setup, ok in programs[::1 if i % 2 == 0 else -1]:
                holds[name].append(held_and_ended(wine, command, main, setup, ok))
    finally:
        wine.end()

    e, b = median(starts["envoi.exe"]), median(starts["bare_window.exe"])
    print("under Wine (%s), warm prefix, the same X server: envoi.exe beside a bare Qt window exe of the same"
          " Windows Qt" % subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip())
    print("                      envoi.exe   bare    ratio   target")
    print("  start to mapped  %6.1f ms  %6.1f ms   %5.3f   <= 1.05   (median of %d runs each, interleaved)"
          % (e, b, e / b, WINE_RUNS))
    print("  start to mapped, fastest run: envoi.exe %.1f ms, bare %.1f ms"
          % (min(starts["envoi.exe"]), min(starts["bare_window.exe"])))
    names = {name: [d for _, d, _ in dlls[name]] for name in dlls}
    print("  DLLs loaded before the first map: envoi.exe %d, bare %d" % (len(names["envoi.exe"]),
                                                                         len(names["bare_window.exe"])))
    for name, other in (("envoi.exe", "bare_window.exe"), ("bare_window.exe", "envoi.exe")):
        only = [(t, d, kind) for t, d, kind in dlls[name] if d not in names[other] and d != name]
        print("    only %-16s %s" % (name + ":", ", ".join("%s (%s, at %.0f ms)" % (d, kind, t) for t, d, kind in only)
                                     or "none"))
    last = {name: dlls[name][-1][0] if dlls[name] else float("nan") for name in dlls}
    print("    last DLL loaded at: envoi.exe %.0f ms, bare %.0f ms after the first (one traced start each)"
          % (last["envoi.exe"], last["bare_window.exe"]))
    print("  font faces opened before the first map: envoi.exe %d, bare %d; families whose faces were listed:"
          " envoi.exe %d, bare %d" % (traces["envoi.exe"][1], traces["bare_window.exe"][1], traces["envoi.exe"][2],
                                      traces["bare_window.exe"][2]))
    print("  the setup's OK to the port held, and the close box to the exit (median of %d runs each, s):" % HOLD_RUNS)
    for name, runs in holds.items():
        print("    %-26s OK to held %6.3f   close to exit %6.3f" % (name, median([h for h, _ in runs]),
                                                                   median([x for _, x in runs])))


try:
    if not args.only_windows:
        linux_figures()
    if args.windows:
        windows_figures(os.path.abspath(args.windows))
finally:
    xvfb.terminate()
