"""Debian roots made with debootstrap from the archive this machine's apt uses, for the
checks that need another system than this one: an autopkgtest testbed, another Debian
release to build on.

Making one takes minutes and some hundred megabytes from the archive, so each is made once
per recipe (release, variant, packages, archive) into ~/.cache/envoi/roots and kept there;
a lock lets one run make it while another waits for it. Nothing ever writes into a kept
root again: every run uses it through an overlay whose writes go to a tmpfs of its own
(Overlay), so two runs share it at once and each throws its changes away.

A root of another architecture runs under QEMU's user-mode emulator, Debian 13's (Emulation):
it is registered with binfmt_misc in a user namespace of the run's own, never in the
machine's, so that the machine's entries stay as they are and each run has its own.

    Recipe(suite, ..., arch).ensure(log)  the kept root's path, made first if need be (and older
                                          recipes' roots that no run uses removed)
    Recipe.release()                      the run is done with it
    Overlay(lower, binds, emulation)      a throw-away copy: commands run chrooted into it
    Emulation(arch)                       what runs another architecture's programs for this run
    mirror()                              the Debian archive this machine's apt fetches from"""

import ctypes
import fcntl
import glob
import hashlib
import os
import shutil
import subprocess
import tempfile

CACHE = os.environ.get("ENVOI_ROOT_CACHE", os.path.expanduser("~/.cache/envoi/roots"))
# Bumped when the way a root is made changes, so that old roots are not taken for new ones.
RECIPE = "1"
COMPLETE = ".envoi-root-complete"


def run(cmd, **kw):
    if "stdout" not in kw:
        kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    return subprocess.run(cmd, **kw)


def mirror():
    """The URI of the main Debian archive among apt's sources (not its security one)."""
    out = run(["apt-get", "indextargets", "--format", "$(REPO_URI) $(RELEASE) $(ORIGIN)"])
    for line in out.stdout.splitlines():
        fields = line.split()
        if len(fields) >= 2 and "-" not in fields[1] and "security" not in fields[0]:
            return fields[0].rstrip("/")
    return "http://deb.debian.org/debian"


def architecture():
    return run(["dpkg", "--print-architecture"], check=True).stdout.strip()


CLONE_NEWNS, CLONE_NEWUSER = 0x00020000, 0x10000000
MS_REC, MS_PRIVATE = 0x4000, 0x40000
LIBC = ctypes.CDLL(None, use_errno=True)


def _call(result, what):
    if result != 0:
        errno = ctypes.get_errno()
        raise OSError(errno, "%s: %s" % (what, os.strerror(errno)))


def private_mounts():
    """Puts this process, and all it starts, in a mount namespace of its own: whatever
    happens, the mounts made there go with it."""
    _call(LIBC.unshare(CLONE_NEWNS), "unshare(CLONE_NEWNS)")
    _call(LIBC.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None), "mount --make-rprivate /")


# Debian's architectures by QEMU's names for them; those this machine runs itself have none.
QEMU_NAMES = {"arm64": "aarch64", "armhf": "arm", "armel": "arm", "s390x": "s390x", "ppc64el": "ppc64le",
              "riscv64": "riscv64", "mips64el": "mips64el", "i386": "i386", "amd64": "x86_64"}
# Debian 13's emulator, and its package checker for what is built under it.
TOOLS = "lintian, qemu-user"
NATIVE = {"amd64": {"amd64", "i386"}, "arm64": {"arm64", "armhf", "armel"}}


