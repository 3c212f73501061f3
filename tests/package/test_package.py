"""The Debian package as an operator's PC gets it: checked by Debian's own tools, built
again from two clones to the same bytes, installed with dpkg, started under Xvfb, and
purged.

The install happens in a scratch root: a copy-on-write overlay of this machine's root,
mounted in a mount namespace of this process alone. dpkg, apt and the installed program
see the whole system as it is, but whatever they write lands in a tmpfs that goes when
the test ends, however it ends; the machine itself, and an envoi already installed on
it, stay as they were. The scratch root has a /dev of its own, so the installed program
cannot reach the machine's serial devices (its start port included)."""

import argparse
import ctypes
import glob
import email.parser
import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from desktop import wait_for  # noqa: E402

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


class ScratchRoot:
    """An overlay of / whose writes go to a private tmpfs; commands run chrooted into it."""

    def __init__(self, shared):
        self.base = tempfile.mkdtemp(prefix="envoi-scratch-")
        self.root = os.path.join(self.base, "root")
        try:
            self._mount(shared)
        except BaseException:
            self.close()
            raise

    def _mount(self, shared):
        run(["mount", "-t", "tmpfs", "tmpfs", self.base], check=True)
        for d in ("upper", "work", "root"):
            os.mkdir(os.path.join(self.base, d))
        run(["mount", "-t", "overlay", "overlay", "-o",
             "lowerdir=/,upperdir=%s/upper,workdir=%s/work" % (self.base, self.base), self.root], check=True)
        r = self.root
        run(["mount", "-t", "proc", "proc", r + "/proc"], check=True)
        run(["mount", "-t", "sysfs", "-o", "ro", "sysfs", r + "/sys"], check=True)
        # A /dev of its own: the few devices a package manager and a Qt program need.
        run(["mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", r + "/dev"], check=True)
        for name, major, minor in (("null", 1, 3), ("zero", 1, 5), ("full", 1, 7), ("random", 1, 8),
                                   ("urandom", 1, 9), ("tty", 5, 0)):
            os.mknod(r + "/dev/" + name, 0o20666, os.makedev(major, minor))
            os.chmod(r + "/dev/" + name, 0o666)
        for d in ("pts", "shm"):
            os.mkdir(r + "/dev/" + d)
        run(["mount", "-t", "devpts", "-o", "newinstance,ptmxmode=0666", "devpts", r + "/dev/pts"], check=True)
        os.symlink("pts/ptmx", r + "/dev/ptmx")
        run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", r + "/dev/shm"], check=True)
        # The private desktop's sockets, where the program will look for them.
        for path in shared:
            if os.path.isdir(path):
                os.makedirs(r + path, exist_ok=True)
            elif not os.path.lexists(r + path):
                open(r + path, "w").close()
            run(["mount", "--bind", path, r + path], check=True)

    def enter(self):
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


