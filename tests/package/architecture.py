"""envoi's Debian package built for another architecture, as Debian's builders build it: the
source package unpacked and built by dpkg-buildpackage as an ordinary user without the
network, unit tests and all, in a throw-away overlay of a Debian 13 root of that
architecture (made once with debootstrap and kept in ~/.cache/envoi/roots, with the package's
Build-Depends and what its autopkgtest needs fetched into it), run under Debian 13's QEMU
where this machine cannot run it itself (roots.Emulation).

    Machine(arch, source)             the emulation and the kept root, made first if need be
    Machine.build(what, out, jobs)    builds a .dsc or a tree there; packages, .changes and log to out
    Machine.lintian(changes)          Debian 13's lintian on what was built, run natively
    source_package(source, into)      the .dsc as scripts/package makes it
    architecture.py ARCH WHAT OUT     builds WHAT for ARCH into OUT (scripts/package --arch)"""

import argparse
import email.parser
import glob
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build_log  # noqa: E402
import roots  # noqa: E402

SUITE = "trixie"
# Debian 13's point-release updates of s390x and ppc64el (its libc6 and apt among them) are
# missing from the archive this machine fetches from: those build on Debian 12, under the
# same emulator.
SUITES = {"s390x": "bookworm", "ppc64el": "bookworm"}


def suite_for(arch):
    return SUITES.get(arch, SUITE)
USER = "builder"
HOME = "/home/" + USER
CLONE_NEWNET = 0x40000000


def run(cmd, **kw):
    if "stdout" not in kw:
        kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    return subprocess.run(cmd, **kw)


def test_depends(source):
    """What the autopkgtest's tests depend on beside the package itself."""
    with open(os.path.join(source, "debian", "tests", "control"), encoding="utf-8") as f:
        text = "".join(line for line in f if not line.startswith("#"))
    stanzas = [email.parser.Parser().parsestr(s) for s in re.split(r"\n\s*\n", text) if s.strip()]
    needs = {d.strip() for s in stanzas for d in s.get("Depends", "").split(",")}
    return sorted(d for d in needs if d and d != "@")


def source_package(source, into):
    """The source package made as scripts/package makes it (the files git knows, as old as the
    release, in envoi-VERSION); the path of its .dsc."""
    changelog = os.path.join(source, "debian", "changelog")
    version, released = (run(["dpkg-parsechangelog", "-l", changelog, "-S", field], check=True).stdout.strip()
                         for field in ("Version", "Timestamp"))
    tree = os.path.join(into, "envoi-" + version)
    os.makedirs(tree)
    build_log.copy_source(source, tree)
    run(["find", tree, "-exec", "touch", "-h", "-d", "@" + released, "{}", "+"], check=True)
    out = run(["dpkg-source", "-b", os.path.basename(tree)], cwd=into)
    if out.returncode != 0:
        raise AssertionError("dpkg-source failed:\n" + out.stdout + out.stderr)
    shutil.rmtree(tree)
    return glob.glob(os.path.join(into, "envoi_*.dsc"))[0]