class Emulation:
    """QEMU's user-mode emulator of Debian 13, from the same archive (an older one may refuse
    ioctls envoi needs), made to run arch's programs for this run: its entry is registered in
    a binfmt_misc of a user namespace that a holder process keeps, and each process that is
    to run them joins that namespace (join(), from a single-threaded process: a child about
    to exec). Where this machine runs arch itself, there is nothing to register and join()
    does nothing. close() ends it; the entry goes with the namespace."""

    def __init__(self, arch, log=None):
        self.arch = arch
        self.native = arch in NATIVE.get(architecture(), {architecture()})
        self._holder = self._userns = None
        self.tools = Recipe("tools", "trixie", install=TOOLS)
        if self.native:
            return
        path, _ = self.tools.ensure(log)
        qemu = QEMU_NAMES[arch]
        with open(os.path.join(path, "usr", "share", "qemu", "binfmt.d", "qemu-%s.conf" % qemu)) as f:
            fields = f.read().strip().split(":")
        # :name:type:offset:magic:mask:interpreter:flags, the interpreter opened now (F), so
        # that it runs inside any root.
        fields[1] = "envoi-" + qemu
        fields[6] = path + fields[6]
        if "F" not in fields[7]:
            fields[7] += "F"
        self._start(":".join(fields))

    def _start(self, entry):
        ready_r, ready_w = os.pipe()
        mapped_r, mapped_w = os.pipe()
        self._stop_r, self._stop_w = os.pipe()
        pid = os.fork()
        if pid == 0:
            status = 1
            try:
                os.close(ready_r)
                os.close(mapped_w)
                os.close(self._stop_w)
                _call(LIBC.unshare(CLONE_NEWUSER | CLONE_NEWNS), "unshare")
                os.write(ready_w, b"u")
                os.read(mapped_r, 1)
                os.setresgid(0, 0, 0)
                os.setresuid(0, 0, 0)
                # The namespace's own binfmt_misc, where the machine's is, seen by the holder alone.
                where = "/proc/sys/fs/binfmt_misc"
                _call(LIBC.mount(b"binfmt_misc", where.encode(), b"binfmt_misc", 0, None), "mount binfmt_misc")
                with open(os.path.join(where, "register"), "w") as f:
                    f.write(entry)
                os.write(ready_w, b"r")
                os.read(self._stop_r, 1)
                status = 0
            except BaseException as e:
                os.write(ready_w, ("!%s" % e).encode())
            os._exit(status)
        os.close(ready_w)
        os.close(mapped_r)
        os.close(self._stop_r)
        self._holder = pid
        try:
            said = os.read(ready_r, 1)
            if said == b"u":
                # The same ids inside as outside, every one of them.
                for name, line in (("uid_map", "0 0 4294967295"), ("gid_map", "0 0 4294967295")):
                    with open("/proc/%d/%s" % (pid, name), "w") as f:
                        f.write(line)
                os.write(mapped_w, b"m")
                said = os.read(ready_r, 4096)
            if said != b"r":
                raise OSError("registering QEMU for %s with binfmt_misc failed: %s"
                              % (self.arch, said.decode(errors="replace").lstrip("!") or "the holder ended"))
            self._userns = os.open("/proc/%d/ns/user" % pid, os.O_RDONLY | os.O_CLOEXEC)
        except BaseException:
            self.close()
            raise
        finally:
            os.close(ready_r)
            os.close(mapped_w)

    def join(self):
        if self._userns is not None:
            _call(LIBC.setns(self._userns, CLONE_NEWUSER), "setns")

    def version(self, root):
        """What runs root's programs: QEMU's own line, or "native"."""
        if self.native:
            return "native"

        def enter():
            self.join()
            os.chroot(root)
            os.chdir("/")
        out = run(["/bin/true"], env={"QEMU_VERSION": "1", "PATH": "/usr/bin:/bin"}, preexec_fn=enter)
        return (out.stdout.strip().splitlines() or ["none: " + out.stderr.strip()])[0]

    def close(self):
        if self._userns is not None:
            os.close(self._userns)
            self._userns = None
        if self._holder is not None:
            os.close(self._stop_w)
            os.waitpid(self._holder, 0)
            self._holder = None
        self.tools.release()