DEB = None
SCRATCH = None
DESKTOP = None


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
        for page in ("envoi", "envoi-monitor"):
            path = DEB.file("/usr/share/man/man1/%s.1.gz" % page)
            with self.subTest(page=page):
                out = run(["man", "--warnings", "-l", path], env=dict(os.environ, MANWIDTH="80"))
                self.assertEqual((out.returncode, out.stderr), (0, ""))
                self.assertIn("EXIT STATUS" if page == "envoi-monitor" else "SETUP DIALOG", out.stdout)
                with gzip.open(path, "rt") as f:
                    out = run(["groff", "-ww", "-man", "-z"], input=f.read())
                self.assertEqual((out.returncode, out.stderr), (0, ""))
        # A group name is typed as it reads: never broken by hyphenation, whatever the width.
        for width in range(20, 121):
            out = run(["man", "-l", DEB.file("/usr/share/man/man1/envoi.1.gz")],
                      env=dict(os.environ, MANWIDTH=str(width)))
            joined = re.sub("[-\u2010]\n *", "", out.stdout)
            with self.subTest(width=width):
                self.assertEqual(out.stdout.count("dialout"), joined.count("dialout"), "dialout hyphenated")

    def test_depends_name_the_libraries_the_programs_link(self):
        depends = DEB.field("Depends")
        for library in ("libc6 (>=", "libstdc++6 (>=", "libqt6core6 (>=", "libqt6gui6 (>=", "libqt6widgets6 (>="):
            self.assertIn(library, depends)
        self.assertIn("fonts-liberation", depends, "the fields' font, five digits wide")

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

    def test_licence_is_gpl3_or_later_everywhere(self):
        with open(DEB.file("/usr/share/doc/envoi/copyright"), encoding="utf-8") as f:
            text = f.read()
        # Debian's machine-readable format: a header, Files paragraphs, a stand-alone licence.
        paragraphs = [email.parser.Parser().parsestr(p.strip() + "\n") for p in text.split("\n\n") if p.strip()]
        self.assertEqual(paragraphs[0]["Format"],
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        files = [p for p in paragraphs if "Files" in p]
        self.assertTrue(files and all(p["License"] == LICENCE and p["Copyright"] for p in files))
        standalone = [p for p in paragraphs if "Files" not in p and "License" in p]
        self.assertEqual([p["License"].splitlines()[0] for p in standalone], [LICENCE])
        self.assertIn("/usr/share/common-licenses/GPL-3", text)
        self.assertNotIn("TERMS AND CONDITIONS", text, "the licence's text is referred to, not copied")
        with open(os.path.join(ARGS.source, "LICENSE"), encoding="utf-8") as f:
            self.assertEqual(f.readline().strip(), "SPDX-License-Identifier: " + LICENCE)
        with open(DEB.file("/usr/share/metainfo/%s.metainfo.xml" % APP_ID), encoding="utf-8") as f:
            self.assertIn("<project_license>%s</project_license>" % LICENCE, f.read())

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


class Reproducible(unittest.TestCase):
    """Two clones of the last commit, one built by scripts/package and one by a bare
    dpkg-buildpackage -us -uc, give the same package byte for byte, each file dated by the
    commit."""

    def test_two_clones_build_the_same_package(self):
        head = run(["git", "-C", ARGS.source, "rev-parse", "HEAD"])
        if head.returncode != 0:
            self.skipTest("the source is not a git clone")
        head = head.stdout.strip()
        epoch = run(["git", "-C", ARGS.source, "log", "-1", "--format=%ct"], check=True).stdout.strip()
        with tempfile.TemporaryDirectory(prefix="envoi-clones-") as base:
            # Paths of different lengths, checked out at different times.
            a, b = os.path.join(base, "a", "envoi"), os.path.join(base, "clone-b", "deeper", "envoi")
            for clone in (a, b):
                run(["git", "clone", "-q", "--no-checkout", ARGS.source, clone], check=True)
                run(["git", "-C", clone, "checkout", "-q", "--detach", head], check=True)
            env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
            # The two builds share nothing: both at once, each with its output in a file.
            logs = [os.path.join(base, name + ".log") for name in ("a", "b")]
            builds = []
            for cmd, cwd, log in (([os.path.join(a, "scripts", "package")], a, logs[0]),
                                  (["dpkg-buildpackage", "-us", "-uc"], b, logs[1])):
                with open(log, "w") as f:
                    builds.append(subprocess.Popen(cmd, cwd=cwd, env=env, stdout=f, stderr=subprocess.STDOUT))
            statuses = [build.wait() for build in builds]
            for status, log in zip(statuses, logs):
                with open(log, errors="replace") as f:
                    self.assertEqual(status, 0, f.read()[-6000:])
            built = {}
            for name in ("envoi_", "envoi-dbgsym_"):
                one = glob.glob(os.path.join(a, "build-package", name + "*.deb"))
                other = glob.glob(os.path.join(os.path.dirname(b), name + "*.deb"))
                self.assertEqual((len(one), len(other)), (1, 1), name)
                built[name] = [digest(one[0]), digest(other[0])]
                self.assertEqual(built[name][0], built[name][1], name + " differs between the clones")
            # Every time in the package is the commit's, none the checkout's or the build's.
            package = glob.glob(os.path.join(a, "build-package", "envoi_*.deb"))[0]
            listing = run(["dpkg-deb", "--fsys-tarfile", package], capture_output=True, text=False,
                          check=True).stdout
            out = run(["tar", "-t", "-v", "--full-time", "--utc"], input=listing, capture_output=True,
                      text=False, check=True).stdout.decode()
            stamp = run(["date", "-u", "-d", "@" + epoch, "+%Y-%m-%d %H:%M:%S"], check=True).stdout.strip()
            self.assertEqual({" ".join(line.split()[3:5]) for line in out.splitlines()}, {stamp})
        # The package under test is the same when it was built from the same commit.
        if run(["git", "-C", ARGS.source, "status", "--porcelain"]).stdout == "" and not ARGS.deb:
            self.assertEqual(digest(DEB.path), built["envoi_"][0], "scripts/package here and in a clone differ")
        print("\n  %s and its -dbgsym the same from both clones: %s, %s" % (
            os.path.basename(DEB.path), built["envoi_"][0][:16], built["envoi-dbgsym_"][0][:16]), file=sys.stderr)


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
    out = run([os.path.join(ARGS.source, "scripts", "package")], cwd=ARGS.source)
    if out.returncode != 0:
        sys.exit("scripts/package failed:\n" + out.stdout + out.stderr)
    debs = sorted(glob.glob(os.path.join(ARGS.source, "build-package", "envoi_*.deb")), key=os.path.getmtime)
    return debs[-1]


def main():
    global ARGS, DEB, SCRATCH, DESKTOP
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    parser.add_argument("--deb", help="a package already built; otherwise scripts/package builds one")
    ARGS = parser.parse_args()
    if os.geteuid() != 0:
        print("skipped: installing a package needs root")
        return 77
    private_mounts()  # before any thread starts
    DEB = Deb(build_deb())
    from desktop import Desktop

    DESKTOP = Desktop()
    try:
        bus = DESKTOP.env["DBUS_SESSION_BUS_ADDRESS"]
        sockets = [p[len("unix:path="):].split(",")[0] for p in bus.split(";") if p.startswith("unix:path=")]
        SCRATCH = ScratchRoot([DESKTOP.tmp, "/tmp/.X11-unix"] + sockets)
        try:
            loader = unittest.TestLoader()
            suite = unittest.TestSuite([loader.loadTestsFromTestCase(c) for c in (DebianChecks, Reproducible, Installed, Purged)])
            result = unittest.TextTestRunner(verbosity=2).run(suite)
        finally:
            SCRATCH.close()
    finally:
        DESKTOP.close()
        shutil.rmtree(DESKTOP.tmp, ignore_errors=True)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
