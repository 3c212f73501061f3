"""envoi's source package on another Debian architecture, as Debian's builders and a sponsor
try it: built from its .dsc there, unit tests and all, under Debian 13's QEMU where this
machine cannot run the architecture itself (architecture.Machine); the packages checked by
Debian 13's lintian; the autopkgtest run by autopkgtest in a throw-away copy of the same
root. One architecture a run, so that runs side by side share nothing but the kept roots.

    test_architectures.py ARCH [--suite S] [--routes] [--jobs N] [--out DIR]

--routes builds the package a second way beside the first (a clone of the last commit,
without the tests, as from a checkout) and finds both the same, byte for byte. The source
package is made under two umasks, and must not differ. The last line says, in one line,
what was found. Root only (debootstrap, the mounts, the chroot): exits 77 (skipped) otherwise."""

import argparse
import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import architecture  # noqa: E402
import build_log  # noqa: E402
import roots  # noqa: E402

SKIP = 77
ARGS = None
MACHINE = None
BUILT = None  # the .dsc's build: status, log, seconds, where its files are
CHECKOUT = None  # the clone's build, started beside it: (process, where its files go)
FOUND = {}  # what the summary line says


def run(cmd, **kw):
    if "stdout" not in kw:
        kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    return subprocess.run(cmd, **kw)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Built:
    def __init__(self, dsc, out):
        self.out = out
        started = time.monotonic()
        self.status, self.log = MACHINE.build(dsc, out, ARGS.jobs)
        self.seconds = time.monotonic() - started
        self.changes = glob.glob(os.path.join(out, "envoi_*_%s.changes" % ARGS.arch))
        self.debs = sorted(glob.glob(os.path.join(out, "envoi*_%s.deb" % ARGS.arch)))


class Architecture(unittest.TestCase):
    def test_the_emulator_is_the_one_registered(self):
        if MACHINE.emulation.native:
            self.assertEqual(MACHINE.emulator, "native")
            return
        tools, _ = MACHINE.emulation.tools.ensure()
        version = run(["chroot", tools, "dpkg-query", "-W", "-f=${Version}", "qemu-user"], check=True).stdout
        self.assertIn("(Debian %s)" % version, MACHINE.emulator)

    def test_the_source_builds_and_its_unit_tests_pass(self):
        results = build_log.ctest_results(BUILT.log)
        passed = [n for n, o in results.items() if o == "Passed"]
        left = [n for n, o in results.items() if o == "Not Run (Disabled)"]
        FOUND["tests"] = "%d of %d unit tests passed (%d left out)" % (len(passed), len(results) - len(left),
                                                                       len(left))
        print("\n  %s build and unit tests: %.0f s" % (ARGS.arch, BUILT.seconds), file=sys.stderr)
        for line in build_log.describe(BUILT.log):
            print("    " + line, file=sys.stderr)
        self.assertEqual(BUILT.status, 0, BUILT.log[-6000:])
        build_log.check(self, BUILT.log)

    def test_lintian_is_clean(self):
        self.assertEqual(BUILT.status, 0, "the build failed")
        self.assertEqual(len(BUILT.changes), 1)
        status, report = MACHINE.lintian(BUILT.changes[0])
        with open(os.path.join(BUILT.out, "lintian.log"), "w") as f:
            f.write(report)
        tags = [line for line in report.splitlines() if line[:2] in ("E:", "W:")]
        FOUND["lintian"] = "lintian clean" if not tags and status == 0 else "lintian: %d tags" % len(tags)
        self.assertEqual(tags, [], report)
        self.assertEqual(status, 0, report)

    def test_large_files_and_the_releases_time_t(self):
        # Large files everywhere; Debian 13's armhf (not its i386) has a 64-bit time_t too.
        flags = MACHINE.flags(ARGS.source, "CPPFLAGS")
        bits = run(["dpkg-architecture", "-a", ARGS.arch, "-q", "DEB_HOST_ARCH_BITS"], check=True).stdout.strip()
        if bits == "32":
            self.assertIn("-D_FILE_OFFSET_BITS=64", flags)
        if ARGS.arch == "armhf" and MACHINE.suite != "bookworm":
            self.assertIn("-D_TIME_BITS=64", flags)

    def test_the_source_package_is_the_same_whatever_the_umask(self):
        head = run(["git", "-C", ARGS.source, "rev-parse", "HEAD"])
        if head.returncode != 0:
            self.skipTest("no commit to clone")
        made = []
        with tempfile.TemporaryDirectory(prefix="envoi-umask-") as base:
            for mask in (0o022, 0o077):
                clone = os.path.join(base, "%03o" % mask, "envoi")
                old = os.umask(mask)
                try:
                    run(["git", "clone", "-q", ARGS.source, clone], check=True)
                finally:
                    os.umask(old)
                dsc = architecture.source_package(clone, os.path.join(base, "%03o" % mask))
                made.append({os.path.basename(f): digest(f) for f in glob.glob(os.path.dirname(dsc) + "/envoi_*")})
        self.assertEqual(made[0], made[1])

    def test_autopkgtest_passes(self):
        self.assertEqual(BUILT.status, 0, "the build failed")
        deb = [d for d in BUILT.debs if os.path.basename(d).startswith("envoi_")][0]
        testbed = MACHINE.overlay("envoi-%s-testbed-" % ARGS.arch)
        try:
            with tempfile.TemporaryDirectory(prefix="envoi-autopkgtest-") as work:
                shutil.copytree(os.path.join(ARGS.source, "debian"), os.path.join(work, "src", "debian"))
                results = os.path.join(work, "out")
                started = time.monotonic()
                # autopkgtest's chroot runs the testbed's programs: it joins the emulation.
                out = run(["autopkgtest", "--user", architecture.USER, "--output-dir", results,
                           "--no-built-binaries", deb, os.path.join(work, "src") + "/", "--", "chroot", testbed.root],
                          preexec_fn=MACHINE.emulation.join, timeout=1500)
                summary = ""
                if os.path.exists(os.path.join(results, "summary")):
                    with open(os.path.join(results, "summary")) as f:
                        summary = f.read()
        finally:
            testbed.close()
        verdicts = dict(line.split()[:2] for line in summary.splitlines() if len(line.split()) >= 2)
        passed = sum(1 for v in verdicts.values() if v == "PASS")
        FOUND["autopkgtest"] = "autopkgtest %d/%d in %.0f s" % (passed, len(verdicts), time.monotonic() - started)
        print("\n  autopkgtest: %.0f s, exit status %d\n    %s" % (time.monotonic() - started, out.returncode,
                                                                 summary.strip().replace("\n", "\n    ")),
              file=sys.stderr)
        self.assertEqual(out.returncode, 0, out.stdout[-4000:] + out.stderr[-4000:])
        self.assertTrue(verdicts)
        self.assertEqual({v for v in verdicts.values()}, {"PASS"}, summary)

    def test_every_route_builds_the_same_package(self):
        if CHECKOUT is None:
            self.skipTest("one route only (--routes builds a clone of the last commit beside it)")
        process, place = CHECKOUT
        said = process.communicate()[0]
        self.assertEqual(process.returncode, 0, said[-4000:])
        for name in ("envoi_", "envoi-dbgsym_"):
            routes = {route: glob.glob(os.path.join(where, name + "*.deb")) for route, where in
                      ((".dsc", BUILT.out), ("a checkout", place))}
            self.assertEqual([len(found) for found in routes.values()], [1, 1], routes)
            digests = {route: digest(found[0]) for route, found in routes.items()}
            print("\n  %s*.deb from %s" % (name, "; ".join("%s %s" % (r, d[:16]) for r, d in digests.items())),
                  file=sys.stderr)
            self.assertEqual(len(set(digests.values())), 1, name + " differs between the routes")
        FOUND["routes"] = "the same .deb by both routes"


