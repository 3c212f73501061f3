"""The Debian package as an operator's PC gets it: checked by Debian's own tools, built
again from two clones and from its source package to the same bytes, its unit tests run in
its build, its autopkgtest run by autopkgtest in a testbed of its own, installed with dpkg,
started under Xvfb, and purged.

The install happens in a scratch root: a copy-on-write overlay of this machine's root,
mounted in a mount namespace of this process alone. dpkg, apt and the installed program
see the whole system as it is, but whatever they write lands in a tmpfs that goes when
the test ends, however it ends; the machine itself, and an envoi already installed on
it, stay as they were. dpkg's database is the scratch root's own: copied from the machine's
at a moment when no apt or dpkg of the machine's is at work. The scratch root has a /dev of its own, so the installed program
cannot reach the machine's serial devices (its start port included)."""

import argparse
import concurrent.futures
import ctypes
import glob
import email.parser
import fnmatch
import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)
from desktop import wait_for  # noqa: E402
import build_log  # noqa: E402
import machine_dpkg  # noqa: E402
import roots  # noqa: E402

ARGS = None
APP_ID = "org.example.envoi"
CLONE_NEWNS = 0x00020000
LICENCE = "GPL-3.0-or-later"


def run(cmd, **kw):
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    return subprocess.run(cmd, **kw)


class Deb:
    """The package file, and its contents unpacked for the checks that read files."""

    def __init__(self, path):
        self.path = path
        self.tmp = tempfile.TemporaryDirectory(prefix="envoi-deb-")
        self.tree = self.tmp.name
        run(["dpkg-deb", "-x", path, self.tree], check=True)
        listing = run(["dpkg-deb", "--fsys-tarfile", path], capture_output=True, text=False, check=True).stdout
        names = run(["tar", "-t"], input=listing, capture_output=True, text=False, check=True).stdout.decode()
        # "./usr/bin/envoi" and "./usr/bin/" alike, as absolute paths without the trailing slash.
        self.paths = [n[1:].rstrip("/") for n in names.splitlines() if n not in ("./", ".")]
        self.files = [p for p in self.paths if not os.path.isdir(self.tree + p)]

    def field(self, name):
        return run(["dpkg-deb", "-f", self.path, name], check=True).stdout.strip()

    def beside(self, pattern):
        """A file built with the package (its -dbgsym, its .changes), if there is one."""
        found = glob.glob(os.path.join(os.path.dirname(self.path), pattern))
        return found[0] if len(found) == 1 else None

    def file(self, path):
        return self.tree + path


def hardening_missing(path, features):
    """The hardening features (dpkg-buildflags' names) whose mark an ELF program lacks, each
    with what readelf showed instead."""
    header = run(["readelf", "-hW", path], check=True).stdout
    dynamic = run(["readelf", "-dW", path], check=True).stdout
    segments = run(["readelf", "-lW", path], check=True).stdout
    # "UND __fprintf_chk@GLIBC_2.3.4 (2)": the name, without its version.
    symbols = run(["readelf", "--dyn-syms", "-W", path], check=True).stdout
    imported = {m.split("@")[0] for m in re.findall(r"\bUND (\S+)", symbols)}
    flags = " ".join(re.findall(r"\((?:FLAGS|FLAGS_1)\)\s+Flags: (.*)$", dynamic, re.M)).split()
    kind = re.search(r"^\s*Type:\s+(.*)$", header, re.M).group(1)
    fortified = sorted(n for n in imported if re.fullmatch(r"__\w+_chk", n) and n != "__stack_chk_fail")
    marks = {
        # Every symbol bound at start, so that the relocations can all be made read-only.
        "bindnow": ("BIND_NOW" in flags or "NOW" in flags or "(BIND_NOW)" in dynamic,
                    "dynamic flags: %s" % (" ".join(flags) or "none")),
        "relro": ("GNU_RELRO" in segments, "no GNU_RELRO segment"),
        "pie": (kind.startswith("DYN") and "PIE" in flags, "type %s, flags %s" % (kind, " ".join(flags) or "none")),
        # The C library's checked calls stand in for the plain ones wherever a size is known.
        "fortify": (bool(fortified), "no __*_chk function imported"),
        "stackprotector": ("__stack_chk_fail" in imported, "__stack_chk_fail not imported"),
    }
    return ["%s: %s" % (f, marks[f][1]) for f in sorted(features) if f in marks and not marks[f][0]]


DEB = None
SCRATCH = None
DESKTOP = None
ROUTES = None  # Routes
AUTOPKGTEST = None  # the future of autopkgtest()