class Machine:
    """A Debian 13 root of arch, ready to build the package whose source is source (its
    Build-Depends installed, its tests' needs fetched), and what runs its programs."""

    def __init__(self, arch, source, suite=None, log=None):
        self.arch, self.suite = arch, suite or suite_for(arch)
        self.emulation = roots.Emulation(arch)
        install = roots.build_depends(os.path.join(source, "debian", "control"))
        self.recipe = roots.Recipe("build", self.suite, variant="buildd", install=install,
                                   download=", ".join(test_depends(source)), user=USER, arch=arch,
                                   emulation=self.emulation)
        started = time.monotonic()
        self.root, self.made = self.recipe.ensure(log)
        self.seconds = time.monotonic() - started
        self.emulator = self.emulation.version(self.root)

    def overlay(self, prefix):
        return roots.Overlay(self.root, prefix=prefix, emulation=self.emulation)

    def build(self, what, out, jobs, options=""):
        """dpkg-buildpackage -b, in a fresh overlay, of what: a .dsc (unpacked there, as
        Debian's builders do) or a source tree (copied there, as from a checkout). Its files
        and build.log go to out. Returns its exit status and its log."""
        overlay = self.overlay("envoi-%s-build-" % self.arch)
        try:
            place = overlay.root + HOME
            if what.endswith(".dsc"):
                tree = HOME + "/envoi"
                for f in glob.glob(os.path.join(os.path.dirname(what), "envoi_*")):
                    shutil.copy(f, place)
            else:
                # Deeper than a .dsc's: the place of the build must not show in what it builds.
                tree = HOME + "/checkout/deeper/envoi"
                shutil.copytree(what, overlay.root + tree, symlinks=True)
            run(["chown", "-R", "--reference=" + place, place], check=True)
            env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": HOME, "LC_ALL": "C.UTF-8",
                   "DEB_BUILD_OPTIONS": options if "parallel=" in options else ("%s parallel=%d" % (options, jobs)).strip()}

            def enter():
                # No network, as on Debian's builders.
                roots._call(roots.LIBC.unshare(CLONE_NEWNET), "unshare(CLONE_NEWNET)")
                overlay.enter()
                os.chdir(HOME)
            user = ["runuser", "-u", USER, "--", "env"] + ["%s=%s" % kv for kv in env.items()]
            log, status = "", 0
            if what.endswith(".dsc"):
                unpack = run(user + ["dpkg-source", "-x", os.path.basename(what), tree], preexec_fn=enter, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                log, status = unpack.stdout, unpack.returncode
            if status == 0:
                built = run(user + ["sh", "-c", 'cd "$0" && exec dpkg-buildpackage -us -uc -b', tree],
                            preexec_fn=enter, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                log += built.stdout
                status = built.returncode
            os.makedirs(out, exist_ok=True)
            with open(os.path.join(out, "build.log"), "w") as f:
                f.write(log)
            parent = os.path.dirname(overlay.root + tree)
            for f in glob.glob(parent + "/envoi*_%s.*" % self.arch):
                shutil.copy(f, out)
            return status, log
        finally:
            overlay.close()

    def flags(self, source, name):
        """dpkg-buildflags' value of name in the root, under debian/rules' maintainer options."""
        with open(os.path.join(source, "debian", "rules"), encoding="utf-8") as f:
            options = re.search(r"^export DEB_BUILD_MAINT_OPTIONS\s*=\s*(.*)$", f.read(), re.M).group(1).strip()
        overlay = self.overlay("envoi-%s-flags-" % self.arch)
        try:
            out = overlay.run(["env", "DEB_BUILD_MAINT_OPTIONS=" + options, "dpkg-buildflags", "--get", name],
                              check=True)
            return out.stdout.split()
        finally:
            overlay.close()

    def lintian(self, changes):
        """Debian 13's lintian on changes and the files it lists, in an overlay of the
        emulator's root (its own architecture, so it runs at full speed): (exit status, report)."""
        tools, _ = self.emulation.tools.ensure()
        overlay = roots.Overlay(tools, binds=[os.path.dirname(os.path.abspath(changes))],
                                prefix="envoi-%s-lintian-" % self.arch)
        try:
            out = overlay.run(["lintian", "--info", "--display-info", "--tag-display-limit", "0",
                               os.path.abspath(changes)])
            return out.returncode, out.stdout + out.stderr
        finally:
            overlay.close()

    def close(self):
        self.recipe.release()
        self.emulation.close()


def main():
    parser = argparse.ArgumentParser(description="builds envoi's source package for another architecture")
    parser.add_argument("arch")
    parser.add_argument("what", help="a .dsc, or a source tree")
    parser.add_argument("out")
    parser.add_argument("--options", default="", help="DEB_BUILD_OPTIONS beside parallel=")
    parser.add_argument("--suite", help="the Debian release's code name (by default, the architecture's)")
    parser.add_argument("--lintian", action="store_true", help="then lintian on what was built, as scripts/package")
    parser.add_argument("--source", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    parser.add_argument("--jobs", type=int, default=max(1, min(8, os.cpu_count() or 1)))
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("building for another architecture needs root (debootstrap, the mounts, the chroot)")
    if shutil.which("debootstrap") is None:
        sys.exit("debootstrap is missing: scripts/setup --test installs it")
    roots.private_mounts()
    machine = Machine(args.arch, os.path.abspath(args.source), suite=args.suite)
    try:
        print("%s root %s: %s in %.0f s; %s" % (args.arch, machine.recipe.name, "made" if machine.made else "kept",
                                               machine.seconds, machine.emulator))
        started = time.monotonic()
        status, log = machine.build(os.path.abspath(args.what), os.path.abspath(args.out), args.jobs, args.options)
        print("%s build: %.0f s, exit status %d; %s" % (args.arch, time.monotonic() - started, status,
                                                         build_log.summary(log) or "no CTest summary"))
        if status != 0:
            print(log[-6000:])
            return status
        if args.lintian:
            changes = glob.glob(os.path.join(os.path.abspath(args.out), "envoi_*_%s.changes" % args.arch))[0]
            found, report = machine.lintian(changes)
            with open(os.path.join(args.out, "lintian.log"), "w") as f:
                f.write(report)
            tags = [line for line in report.splitlines() if line[:2] in ("E:", "W:", "I:", "P:")]
            print("\n".join(tags) if tags else "lintian: no tag")
            if found != 0 or [t for t in tags if t.startswith("E:")]:
                print("lintian found errors; the whole report is %s" % os.path.join(args.out, "lintian.log"))
                return 1
        return 0
    finally:
        machine.close()


if __name__ == "__main__":
    sys.exit(main())