def start_checkout(base):
    """A clone of the last commit built beside the .dsc, without its tests (which must change
    nothing), by another process: the builds run at once."""
    head = run(["git", "-C", ARGS.source, "rev-parse", "HEAD"])
    if head.returncode != 0:
        return None
    clone = os.path.join(base, "clone", "deeper", "envoi")
    run(["git", "clone", "-q", "--no-checkout", ARGS.source, clone], check=True)
    run(["git", "-C", clone, "checkout", "-q", "--detach", head.stdout.strip()], check=True)
    shutil.rmtree(os.path.join(clone, ".git"))
    place = os.path.join(base, "clone-built")
    process = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                             "architecture.py"),
                                ARGS.arch, clone, place, "--suite", MACHINE.suite, "--jobs", str(ARGS.jobs),
                                "--options", "nocheck", "--source", ARGS.source],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return process, place


def main():
    global ARGS, MACHINE, BUILT, CHECKOUT
    parser = argparse.ArgumentParser()
    parser.add_argument("arch")
    parser.add_argument("--suite", help="the Debian release's code name (by default, the architecture's)")
    parser.add_argument("--routes", action="store_true", help="a clone's build beside, to the same bytes")
    parser.add_argument("--source", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    parser.add_argument("--out", help="where the packages, the build's log and lintian's report are kept")
    parser.add_argument("--jobs", type=int, default=max(1, min(8, os.cpu_count() or 1)))
    ARGS = parser.parse_args()
    ARGS.source = os.path.abspath(ARGS.source)
    if os.geteuid() != 0:
        print("skipped: making a Debian root and building in it needs root")
        return SKIP
    roots.private_mounts()
    started = time.monotonic()
    MACHINE = architecture.Machine(ARGS.arch, ARGS.source, suite=ARGS.suite)
    FOUND["root"] = "root %s in %.0f s" % ("made" if MACHINE.made else "kept", time.monotonic() - started)
    print("%s root %s: %s; emulator: %s" % (ARGS.arch, MACHINE.recipe.name, FOUND["root"], MACHINE.emulator))
    base = tempfile.mkdtemp(prefix="envoi-%s-" % ARGS.arch)
    try:
        if ARGS.routes:
            CHECKOUT = start_checkout(base)
        dsc = architecture.source_package(ARGS.source, os.path.join(base, "source"))
        out = os.path.abspath(ARGS.out) if ARGS.out else os.path.join(base, "built")
        BUILT = Built(dsc, out)
        FOUND["build"] = "built and tested in %.0f s" % BUILT.seconds
        suite = unittest.TestLoader().loadTestsFromTestCase(Architecture)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    finally:
        if CHECKOUT is not None and CHECKOUT[0].poll() is None:
            CHECKOUT[0].kill()
            CHECKOUT[0].wait()
        MACHINE.close()
        shutil.rmtree(base, ignore_errors=True)
    emulator = MACHINE.emulator if MACHINE.emulation.native else " ".join(MACHINE.emulator.split()[:3])
    line = [FOUND.get(k) for k in ("root", "build", "tests", "autopkgtest", "lintian", "routes") if FOUND.get(k)]
    print("%s (Debian %s, %s): %s" % (ARGS.arch, MACHINE.suite, emulator, ", ".join(line)))
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
