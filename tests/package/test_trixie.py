"""The source on Debian 13 (trixie), the release after this machine's: built by
dpkg-buildpackage as an ordinary user without the network, in a throw-away overlay of a
trixie root that debootstrap makes from the archive this machine's apt uses (made once,
kept in ~/.cache/envoi/roots). The package build runs the unit tests that need no root,
QEMU or display server, so they run there under that release's Qt, the group box frame's
place against stock Fusion's among them. The package built there is then checked with that
release's lintian and appstreamcli.

Root only (debootstrap, the mounts, the chroot): exits 77 (skipped) otherwise."""

import argparse
import ctypes
import glob
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build_log  # noqa: E402
import roots  # noqa: E402

SKIP = 77
SUITE = "trixie"
USER = "builder"
CLONE_NEWNS, CLONE_NEWNET = 0x00020000, 0x40000000
# Beside the build's own needs: the release's checkers of what it built.
CHECKERS = "appstream, lintian"

ARGS = None
BUILT = None  # what the build in the overlay left: its log, its status, its files


def run(cmd, **kw):
    if "stdout" not in kw:
        kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    return subprocess.run(cmd, **kw)


def unshare(flags, what):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(flags) != 0:
        raise OSError(ctypes.get_errno(), what)


class Built:
    """The source copied into an overlay of the trixie root and built there as USER."""

    def __init__(self, overlay, source, jobs):
        self.overlay = overlay
        home = "/home/" + USER
        self.tree = home + "/envoi"
        os.makedirs(overlay.root + self.tree)
        build_log.copy_source(source, overlay.root + self.tree)
        run(["chroot", overlay.root, "chown", "-R", "%s:%s" % (USER, USER), self.tree], check=True)
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": home, "LC_ALL": "C.UTF-8",
               "DEB_BUILD_OPTIONS": "parallel=%d" % jobs}
        started = time.monotonic()
        # No network, as on Debian's builders; the user's own uid, as there.
        out = run(["runuser", "-u", USER, "--", "env", *("%s=%s" % kv for kv in env.items()),
                   "dpkg-buildpackage", "-us", "-uc", "-b"],
                  cwd=overlay.root + self.tree, preexec_fn=lambda: self._enter(), env=env,
                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.seconds = time.monotonic() - started
        self.status, self.log = out.returncode, out.stdout
        if ARGS.out:
            os.makedirs(ARGS.out, exist_ok=True)
            with open(os.path.join(ARGS.out, "trixie-build.log"), "w") as f:
                f.write(self.log)
        self.debs = sorted(glob.glob(overlay.root + home + "/envoi_*.deb"))
        self.changes = [c[len(overlay.root):] for c in glob.glob(overlay.root + home + "/envoi_*.changes")]

    def _enter(self):
        unshare(CLONE_NEWNET, "unshare(CLONE_NEWNET)")
        os.chroot(self.overlay.root)
        os.chdir(self.tree)


class Trixie(unittest.TestCase):
    def test_the_source_builds_and_its_unit_tests_pass(self):
        self.assertEqual(BUILT.status, 0, BUILT.log[-6000:])
        print("\n  trixie build: %.0f s" % BUILT.seconds, file=sys.stderr)
        for line in build_log.describe(BUILT.log):
            print("    " + line, file=sys.stderr)
        for name, outcome in sorted(build_log.ctest_results(BUILT.log).items()):
            print("    %-22s %s" % (name, outcome), file=sys.stderr)
        build_log.check(self, BUILT.log)

    def test_the_release_tools_accept_the_package(self):
        self.assertEqual(BUILT.status, 0, "the build failed")
        self.assertEqual(len(BUILT.changes), 1)
        out = BUILT.overlay.run(["lintian", "--tag-display-limit", "0", BUILT.changes[0]])
        tags = [line for line in out.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(tags, [], out.stdout + out.stderr)
        deb = [d for d in BUILT.debs if "/envoi_" in d][0]
        # The libraries under their 64-bit-time names; the font from its own package.
        depends = [d.strip() for d in run(["dpkg-deb", "-f", deb, "Depends"], check=True).stdout.split(",")]
        self.assertTrue([d for d in depends if d.startswith("libqt6core6t64 (>= ")], depends)
        self.assertIn("fonts-liberation-sans-narrow | fonts-liberation (<< 1:2)", depends)
        unpacked = "/tmp/envoi-unpacked"
        BUILT.overlay.run(["dpkg-deb", "-x", deb[len(BUILT.overlay.root):], unpacked], check=True)
        out = BUILT.overlay.run(["appstreamcli", "validate", "--no-net", "--strict", "--pedantic",
                                 unpacked + "/usr/share/metainfo/org.example.envoi.metainfo.xml"])
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)


def qt_version(overlay):
    out = overlay.run(["dpkg-query", "-W", "-f=${Version}", "qt6-base-dev"])
    return out.stdout.strip() or "unknown"


def main():
    global ARGS, BUILT
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    parser.add_argument("--out", help="where the build's log is kept")
    parser.add_argument("--jobs", type=int, default=max(1, min(8, os.cpu_count() or 1)))
    ARGS = parser.parse_args()
    ARGS.source = os.path.abspath(ARGS.source)
    if os.geteuid() != 0:
        print("skipped: making a Debian root and building in it needs root")
        return SKIP
    unshare(CLONE_NEWNS, "unshare(CLONE_NEWNS)")
    run(["mount", "--make-rprivate", "/"], check=True)
    install = roots.build_depends(os.path.join(ARGS.source, "debian", "control")) + ", " + CHECKERS
    recipe = roots.Recipe("build", SUITE, variant="buildd", install=install, user=USER)
    started = time.monotonic()
    path, made = recipe.ensure()
    print("trixie root %s: %s in %.0f s" % (recipe.name, "made" if made else "kept", time.monotonic() - started))
    overlay = roots.Overlay(path, prefix="envoi-trixie-")
    try:
        print("Qt on trixie: %s" % qt_version(overlay))
        BUILT = Built(overlay, ARGS.source, ARGS.jobs)
        suite = unittest.TestLoader().loadTestsFromTestCase(Trixie)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    finally:
        overlay.close()
        recipe.release()
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