class DebianChecks(unittest.TestCase):
    """What Debian's own tools say of the package."""

    def test_lintian_is_clean(self):
        # The .changes brings the source package and the -dbgsym along with the .deb.
        target = DEB.beside("envoi_*.changes") or DEB.path
        out = run(["lintian", "--tag-display-limit", "0", target])
        tags = [line for line in out.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(tags, [], out.stdout)
        if target == DEB.path:
            self.skipTest("no .changes beside the .deb: the source package went unchecked")

    def test_data_is_compressed_with_xz(self):
        members = run(["ar", "t", DEB.path], check=True).stdout.split()
        self.assertEqual(members, ["debian-binary", "control.tar.xz", "data.tar.xz"])

    def test_binaries_are_built_with_debians_flags(self):
        # GCC records each unit's options in its debug information, which the -dbgsym keeps.
        dbgsym = DEB.beside("envoi-dbgsym_*.deb")
        if dbgsym is None:
            self.skipTest("no -dbgsym package beside the .deb")
        with tempfile.TemporaryDirectory(prefix="envoi-dbgsym-") as tree:
            run(["dpkg-deb", "-x", dbgsym, tree], check=True)
            producers = set()
            debug = [os.path.join(d, n) for d, _, names in os.walk(tree + "/usr/lib/debug") for n in names]
            for path in debug:
                strings = run(["readelf", "-z", "-p", ".debug_str", path]).stdout
                producers.update(re.findall(r"GNU C\+\+\S* [^\n]*", strings))
        self.assertTrue(producers, "no compiler options in the debug information")
        # Debian's level, and the last one given: no build type's -O3 after it.
        wanted = [o for o in run(["dpkg-buildflags", "--get", "CXXFLAGS"], check=True).stdout.split()
                  if o.startswith(("-O", "-fstack-protector"))]
        for producer in producers:
            options = [o for o in producer.split() if o.startswith(("-O", "-fstack-protector"))]
            self.assertEqual(options, wanted, producer)

    def test_programs_are_linked_with_debians_whole_hardening(self):
        # debian/rules asks for every hardening feature: each one this dpkg enables leaves its
        # mark in the programs themselves.
        out = run(["dpkg-buildflags", "--query-features", "hardening"], check=True,
                  env=dict(os.environ, DEB_BUILD_MAINT_OPTIONS="hardening=+all")).stdout
        features = {m.group(1) for m in re.finditer(r"^Feature: (\S+)\nEnabled: yes$", out, re.M)}
        self.assertTrue({"bindnow", "relro", "pie", "fortify", "stackprotector"} <= features, out)
        programs = [p for p in DEB.files if p.startswith("/usr/bin/")]
        self.assertEqual(sorted(programs), ["/usr/bin/envoi", "/usr/bin/envoi-monitor"])
        for program in programs:
            with self.subTest(program=program):
                self.assertEqual(hardening_missing(DEB.file(program), features), [])

    def test_desktop_entry_is_valid(self):
        out = run(["desktop-file-validate", DEB.file("/usr/share/applications/%s.desktop" % APP_ID)])
        self.assertEqual((out.returncode, out.stdout + out.stderr), (0, ""))

    def test_desktop_entry_speaks_english_with_french_translations(self):
        with open(DEB.file("/usr/share/applications/%s.desktop" % APP_ID), encoding="utf-8") as f:
            entry = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        for key in ("GenericName", "Comment", "Keywords"):
            with self.subTest(key=key):
                english, french = entry[key], entry.get(key + "[fr]", "")
                self.assertTrue(english.isascii(), "the default text is the English one: " + english)
                self.assertTrue(french and french != english, "no French text for " + key)
        self.assertIn("automate", entry["Keywords[fr]"].split(";"))
        self.assertIn("serial", entry["Keywords"].split(";"))

    def test_appstream_metadata_is_valid(self):
        out = run(["appstreamcli", "validate", "--no-net", "--pedantic",
                   DEB.file("/usr/share/metainfo/%s.metainfo.xml" % APP_ID)])
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

    def test_manual_pages_render_without_warnings(self):
        # The French page is UTF-8: man reads its coding line, groff needs preconv (-k).
        pages = (("man1/envoi", "SETUP DIALOG"), ("man1/envoi-monitor", "EXIT STATUS"),
                 ("fr/man1/envoi", "LA BOÎTE DE DIALOGUE SETUP"))
        utf8 = dict(os.environ, LC_ALL="C.UTF-8")
        for page, heading in pages:
            path = DEB.file("/usr/share/man/%s.1.gz" % page)
            with self.subTest(page=page):
                out = run(["man", "--warnings", "-l", path], env=dict(utf8, MANWIDTH="80"))
                self.assertEqual((out.returncode, out.stderr), (0, ""))
                self.assertIn(heading, out.stdout)
                with gzip.open(path, "rt", encoding="utf-8") as f:
                    out = run(["groff", "-k", "-ww", "-man", "-z"], input=f.read())
                self.assertEqual((out.returncode, out.stderr), (0, ""))
        # A group name is typed as it reads: never broken by hyphenation, whatever the width.
        for page in ("man1/envoi", "fr/man1/envoi"):
            for width in range(20, 121):
                out = run(["man", "-l", DEB.file("/usr/share/man/%s.1.gz" % page)],
                          env=dict(utf8, MANWIDTH=str(width)))
                joined = re.sub("[-\u2010]\n *", "", out.stdout)
                with self.subTest(page=page, width=width):
                    self.assertEqual(out.stdout.count("dialout"), joined.count("dialout"), "dialout hyphenated")

    def test_depends_name_the_libraries_the_programs_link(self):
        depends = [d.strip() for d in DEB.field("Depends").split(",")]
        # Debian 13 renamed some libraries for 64-bit time (libqt6core6t64, which provides libqt6core6).
        for library in ("libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6"):
            with self.subTest(library=library):
                self.assertTrue([d for d in depends if re.match(r"%s(t64)? \(>= [^)]+\)$" % re.escape(library), d)],
                                depends)
        # The fields' font, five digits wide: its own package since Debian 13, in fonts-liberation before.
        self.assertIn("fonts-liberation-sans-narrow | fonts-liberation (<< 1:2)", depends)

    def test_names_agree_across_the_files(self):
        version = DEB.field("Version")
        with open(DEB.file("/usr/share/metainfo/%s.metainfo.xml" % APP_ID)) as f:
            metainfo = f.read()
        self.assertIn('<release version="%s"' % version, metainfo)
        self.assertIn("<launchable type=\"desktop-id\">%s.desktop</launchable>" % APP_ID, metainfo)
        with open(DEB.file("/usr/share/applications/%s.desktop" % APP_ID)) as f:
            entry = dict(line.strip().split("=", 1) for line in f if "=" in line)
        self.assertEqual(entry["Exec"], "envoi")
        self.assertTrue(os.path.isfile(DEB.file("/usr/share/icons/hicolor/scalable/apps/%s.svg" % entry["Icon"])))
        with gzip.open(DEB.file("/usr/share/doc/envoi/changelog.gz"), "rt") as f:
            changelog = f.read()
        self.assertTrue(changelog.startswith("envoi (%s)" % version))
        # The release date, set in debian/changelog and in CMake for the pages and the metainfo.
        trailer = re.search(r"^ -- .*>  (.*)$", changelog, re.M).group(1)
        date = run(["date", "-u", "-d", trailer, "+%Y-%m-%d"], check=True).stdout.strip()
        self.assertIn('<release version="%s" date="%s"' % (version, date), metainfo)
        for page in ("envoi", "envoi-monitor"):
            with gzip.open(DEB.file("/usr/share/man/man1/%s.1.gz" % page), "rt") as f:
                self.assertRegex(f.readline(), r'^\.TH \S+ 1 "%s" "envoi %s"' % (date, re.escape(version)))

    def test_build_depends_ask_for_the_cmake_the_build_requires(self):
        with open(os.path.join(ARGS.source, "CMakeLists.txt"), encoding="utf-8") as f:
            required = re.search(r"cmake_minimum_required\(VERSION ([\d.]+)\)", f.read()).group(1)
        depends = roots.build_depends(os.path.join(ARGS.source, "debian", "control")).split(", ")
        self.assertIn("cmake (>= %s)" % required, depends)

    def test_copyright_gives_each_file_its_licence(self):
        with open(DEB.file("/usr/share/doc/envoi/copyright"), encoding="utf-8") as f:
            text = f.read()
        # Debian's machine-readable format: a header, Files paragraphs, stand-alone licences.
        paragraphs = [email.parser.Parser().parsestr(p.strip() + "\n") for p in text.split("\n\n") if p.strip()]
        self.assertEqual(paragraphs[0]["Format"],
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        files = {p["Files"]: p for p in paragraphs if "Files" in p}
        self.assertTrue(all(p["Copyright"] for p in files.values()))
        # The program is GPL; its AppStream metadata CC0, as the metadata itself says.
        self.assertEqual(files["*"]["License"], LICENCE)
        with open(DEB.file("/usr/share/metainfo/%s.metainfo.xml" % APP_ID), encoding="utf-8") as f:
            metainfo = f.read()
        self.assertIn("<project_license>%s</project_license>" % LICENCE, metainfo)
        metadata = re.search(r"<metadata_license>([^<]+)</metadata_license>", metainfo).group(1)
        self.assertEqual(files.get("packaging/%s.metainfo.xml.in" % APP_ID, {}).get("License"), metadata)
        # Every pattern names files of the source, and every licence named has its text.
        source = set(run(["git", "-C", ARGS.source, "ls-files"]).stdout.split())
        for pattern in files:
            if source:
                self.assertTrue(any(fnmatch.fnmatchcase(f, pattern) for f in source), pattern)
        standalone = {p["License"].splitlines()[0]: p["License"] for p in paragraphs
                      if "Files" not in p and "License" in p}
        self.assertEqual(set(standalone), {p["License"] for p in files.values()})
        for name, common in ((LICENCE, "GPL-3"), ("CC0-1.0", "CC0-1.0")):
            self.assertIn("/usr/share/common-licenses/%s" % common, standalone[name])
            self.assertTrue(os.path.exists("/usr/share/common-licenses/" + common))
        self.assertNotIn("TERMS AND CONDITIONS", text, "the licence's text is referred to, not copied")
        with open(os.path.join(ARGS.source, "LICENSE"), encoding="utf-8") as f:
            self.assertEqual(f.readline().strip(), "SPDX-License-Identifier: " + LICENCE)

    def test_udev_examples_name_an_adapter_com48(self):
        examples = DEB.file("/usr/share/doc/envoi/examples")
        rules = sorted(glob.glob(examples + "/*.rules"))
        self.assertEqual([os.path.basename(r) for r in rules],
                         ["99-envoi-com48-by-port.rules", "99-envoi-com48-by-serial.rules"])
        # udev's own syntax: KEY or KEY{attribute}, an operator, a double-quoted value.
        pair = re.compile(r'\s*([A-Z_]+)(?:\{([^}]+)\})?\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(?:,|$)')
        for path in rules:
            with open(path, encoding="utf-8") as f:
                lines = [line.strip() for line in f if line.strip() and not line.startswith("#")]
            with self.subTest(rules=os.path.basename(path)):
                self.assertEqual(len(lines), 1)
                pairs, pos = [], 0
                while pos < len(lines[0]):
                    m = pair.match(lines[0], pos)
                    self.assertIsNotNone(m, "not udev syntax at: " + lines[0][pos:])
                    pairs.append(m.groups())
                    pos = m.end()
                self.assertIn(("SUBSYSTEM", None, "==", "tty"), pairs)
                # Added to, never set: the adapter keeps its ttyUSB name and udev's other links.
                self.assertIn(("SYMLINK", None, "+=", "COM48"), pairs)
                keys = {(k, a) for k, a, op, v in pairs if op in ("==", "!=")}
                self.assertTrue({("ATTRS", "serial"), ("KERNELS", None)} & keys, "matches no one adapter")
        with open(DEB.file("/usr/share/doc/envoi/README.Debian"), encoding="utf-8") as f:
            readme = f.read()
        self.assertIn("adduser OPERATOR dialout", readme)
        for path in rules:
            self.assertIn(os.path.basename(path), readme)
        self.assertIn("/usr/share/doc/envoi/examples/", readme)


class Routes:
    """The package built by every route, beside the other checks: a bare dpkg-buildpackage
    -us -uc in a clone of the last commit (started before the package under test is built;
    without the tests, which must change nothing), and the package under test's source
    package, unpacked and built as Debian's builders and rebuilders do, tests and all. The
    package under test is scripts/package's route."""

    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="envoi-routes-")
        self.pool = concurrent.futures.ThreadPoolExecutor(2)
        self.builds = {}  # route: (future of the build's outcome, where its packages land)
        self.source = None
        # The routes at once: half the cores for the one that runs the unit tests, four for
        # each of the others; the number of jobs changes nothing.
        self.env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        self.env["DEB_BUILD_OPTIONS"] = "parallel=%d" % max(4, (os.cpu_count() or 8) // 2)
        head = run(["git", "-C", ARGS.source, "rev-parse", "HEAD"])
        self.head = head.stdout.strip() if head.returncode == 0 else None

    def start_clones(self):
        if self.head is None:
            return
        # Another path (a deeper one), checked out at another time. scripts/package's own
        # route is the package under test.
        b = os.path.join(self.base, "clone-b", "deeper", "envoi")
        run(["git", "clone", "-q", "--no-checkout", ARGS.source, b], check=True)
        run(["git", "-C", b, "checkout", "-q", "--detach", self.head], check=True)
        env = dict(self.env, DEB_BUILD_OPTIONS="nocheck parallel=4", DEB_BUILD_PROFILES="nocheck")
        self.builds["a checkout"] = (
            self.pool.submit(run, ["dpkg-buildpackage", "-us", "-uc"], cwd=b, env=env), os.path.dirname(b))

    def start_dsc(self, dsc=None):
        """The .dsc given, or else one made as scripts/package makes it (the same files, as old
        as the release, in envoi-VERSION), so that it builds while the package under test
        does; the test then finds it the same as the one beside that package."""
        unpacked = os.path.join(self.base, "from-dsc", "envoi-src")
        os.makedirs(os.path.dirname(unpacked))
        self.source = os.path.join(self.base, "source")

        def build():
            given = dsc
            if given is None:
                changelog = os.path.join(ARGS.source, "debian", "changelog")
                version, released = (run(["dpkg-parsechangelog", "-l", changelog, "-S", field], check=True)
                                     .stdout.strip() for field in ("Version", "Timestamp"))
                tree = os.path.join(self.source, "envoi-" + version)
                os.makedirs(tree)
                build_log.copy_source(ARGS.source, tree)
                run(["find", tree, "-exec", "touch", "-h", "-d", "@" + released, "{}", "+"], check=True)
                out = run(["dpkg-source", "-b", os.path.basename(tree)], cwd=self.source, env=self.env)
                if out.returncode != 0:
                    return out
                given = glob.glob(os.path.join(self.source, "envoi_*.dsc"))[0]
            out = run(["dpkg-source", "-x", given, unpacked], env=self.env)
            return out if out.returncode != 0 else run(["dpkg-buildpackage", "-us", "-uc", "-b"], cwd=unpacked,
                                                       env=self.env)
        self.builds[".dsc"] = (self.pool.submit(build), os.path.dirname(unpacked))

    def source_package(self):
        """{file: digest} of the source package the .dsc route made, if it made one."""
        if self.source is None:
            return {}
        return {os.path.basename(f): digest(f) for f in glob.glob(os.path.join(self.source, "envoi_*"))}

    def close(self):
        self.pool.shutdown(wait=True, cancel_futures=True)
        shutil.rmtree(self.base, ignore_errors=True)


class Reproducible(unittest.TestCase):
    """One package, byte for byte, whichever way it is built (Routes); each file dated by
    debian/changelog."""

    def test_every_route_builds_the_same_package(self):
        if not ROUTES.builds:
            self.skipTest("no clone of a commit and no source package to build")
        released = run(["dpkg-parsechangelog", "-l", os.path.join(ARGS.source, "debian", "changelog"),
                        "-S", "Timestamp"], check=True).stdout.strip()
        for route, (future, _) in ROUTES.builds.items():
            out = future.result()
            self.assertEqual(out.returncode, 0, route + ":\n" + out.stdout[-3000:] + out.stderr[-3000:])
        # The package under test stands for scripts/package when it is the commit's.
        places = {route: place for route, (_, place) in ROUTES.builds.items()}
        committed = run(["git", "-C", ARGS.source, "status", "--porcelain"]).stdout == "" and not ARGS.deb
        if committed and ROUTES.head:
            places["scripts/package"] = os.path.dirname(DEB.path)
        built = {}
        for name in ("envoi_", "envoi-dbgsym_"):
            for route, place in places.items():
                found = glob.glob(os.path.join(place, name + "*.deb"))
                self.assertEqual(len(found), 1, (route, name))
                built.setdefault(name, {})[route] = digest(found[0])
            print("\n  %s*.deb from %s" % (name, "; ".join("%s %s" % (route, d[:16])
                                                        for route, d in built[name].items())), file=sys.stderr)
            self.assertEqual(len(set(built[name].values())), 1, name + " differs between the routes")
        # The .buildinfo records the time the files carry: the changelog's.
        for route, place in places.items():
            with open(glob.glob(os.path.join(place, "envoi_*.buildinfo"))[0], encoding="utf-8") as f:
                self.assertIn('SOURCE_DATE_EPOCH="%s"' % released, f.read(), route)
        # Every time in the package is the release's, none the checkout's or the build's.
        package = glob.glob(os.path.join(next(iter(ROUTES.builds.values()))[1], "envoi_*.deb"))[0]
        listing = run(["dpkg-deb", "--fsys-tarfile", package], capture_output=True, text=False, check=True).stdout
        out = run(["tar", "-t", "-v", "--full-time", "--utc"], input=listing, capture_output=True,
                  text=False, check=True).stdout.decode()
        stamp = run(["date", "-u", "-d", "@" + released, "+%Y-%m-%d %H:%M:%S"], check=True).stdout.strip()
        self.assertEqual({" ".join(line.split()[3:5]) for line in out.splitlines()}, {stamp})
        # The package under test is its own source package's; and the commit's, when built from it.
        made = ROUTES.source_package()
        if made:
            beside = {os.path.basename(f): digest(f) for f in glob.glob(os.path.join(os.path.dirname(DEB.path),
                                                                                     "envoi_*"))}
            self.assertEqual({n: beside.get(n) for n in made}, made, "another source package than the package's")
        if ".dsc" in built["envoi_"]:
            self.assertEqual(digest(DEB.path), built["envoi_"][".dsc"], "its own source package builds another")


class PackageBuild(unittest.TestCase):
    """The package build ran the unit tests, and said why it left the others out: the
    build from the source package, as Debian's builders make it (the package under test
    is built without them, so that its checks need not wait; Reproducible shows that both
    builds give the same bytes)."""

    def test_unit_tests_ran_in_the_package_build(self):
        if ".dsc" in ROUTES.builds:
            text = ROUTES.builds[".dsc"][0].result().stdout
        else:
            log = DEB.beside("package.log")
            if log is None:
                self.skipTest("no build log beside the package")
            with open(log, encoding="utf-8", errors="replace") as f:
                text = f.read()
        print("\n  " + "\n  ".join(build_log.describe(text)), file=sys.stderr)
        build_log.check(self, text)


def autopkgtest():
    """debian/tests, run by autopkgtest's own runner on the package, as an ordinary user, in
    a testbed of this test's making: a minimal root of this machine's release (made once
    with debootstrap and kept, with what the package and its tests depend on fetched into
    it but not installed), through a throw-away overlay. autopkgtest installs the package
    and the tests' dependencies there itself. Returns the tests' names, autopkgtest's
    outcome and its summary, and what it printed of itself."""
    with open(os.path.join(ARGS.source, "debian", "tests", "control"), encoding="utf-8") as f:
        text = "".join(line for line in f if not line.startswith("#"))
    stanzas = [email.parser.Parser().parsestr(s) for s in re.split(r"\n\s*\n", text) if s.strip()]
    stanzas = [s for s in stanzas if "Tests" in s]
    tests = [t for s in stanzas for t in s["Tests"].split()]
    needs = [d.strip() for s in stanzas for d in s.get("Depends", "").split(",")]
    needs = [DEB.field("Depends")] + sorted({d for d in needs if d and d != "@"})
    recipe = roots.Recipe("testbed", os_release("VERSION_CODENAME"), download=", ".join(needs), user="tester")
    started = time.monotonic()
    path, made = recipe.ensure()
    said = ["testbed %s: %s in %.0f s" % (recipe.name, "made" if made else "kept", time.monotonic() - started)]
    testbed = roots.Overlay(path, prefix="envoi-testbed-")
    try:
        with tempfile.TemporaryDirectory(prefix="envoi-autopkgtest-") as work:
            # The tests and the package's control file alone: not the whole tree.
            shutil.copytree(os.path.join(ARGS.source, "debian"), os.path.join(work, "src", "debian"))
            results = os.path.join(work, "out")
            started = time.monotonic()
            out = run(["autopkgtest", "--user", "tester", "--output-dir", results, "--no-built-binaries",
                       DEB.path, os.path.join(work, "src") + "/", "--", "chroot", testbed.root], timeout=900)
            said.append("autopkgtest: %.0f s, exit status %d" % (time.monotonic() - started, out.returncode))
            summary = ""
            if os.path.exists(os.path.join(results, "summary")):
                with open(os.path.join(results, "summary")) as f:
                    summary = f.read()
    finally:
        testbed.close()
        recipe.release()
    return tests, out, summary, said


class Autopkgtest(unittest.TestCase):
    """The autopkgtest's tests, each passed (autopkgtest(), run beside the other checks)."""

    def test_autopkgtest_passes(self):
        if AUTOPKGTEST is None:
            self.fail("autopkgtest or debootstrap is missing: run scripts/setup --test")
        tests, out, summary, said = AUTOPKGTEST.result()
        print("\n  " + "\n  ".join(said) + "\n    " + summary.strip().replace("\n", "\n    "), file=sys.stderr)
        self.assertEqual(out.returncode, 0, out.stdout[-4000:] + out.stderr[-4000:])
        verdicts = dict(line.split()[:2] for line in summary.splitlines() if len(line.split()) >= 2)
        self.assertEqual(verdicts, {t: "PASS" for t in tests}, summary)


def os_release(field):
    with open("/etc/os-release") as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)[field].strip('"')


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Installed(unittest.TestCase):
    """The package installed with dpkg in the scratch root."""

    @classmethod
    def setUpClass(cls):
        # apt brings what the package depends on, from Debian's archive; once those are
        # there, plain dpkg must do. What the tree holds then is the mark for the purge.
        inside = "/var/tmp/" + os.path.basename(DEB.path)
        run(["cp", DEB.path, SCRATCH.root + inside], check=True)
        # dpkg's database as it stands between two runs of the machine's apt or dpkg, the
        # scratch root's own from then on: one at work beside the test (unattended upgrades,
        # another install) is neither seen half done nor held up.
        run(["mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", SCRATCH.root + "/var/lib/dpkg"], check=True)
        waited = machine_dpkg.copy_when_idle("/var/lib/dpkg", SCRATCH.root + "/var/lib/dpkg", timeout=300)
        if waited >= 1:
            print("\n  waited %.0f s for the machine's dpkg to finish its work" % waited, file=sys.stderr)
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        apt = ["apt-get", "install", "-y", "-q", "--no-install-recommends", inside]
        out = SCRATCH.run(apt, env=env)
        if out.returncode != 0:
            SCRATCH.run(["apt-get", "update", "-qq"], env=env)
            out = SCRATCH.run(apt, env=env)
        assert out.returncode == 0, "apt-get install ./deb failed:\n" + out.stdout + out.stderr
        out = SCRATCH.run(["dpkg", "--purge", "envoi"])
        assert out.returncode == 0, out.stdout + out.stderr
        cls.before = SCRATCH.tree()
        cls.dpkg = SCRATCH.run(["dpkg", "-i", inside])
        assert cls.dpkg.returncode == 0, "dpkg -i failed:\n" + cls.dpkg.stdout + cls.dpkg.stderr

    def test_dpkg_knows_every_file(self):
        listed = set(SCRATCH.run(["dpkg", "-L", "envoi"], check=True).stdout.split())
        self.assertTrue(set(DEB.files) <= listed)
        for path in DEB.files:
            self.assertTrue(SCRATCH.exists(path), path)

    def test_program_shows_its_window_and_the_setup_dialog(self):
        d = DESKTOP
        envoi = SCRATCH.popen(["/usr/bin/envoi"], env=d.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              text=True)
        try:
            try:
                app = d.application(envoi.pid)
            except AssertionError:
                envoi.kill()
                raise AssertionError("the program never showed: " + envoi.communicate()[1]) from None
            setup = wait_for(lambda: next(iter(app.find("dialog", "Setup")), None))
            self.assertIsNotNone(setup, "the Setup dialog never showed")
            self.assertTrue(setup.find("push button", "OK") and setup.find("push button", "Cancel"))
            self.assertTrue(app.find("push button", "Envoi"))
            self.assertTrue(app.find(name="Boîte de saisie"))
            # The main window and the dialog, each with the menu entry's icon on it.
            windows = [w for w in d.xdo("search", "--onlyvisible", "--pid", envoi.pid, "").split()
                       if '"envoi"' in run(["xprop", "-display", d.display, "-id", w, "WM_CLASS"]).stdout]
            self.assertGreaterEqual(len(windows), 2)
            for wid in windows:
                width, height, lamp = self.icon_at(wid, 0.5, 46 / 128)
                self.assertGreater(width * height, 0, "window %s shows no icon" % wid)
                red, green, blue = lamp
                self.assertTrue(green > 150 and red < 120 and blue < 120, "not the green lamp: %s" % (lamp,))
            self.assertIsNone(envoi.poll(), "the program ended with the dialog still up")
        finally:
            # Never through the dialog: once it closes, the program opens its port.
            envoi.kill()
            envoi.wait()
            envoi.stderr.close()

    def icon_at(self, wid, fx, fy):
        """The size of a window's largest icon, and its colour at a point given as fractions."""
        out = run(["xprop", "-display", DESKTOP.display, "-id", wid, "-notype", "32c", "_NET_WM_ICON"]).stdout
        if "=" not in out:
            return 0, 0, None
        values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
        best, i = (0, 0, None), 0
        while i + 2 <= len(values):
            w, h = values[i], values[i + 1]
            pixels = values[i + 2:i + 2 + w * h]
            if w * h > best[0] * best[1]:
                argb = pixels[int(fy * h) * w + int(fx * w)]
                best = (w, h, ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255))
            i += 2 + w * h
        return best

    def test_monitor_prints_its_usage(self):
        out = SCRATCH.run(["/usr/bin/envoi-monitor", "--help"])
        self.assertEqual(out.returncode, 0)
        self.assertIn("usage: envoi-monitor [--json] [--count N] [--seconds S] (--pty LINK | DEVICE)", out.stdout)

    def test_man_finds_both_pages(self):
        for page in ("envoi", "envoi-monitor"):
            out = SCRATCH.run(["man", "-w", page])
            self.assertEqual(out.stdout.strip(), "/usr/share/man/man1/%s.1.gz" % page)
        # A French-speaking operator's man finds envoi's page in French.
        out = SCRATCH.run(["man", "-L", "fr", "-w", "envoi"])
        self.assertEqual(out.stdout.strip(), "/usr/share/man/fr/man1/envoi.1.gz")


