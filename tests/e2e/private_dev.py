"""A /dev of our own for whole-program runs, so that nothing they do reaches the machine's
/dev (an operator's /dev/COM48, say, the udev link to the controller's adapter).

The process moves into a private mount namespace and mounts a tmpfs over /dev holding
only what the programs need: null, zero, full, random and urandom bound from the host
(bound, not copied: no device node is made), an empty shm, and a new devpts instance
with ptmx beside it. envoi-monitor then makes its COM48 link in there, to its own pty.
A plain bind of the host's /dev/pts does not do: its submounts are left out and
opening ptmx fails.

    enter()       moves this process (still single-threaded) into its own /dev
    is_private()  whether this process already runs in one
    ensure(why)   enter() unless already inside; exits 77 (CTest's skip) when not root
    holders(fd)   the other processes that have fd's file open (a pty's slave, say)

Run as a program, `private_dev.py COMMAND...` runs COMMAND inside one."""

import ctypes
import os
import sys

SKIP = 77
MARK = "ENVOI_PRIVATE_DEV"

CLONE_NEWNS = 0x00020000
MS_NOSUID, MS_NODEV, MS_NOEXEC = 0x2, 0x4, 0x8
MS_BIND, MS_REC, MS_PRIVATE = 0x1000, 0x4000, 0x40000

# Device files bound in from the host; the programs open nothing else there.
BOUND = ("null", "zero", "full", "random", "urandom")
LINKS = {"ptmx": "pts/ptmx", "fd": "/proc/self/fd", "stdin": "/proc/self/fd/0",
         "stdout": "/proc/self/fd/1", "stderr": "/proc/self/fd/2"}

_libc = ctypes.CDLL(None, use_errno=True)
_libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p]


def _check(result, what):
    if result != 0:
        error = ctypes.get_errno()
        raise OSError(error, "%s: %s" % (what, os.strerror(error)))


def _mount(source, target, fstype, flags, data=None):
    enc = lambda s: s.encode() if s is not None else None
    _check(_libc.mount(enc(source), enc(target), enc(fstype), flags, enc(data)),
           "mount %s on %s" % (fstype or source, target))


def _dev_mount():
    """The filesystem type mounted at /dev as this process sees it (the last mount there wins)."""
    fstype = None
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            if fields[4] == "/dev":
                fstype = fields[fields.index("-") + 1]
    return fstype


def is_private():
    return os.environ.get(MARK) == "1" and _dev_mount() == "tmpfs"


def enter():
    _check(_libc.unshare(CLONE_NEWNS), "unshare")
    # Nothing mounted from here on may propagate back to the machine.
    _mount(None, "/", None, MS_REC | MS_PRIVATE)
    # O_PATH: a handle on the device file that never opens the device itself.
    held = {name: os.open("/dev/" + name, os.O_PATH) for name in BOUND}
    _mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=755,size=1m")
    for name, fd in held.items():
        os.close(os.open("/dev/" + name, os.O_CREAT | os.O_WRONLY, 0o666))
        _mount("/proc/self/fd/%d" % fd, "/dev/" + name, None, MS_BIND)
        os.close(fd)
    os.mkdir("/dev/pts", 0o755)
    _mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=620")
    os.mkdir("/dev/shm", 0o1777)
    _mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777")
    for name, target in LINKS.items():
        os.symlink(target, "/dev/" + name)
    os.environ[MARK] = "1"


def holders(fd):
    """Processes other than this one that have the file open that fd is open on. Compared
    by device and inode, not by path: other runs have a /dev/pts/0 of their own."""
    mine = os.fstat(fd)
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if int(pid) == os.getpid():
            continue
        try:
            for entry in os.listdir("/proc/%s/fd" % pid):
                seen = os.stat("/proc/%s/fd/%s" % (pid, entry))
                if (seen.st_dev, seen.st_ino) == (mine.st_dev, mine.st_ino):
                    found.append(int(pid))
        except OSError:
            pass
    return found


def ensure(why):
    if is_private():
        return
    if os.geteuid() != 0:
        print("skipped: %s needs root for a private /dev (a mount namespace)" % why, flush=True)
        sys.exit(SKIP)
    try:
        enter()
    except OSError as e:
        print("skipped: no private /dev for %s (%s)" % (why, e), flush=True)
        sys.exit(SKIP)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: private_dev.py COMMAND [ARG...]")
    ensure(os.path.basename(sys.argv[1]))
    os.execvp(sys.argv[1], sys.argv[1:])
