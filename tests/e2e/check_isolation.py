#!/usr/bin/python3
"""Shows that the test suite leaves the machine's /dev/COM48 alone, and that two suites
can run at once. As root:

    tests/e2e/check_isolation.py [--bench] BUILD [BUILD2] [-- CTEST_ARGS...]

It puts a sentinel at /dev/COM48 (a link to a fifo of its own, as an operator's udev link
would point at the adapter), watches both with inotify, runs the whole CTest suite of
BUILD (and at the same time of BUILD2, another clone's build), with --bench the program
benchmark too, then checks that the link and its target are as they were, that nothing
opened the target, and that every suite passed with its end-to-end test run, not skipped.
It refuses to start when /dev/COM48 already exists, and removes only its own sentinel."""

import argparse
import ctypes
import os
import signal
import struct
import subprocess
import sys
import tempfile

PORT = "/dev/COM48"
HERE = os.path.dirname(os.path.abspath(__file__))

IN_ACCESS, IN_MODIFY, IN_ATTRIB, IN_CLOSE_WRITE, IN_CLOSE_NOWRITE, IN_OPEN = 0x1, 0x2, 0x4, 0x8, 0x10, 0x20
IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE, IN_DELETE_SELF, IN_MOVE_SELF = 0x40, 0x80, 0x100, 0x200, 0x400, 0x800
IN_NONBLOCK = 0o4000
ANY = 0xFFF

libc = ctypes.CDLL(None, use_errno=True)


class Watch:
    """inotify on the fifo (any open, read, write, change) and on /dev (the link's name)."""

    def __init__(self, target):
        self.fd = libc.inotify_init1(IN_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.target = libc.inotify_add_watch(self.fd, target.encode(), ANY)
        self.dev = libc.inotify_add_watch(self.fd, b"/dev", ANY)
        if self.target < 0 or self.dev < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")

    def events(self):
        """(where, mask) for every event since the last call: the target's, and /dev's on COM48."""
        out = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return out
            at = 0
            while at < len(data):
                wd, mask, _, size = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + size].rstrip(b"\0").decode()
                at += 16 + size
                if wd == self.target:
                    out.append(("target", mask))
                elif wd == self.dev and name == os.path.basename(PORT):
                    out.append((PORT, mask))


def snapshot(path):
    st = os.lstat(path)
    return (st.st_ino, st.st_mode, st.st_uid, st.st_gid, st.st_size, st.st_mtime_ns, st.st_ctime_ns)


def run_suites(builds, ctest_args, bench):
    procs = []
    for build in builds:
        log = open(os.path.join(build, "isolation-ctest.log"), "w")
        cmd = ["ctest", "--test-dir", build, "--output-on-failure"] + ctest_args
        procs.append((build, log, subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT)))
    if bench:
        log = open(os.path.join(builds[0], "isolation-bench.log"), "w")
        bench_cmd = [sys.executable, os.path.join(HERE, "..", "..", "bench", "bench_program.py"), builds[0]]
        procs.append((builds[0] + " (benchmark)", log, subprocess.Popen(bench_cmd, stdout=log, stderr=subprocess.STDOUT)))
    ok = True
    for name, log, proc in procs:
        rc = proc.wait()
        log.close()
        with open(log.name) as f:
            text = f.read()
        e2e = [line.strip() for line in text.splitlines() if "e2e_operator" in line and "Test #" in line]
        print("%s: exit %d%s  (log %s)" % (name, rc, ("; " + e2e[0]) if e2e else "", log.name))
        suite = not name.endswith("(benchmark)")
        if rc != 0 or (suite and not (e2e and "Passed" in e2e[0])):
            ok = False
    return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", action="store_true", help="run the program benchmark at the same time")
    parser.add_argument("builds", nargs="+", help="one or two build directories")
    argv = sys.argv[1:]
    split = argv.index("--") if "--" in argv else len(argv)
    args, ctest_args = parser.parse_args(argv[:split]), argv[split + 1:]
    if os.geteuid() != 0:
        sys.exit("check_isolation: needs root (the sentinel goes to %s)" % PORT)
    if os.path.lexists(PORT):
        sys.exit("check_isolation: %s exists on this machine; left alone, nothing checked" % PORT)
    builds = [os.path.abspath(b) for b in args.builds]

    scratch = tempfile.mkdtemp(prefix="envoi-sentinel-")
    target = os.path.join(scratch, "line")
    os.mkfifo(target, 0o600)
    watch = Watch(target)
    os.symlink(target, PORT)
    mine = snapshot(PORT)
    problems = []
    # Signals end the run through the finally below, so the sentinel never stays behind.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(1))
    try:
        link_before, target_before = snapshot(PORT), snapshot(target)
        # The watch must see an open through the link, or its silence proves nothing.
        os.close(os.open(PORT, os.O_RDWR | os.O_NONBLOCK))
        if not any(where == "target" and mask & IN_OPEN for where, mask in watch.events()):
            problems.append("the watch does not see an open of the target; nothing proven")
        target_before = snapshot(target)
        print("sentinel %s -> %s (a fifo), watched; running %s" % (
            PORT, target, " and ".join("ctest in " + b for b in builds) + (" and the benchmark" if args.bench else "")),
            flush=True)
        if not run_suites(builds, ctest_args, args.bench):
            problems.append("a run failed or skipped its end-to-end test")
        seen = watch.events()
        opens = sum(1 for where, mask in seen if where == "target" and mask & IN_OPEN)
        if opens:
            problems.append("the target was opened %d time%s" % (opens, "s" if opens > 1 else ""))
        others = sorted({"%s 0x%x" % e for e in seen if not (e[0] == "target" and e[1] & (IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))})
        if others:
            problems.append("inotify events: " + ", ".join(others))
        if not os.path.islink(PORT) or os.readlink(PORT) != target or snapshot(PORT) != link_before:
            problems.append("%s changed" % PORT)
        if snapshot(target) != target_before:
            problems.append("the target changed")
    finally:
        # Only our own sentinel: the same link, by inode.
        if os.path.lexists(PORT) and snapshot(PORT)[0] == mine[0]:
            os.unlink(PORT)
        os.unlink(target)
        os.rmdir(scratch)
    for p in problems:
        print("FAILED: " + p)
    if not problems:
        print("isolation holds: %s and its target untouched and never opened; %d suite%s passed" % (
            PORT, len(builds), "s" if len(builds) > 1 else ""))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