class Purged(unittest.TestCase):
    """dpkg --purge takes every file of the package away again."""

    def test_purge_leaves_no_file_behind(self):
        out = SCRATCH.run(["dpkg", "--purge", "envoi"])
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertEqual([p for p in DEB.paths if p in Installed.before or not SCRATCH.exists(p)], DEB.paths)
        self.assertEqual(sorted(SCRATCH.tree() ^ Installed.before), [])
        status = SCRATCH.run(["dpkg-query", "-W", "-f=${db:Status-Status}", "envoi"]).stdout
        self.assertIn(status, ("", "not-installed"))


def private_mounts():
    """Puts this process, and all it starts, in a mount namespace of its own."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWNS)")
    run(["mount", "--make-rprivate", "/"], check=True)


def build_deb():
    if ARGS.deb:
        return os.path.abspath(ARGS.deb)
    # The unit tests run in the build from the source package, beside this one.
    env = dict(os.environ)
    if wanted(Reproducible):
        env["DEB_BUILD_OPTIONS"] = (env.get("DEB_BUILD_OPTIONS", "") + " nocheck").strip()
    out = run([os.path.join(ARGS.source, "scripts", "package"), "--debian"], cwd=ARGS.source, env=env)
    if out.returncode != 0:
        sys.exit("scripts/package failed:\n" + out.stdout + out.stderr)
    debs = sorted(glob.glob(os.path.join(ARGS.source, "build-package", "envoi_*.deb")), key=os.path.getmtime)
    return debs[-1]


def main():
    global ARGS, DEB, ROUTES, AUTOPKGTEST
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    parser.add_argument("--deb", help="a package already built; otherwise scripts/package builds one")
    parser.add_argument("only", nargs="*", help="the checks to run (DebianChecks, Reproducible...); all by default")
    ARGS = parser.parse_args()
    if os.geteuid() != 0:
        print("skipped: installing a package needs root")
        return 77
    private_mounts()  # before any thread starts
    # The slow parts run beside the rest: the routes' builds from the start, the
    # autopkgtest once the package is there.
    ROUTES = Routes()
    pool = concurrent.futures.ThreadPoolExecutor(1)
    try:
        if wanted(Reproducible):
            ROUTES.start_clones()
            if not ARGS.deb:
                ROUTES.start_dsc()
        DEB = Deb(build_deb())
        dsc = DEB.beside("envoi_*.dsc")
        if dsc and ARGS.deb and wanted(Reproducible):
            ROUTES.start_dsc(dsc)
        if wanted(Autopkgtest) and shutil.which("autopkgtest") and shutil.which("debootstrap"):
            AUTOPKGTEST = pool.submit(autopkgtest)
        return check()
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
        ROUTES.close()


def wanted(case):
    return not ARGS.only or case.__name__ in ARGS.only


def check():
    global SCRATCH, DESKTOP
    from desktop import Desktop

    DESKTOP = Desktop()
    try:
        bus = DESKTOP.env["DBUS_SESSION_BUS_ADDRESS"]
        sockets = [p[len("unix:path="):].split(",")[0] for p in bus.split(";") if p.startswith("unix:path=")]
        SCRATCH = roots.Overlay("/", [DESKTOP.tmp, "/tmp/.X11-unix"] + sockets, prefix="envoi-scratch-")
        try:
            loader = unittest.TestLoader()
            # The installed program's checks first, while the rebuilds and the autopkgtest run.
            classes = (DebianChecks, PackageBuild, Installed, Purged, Reproducible, Autopkgtest)
            chosen = [c for c in classes if wanted(c)]
            suite = unittest.TestSuite([loader.loadTestsFromTestCase(c) for c in chosen])
            result = unittest.TextTestRunner(verbosity=2).run(suite)
        finally:
            SCRATCH.close()
    finally:
        DESKTOP.close()
        shutil.rmtree(DESKTOP.tmp, ignore_errors=True)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
