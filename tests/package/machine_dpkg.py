"""This machine's dpkg database, copied for a root of the test's own at a moment when no apt
or dpkg works on it. Nothing here locks, opens or writes the database: whether apt or dpkg is
at work is read from /proc (who has its lock files open), so a package manager started
beside the test is never refused nor held up by it.

    copy_when_idle(admindir, into, timeout)   seconds waited; Busy or Interrupted otherwise
"""

import os
import shutil
import time

# apt takes the first, dpkg both; each keeps them open for as long as it works, and while
# it waits for them.
LOCKS = ("lock-frontend", "lock")


class Busy(AssertionError):
    pass


class Interrupted(AssertionError):
    pass


def holders(admindir):
    """{pid: command line} of the processes that have admindir's lock files open."""
    wanted = set()
    for name in LOCKS:
        try:
            st = os.stat(os.path.join(admindir, name))
        except FileNotFoundError:
            continue
        wanted.add((st.st_dev, st.st_ino))
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        fds = "/proc/%s/fd" % pid
        try:
            names = os.listdir(fds)
        except OSError:
            continue  # gone, or not ours to read
        for fd in names:
            try:
                # The name first, then the file itself: the same name in another root
                # (another test's scratch) is another file.
                if os.path.basename(os.readlink(os.path.join(fds, fd))) not in LOCKS:
                    continue
                st = os.stat(os.path.join(fds, fd))
            except OSError:
                continue
            if (st.st_dev, st.st_ino) in wanted:
                found[int(pid)] = command_line(pid)
                break
    return found


def command_line(pid):
    try:
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def journal(admindir):
    """What a dpkg at work has not yet folded into its status file."""
    try:
        return sorted(os.listdir(os.path.join(admindir, "updates")))
    except FileNotFoundError:
        return []


def signature(admindir):
    st = os.stat(os.path.join(admindir, "status"))
    return st.st_ino, st.st_size, st.st_mtime_ns


def copy_when_idle(admindir, into, timeout, step=0.2):
    """Copies admindir's tree into the directory into once no process has its locks open and
    its journal is empty, and again if that changed while it copied. Returns the seconds it
    waited for that moment. Raises Busy, with the processes at work, when no such moment comes within timeout
    seconds; Interrupted when the journal holds entries and nobody is at work, twice in a
    row: a dpkg that was stopped half way, which only `dpkg --configure -a` mends."""
    started = time.monotonic()
    deadline = started + timeout
    left_over = None
    while True:
        busy, entries = holders(admindir), journal(admindir)
        if not busy and not entries:
            waited = time.monotonic() - started
            before = signature(admindir)
            for name in os.listdir(into):
                path = os.path.join(into, name)
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.unlink(path)
            shutil.copytree(admindir, into, symlinks=True, dirs_exist_ok=True)
            if not holders(admindir) and not journal(admindir) and signature(admindir) == before:
                return waited
            left_over = None
            continue
        if not busy:
            if left_over == entries:
                raise Interrupted("the machine's dpkg was interrupted: %s/updates holds %s with no apt or dpkg "
                                  "at work; `dpkg --configure -a` mends it" % (admindir, " ".join(entries)))
            left_over = entries
        else:
            left_over = None
        if time.monotonic() >= deadline:
            at_work = "; ".join("pid %d: %s" % (pid, cmd) for pid, cmd in sorted(busy.items()))
            raise Busy("the machine's dpkg was busy for the whole %.0f s waited: %s" % (
                timeout, at_work or "its journal changing, with nobody holding its locks"))
        time.sleep(step)