class Recipe:
    """A root: debootstrap's variant of a release, then install (an apt dependency string,
    build profiles and all) installed, and what download (another) names fetched into apt's
    cache without being installed, for a testbed that installs it itself without fetching.
    user, when given, is an ordinary account made in it."""

    def __init__(self, name, suite, variant="minbase", install="", download="", user=None, arch=None,
                 emulation=None):
        self.suite, self.variant, self.install, self.download, self.user = suite, variant, install, download, user
        self.arch = arch or architecture()
        self.emulation = emulation
        self.mirror = mirror()
        recipe = "\n".join([RECIPE, suite, variant, install, download, user or "", self.mirror, self.arch])
        self.key = hashlib.sha256(recipe.encode()).hexdigest()[:12]
        self._lock = None
        foreign = "" if self.arch == architecture() else "-" + self.arch
        self.name = "%s-%s%s-%s" % (name, suite, foreign, self.key)
        self.path = os.path.join(CACHE, self.name)

    def ensure(self, log=None):
        """The root, made first when no run has made it yet; True as second value when this
        call made it. It stays this run's until release()."""
        os.makedirs(CACHE, exist_ok=True)
        self._lock = open(self.path + ".lock", "w")
        # Shared while in use: a run of a newer recipe removes this root only once no run has
        # it, and runs that find it made share it at once.
        fcntl.flock(self._lock, fcntl.LOCK_SH)
        if os.path.exists(os.path.join(self.path, COMPLETE)):
            return self.path, False
        fcntl.flock(self._lock, fcntl.LOCK_EX)
        made = not os.path.exists(os.path.join(self.path, COMPLETE))
        if made:
            self._make(log or self.path + ".log")
            self._prune()
        fcntl.flock(self._lock, fcntl.LOCK_SH)
        return self.path, made

    def release(self):
        if self._lock is not None:
            self._lock.close()
            self._lock = None

    def _prune(self):
        """Roots of the same name and release made from older recipes, that no run uses."""
        prefix = self.name[:-len(self.key)]
        # Exactly a key's length after the prefix: build-trixie- is not build-trixie-arm64-.
        for lock_path in glob.glob(os.path.join(CACHE, prefix + "?" * len(self.key) + ".lock")):
            old = lock_path[:-len(".lock")]
            if old == self.path:
                continue
            with open(lock_path, "w") as lock:
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    continue
                for path in (old, old + ".new"):
                    shutil.rmtree(path, ignore_errors=True)
                for path in (old + ".log", lock_path):
                    if os.path.exists(path):
                        os.unlink(path)

    def _make(self, log):
        new = self.path + ".new"
        shutil.rmtree(new, ignore_errors=True)
        with open(log, "w") as out:
            def step(cmd, **kw):
                out.write("$ %s\n" % " ".join(cmd))
                out.flush()
                done = subprocess.run(cmd, stdout=out, stderr=subprocess.STDOUT, **kw)
                if done.returncode != 0:
                    raise AssertionError("making the %s root failed at %s; see %s" % (self.suite, cmd[0], log))

            def enter():
                # /proc in a mount namespace of the command's own, then the emulation, if any.
                _call(LIBC.unshare(CLONE_NEWNS), "unshare")
                _call(LIBC.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None), "mount --make-rprivate /")
                _call(LIBC.mount(b"proc", (new + "/proc").encode(), b"proc", 0, None), "mount proc")
                if self.emulation is not None:
                    self.emulation.join()
                os.chroot(new)
                os.chdir("/")

            def inside(cmd):
                step(["env", "DEBIAN_FRONTEND=noninteractive", "LC_ALL=C.UTF-8"] + cmd, preexec_fn=enter)

            first = ["debootstrap", "--variant=" + self.variant, "--components=main"]
            if self.arch != architecture():
                # The first stage unpacks; the second, run by the emulated programs, configures.
                step(first + ["--arch=" + self.arch, "--foreign", self.suite, new, self.mirror])
                # In the emulation's user namespace no device can be made: debootstrap is told it
                # runs in a container, so that it does not try (the first stage made them).
                inside(["env", "container=lxc", "/debootstrap/debootstrap", "--second-stage"])
            else:
                step(first + [self.suite, new, self.mirror])
            shutil.copy("/etc/resolv.conf", os.path.join(new, "etc", "resolv.conf"))
            # Nothing installed there starts a service on this machine.
            with open(os.path.join(new, "usr", "sbin", "policy-rc.d"), "w") as f:
                f.write("#!/bin/sh\nexit 101\n")
            os.chmod(os.path.join(new, "usr", "sbin", "policy-rc.d"), 0o755)
            if self.install:
                inside(["apt-get", "satisfy", "-y", "-q", "--no-install-recommends", self.install])
            inside(["apt-get", "clean"])
            if self.download:
                inside(["apt-get", "satisfy", "-y", "-q", "--download-only", "--no-install-recommends",
                        self.download])
            if self.user:
                inside(["useradd", "--create-home", "--shell", "/bin/sh", self.user])
        open(os.path.join(new, COMPLETE), "w").close()
        os.rename(new, self.path)


class Overlay:
    """A copy-on-write overlay of lower whose writes go to a private tmpfs, with /proc, a
    read-only /sys and a /dev of its own (a new devpts instance, never the machine's
    devices); the paths of binds are bound in at the same place. The caller must be in a
    mount namespace of its own, so that whatever happens, the mounts go with it."""

    def __init__(self, lower, binds=(), prefix="envoi-overlay-", emulation=None):
        self.lower = lower
        self.emulation = emulation
        self.base = tempfile.mkdtemp(prefix=prefix)
        self.root = os.path.join(self.base, "root")
        try:
            self._mount(binds)
        except BaseException:
            self.close()
            raise

    def _mount(self, binds):
        run(["mount", "-t", "tmpfs", "tmpfs", self.base], check=True)
        for d in ("upper", "work", "root"):
            os.mkdir(os.path.join(self.base, d))
        run(["mount", "-t", "overlay", "overlay", "-o",
             "lowerdir=%s,upperdir=%s/upper,workdir=%s/work" % (self.lower, self.base, self.base), self.root],
            check=True)
        r = self.root
        run(["mount", "-t", "proc", "proc", r + "/proc"], check=True)
        run(["mount", "-t", "sysfs", "-o", "ro", "sysfs", r + "/sys"], check=True)
        # A /dev of its own: the few devices a package manager, a build and a Qt program need.
        run(["mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", r + "/dev"], check=True)
        for name, major, minor in (("null", 1, 3), ("zero", 1, 5), ("full", 1, 7), ("random", 1, 8),
                                   ("urandom", 1, 9), ("tty", 5, 0)):
            os.mknod(r + "/dev/" + name, 0o20666, os.makedev(major, minor))
            os.chmod(r + "/dev/" + name, 0o666)
        for d in ("pts", "shm"):
            os.mkdir(r + "/dev/" + d)
        run(["mount", "-t", "devpts", "-o", "newinstance,ptmxmode=0666", "devpts", r + "/dev/pts"], check=True)
        os.symlink("pts/ptmx", r + "/dev/ptmx")
        for name, target in (("fd", "/proc/self/fd"), ("stdin", "/proc/self/fd/0"), ("stdout", "/proc/self/fd/1"),
                             ("stderr", "/proc/self/fd/2")):
            os.symlink(target, r + "/dev/" + name)
        run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", r + "/dev/shm"], check=True)
        for path in binds:
            if os.path.isdir(path):
                os.makedirs(r + path, exist_ok=True)
            elif not os.path.lexists(r + path):
                os.makedirs(os.path.dirname(r + path), exist_ok=True)
                open(r + path, "w").close()
            run(["mount", "--bind", path, r + path], check=True)

    def enter(self):
        if self.emulation is not None:
            self.emulation.join()
        os.chroot(self.root)
        os.chdir("/")

    def run(self, cmd, **kw):
        return run(cmd, preexec_fn=self.enter, **kw)

    def popen(self, cmd, **kw):
        return subprocess.Popen(cmd, preexec_fn=self.enter, **kw)

    def exists(self, path):
        return os.path.lexists(self.root + path)

    def tree(self, tops=("/usr", "/etc", "/opt", "/srv")):
        """Every path under the places a package installs to."""
        paths = {top for top in tops if os.path.lexists(self.root + top)}
        for top in tops:
            for dirpath, dirnames, filenames in os.walk(self.root + top):
                for n in dirnames + filenames:
                    paths.add(os.path.join(dirpath, n)[len(self.root):])
        return paths

    def close(self):
        # Lazily if need be: a program still starting inside must not keep the mounts.
        for path in (self.root, self.base):
            if os.path.ismount(path) and run(["umount", "-R", path]).returncode != 0:
                run(["umount", "-R", "-l", path])
        try:
            os.rmdir(self.base)
        except OSError:
            pass


def build_depends(control):
    """debian/control's Build-Depends as one line, as apt-get satisfy takes it."""
    with open(control, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if not line.startswith("#")]
    field, inside = [], False
    for line in lines:
        if line.startswith("Build-Depends:"):
            field.append(line.split(":", 1)[1])
            inside = True
        elif inside and line[:1] in (" ", "\t"):
            field.append(line)
        else:
            inside = False
    return ", ".join(" ".join(d.split()) for d in " ".join(field).split(",") if d.strip())
