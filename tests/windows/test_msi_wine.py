"""The Windows Installer package as an IT department deploys it (Group Policy, Intune,
SCCM), with Wine's msiexec: installed silently for the whole machine, removed, upgraded by
a higher version's package, refused by a lower one's, and replaced while envoi runs (files
staged for the next boot, 3010), each with the administrator's log (/l*v).

    test_msi_wine.py MSI PREFIX TEMPLATE STAGE MAKE_MSI RUN_LINE [CASE...]

STAGE is the build's stage (envoi-VERSION/), from which MAKE_MSI (make-msi.py) makes the
packages of one version above and one below. The higher one's files are as a new version's:
envoi.exe says that version, the files without a version end in a byte more, the DLLs are
the same Qt's; all carry another date, so that each installed file's time tells which
package wrote it. Every msiexec line runs as a
deployment tool runs it, its exit code read whole (RUN_LINE; a Unix parent of Wine sees only
the low 8 bits). Each case stands alone, in a run of its own (CASE, as unittest's -k
patterns, test_2 say, picks them; all by default) with its own PREFIX copied from TEMPLATE
(wine_prefix.py), in a private /dev and, for the one that runs envoi, an X display of its
own.

Where Wine 8's msiexec answers otherwise than Windows', the case says so and checks Wine's."""

import getpass
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_envoi_wine import SLOW, Wine, private_dev, wait_for  # noqa: E402
from other_installers import NEWER_TIME, other_versions  # noqa: E402

MSI, PREFIX, TEMPLATE, STAGE, MAKE_MSI, RUN_LINE = sys.argv[1:7]
PREFIX = os.path.abspath(PREFIX)
sys.argv[1:] = [arg for case in sys.argv[7:] for arg in ("-k", case)]

VERSION = re.search(r"envoi-([0-9.]+)\.msi$", MSI).group(1)
NEWER, OLDER = other_versions(VERSION)
STAGED = os.path.join(STAGE, "envoi-" + VERSION)

INSTALLED = "C:\\Program Files\\envoi\\"
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
EVENT_SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\envoi"
ALL_USERS_MENU = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\envoi.lnk"
USER_MENU = r"C:\users\%s\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\envoi.lnk" % getpass.getuser()
# Where the package keeps the folder it was installed into, for the next version's.
FOLDER_KEY = r"HKLM\Software\envoi"
PENDING_KEY = r"HKLM\SYSTEM\CurrentControlSet\Control\Session Manager"
DESCRIPTION = "Sends eight whole numbers to a programmable controller over a serial line"

# Windows Installer's exit codes (Win32 error numbers).
DONE, FAILED, UNKNOWN_PRODUCT, REBOOT_NEEDED = 0, 1603, 1605, 3010

wine = None
others = None


def product_code(msi):
    out = subprocess.run(["msiinfo", "export", msi, "Property"], capture_output=True, text=True, check=True).stdout
    return re.search(r"^ProductCode\t(\{[0-9A-F-]+\})$", out, re.M).group(1)


def make_others(folder):
    """The packages of one version above and one below the build's, by make-msi.py from the
    same staged files; the higher one's dated NEWER_TIME."""
    newer_stage = os.path.join(folder, "envoi-" + NEWER)
    shutil.copytree(STAGED, newer_stage)
    for d, _, names in os.walk(newer_stage):
        for n in names:
            path = os.path.join(d, n)
            with open(path, "r+b") as f:
                data = f.read()
                at = data.find(struct.pack("<I", 0xFEEF04BD)) if data[:2] == b"MZ" else -1
                if n == "envoi.exe":
                    # A new version's envoi.exe says so: Windows Installer replaces a file
                    # of a lower version only.
                    parts = [int(p) for p in NEWER.split(".")] + [0]
                    f.seek(at + 8)
                    f.write(struct.pack("<IIII", parts[0] << 16 | parts[1], parts[2] << 16 | parts[3],
                                        parts[0] << 16 | parts[1], parts[2] << 16 | parts[3]))
                elif at < 0:
                    # Nor the same bytes, as a new version's are not: an unversioned file
                    # goes by its hash. Qt's DLLs stay as they are, the same Qt's.
                    f.seek(0, os.SEEK_END)
                    f.write(b"\0")
            os.utime(path, (NEWER_TIME, NEWER_TIME))
    made = {}
    for version, stage in ((NEWER, newer_stage), (OLDER, STAGED)):
        made[version] = os.path.join(folder, "envoi-%s.msi" % version)
        subprocess.run([sys.executable, MAKE_MSI, version, stage, made[version]], check=True, timeout=120)
    return made


def setUpModule():
    global wine, others
    private_dev.ensure("the Windows Installer package's test")
    wine = Wine(PREFIX)
    wine.make(TEMPLATE)
    others = make_others(tempfile.mkdtemp(prefix="others-", dir=os.path.dirname(PREFIX)))
    # msiexec needs no display; envoi, started by one case, gets one of its own.
    wine.env.pop("DISPLAY", None)
    wine.serve()


def tearDownModule():
    if wine:
        wine.stop()
    if others:
        shutil.rmtree(os.path.dirname(next(iter(others.values()))), ignore_errors=True)


class Package(unittest.TestCase):
    def setUp(self):
        self.folder = wine.unix(INSTALLED)

    # Commands as deployment tools run them.
    def run_line(self, line):
        result = wine.run(RUN_LINE, line, check=False, timeout=300)
        match = re.search(r"^exit (\d+)", result.stdout, re.M)
        self.assertTrue(match, "%s: status %d, %r, %r" % (line, result.returncode, result.stdout, result.stderr))
        return int(match.group(1))

    def msiexec(self, *args, log=None):
        """msiexec with these arguments, quiet, and its /l*v log when asked for one: its exit
        code whole."""
        line = ["msiexec", *args, "/qn", "/norestart"]
        if log:
            os.makedirs(os.path.dirname(log), exist_ok=True)
            line += ["/l*v", '"%s"' % wine.run("winepath", "-w", log).stdout.strip()]
        return self.run_line(" ".join(line))

    def windows_path(self, path):
        return '"%s"' % wine.run("winepath", "-w", path).stdout.strip()

    def log(self, name):
        return os.path.join(os.path.dirname(PREFIX), "msi-logs", "%s.%s.log" % (self.id().split(".")[-1], name))

    def read_log(self, path):
        """A log of msiexec's, in whichever encoding it wrote it."""
        with open(path, "rb") as f:
            data = f.read()
        if data[:2] == b"\xff\xfe":
            return data.decode("utf-16")
        return data.decode("utf-8", "replace")

    # What is installed, as a deployment tool and an administrator see it.
    def exported(self, key):
        """Every key under key (itself included) with its values, {path: {name: (type, data)}},
        as `reg export` writes them (in UTF-16: `reg query` prints a path with accents in a
        code page of its own); {} without the key."""
        out = wine.unix(r"C:\windows\temp\export.reg")
        if wine.run("reg", "export", key, r"C:\windows\temp\export.reg", "/y", check=False).returncode != 0:
            return {}
        with open(out, "rb") as f:
            text = f.read().decode("utf-16").replace("\\\r\n  ", "").replace("\r\n", "\n")
        os.remove(out)
        keys, values = {}, None
        for line in text.splitlines():
            if line.startswith("["):
                values = keys.setdefault(line[1:-1], {})
                continue
            match = re.match(r'^"((?:[^"\\]|\\.)*)"=(.*)$', line)
            if not match:
                continue
            name, data = match.group(1).replace('\\"', '"').replace("\\\\", "\\"), match.group(2)
            if data.startswith('"'):
                values[name] = ("REG_SZ", data[1:-1].replace('\\"', '"').replace("\\\\", "\\"))
            elif data.startswith("dword:"):
                values[name] = ("REG_DWORD", hex(int(data[6:], 16)))
            elif data.startswith(("hex(2):", "hex(7):")):
                raw = bytes(int(b, 16) for b in data[7:].split(",") if b)
                kind = "REG_EXPAND_SZ" if data[4] == "2" else "REG_MULTI_SZ"
                values[name] = (kind, raw.decode("utf-16-le").rstrip("\0"))
            else:
                values[name] = ("other", data)
        return keys

    def values(self, key):
        """A key's values as {name: (type, data)}, or None without the key."""
        wanted = key.replace("HKLM", "HKEY_LOCAL_MACHINE", 1).lower()
        return next((values for path, values in self.exported(key).items() if path.lower() == wanted), None)

    def products(self):
        """The Uninstall entries named envoi: {key name: its values}."""
        return {path.rsplit("\\", 1)[1]: values for path, values in self.exported(UNINSTALL).items()
                if values.get("DisplayName") == ("REG_SZ", "envoi")}

    def files(self):
        found = {}
        for d, _, names in os.walk(self.folder):
            for n in names:
                path = os.path.join(d, n)
                found[os.path.relpath(path, self.folder)] = int(os.stat(path).st_mtime)
        return found

    def state(self):
        return {"files": self.files(), "products": self.products(), "event source": self.values(EVENT_SOURCE_KEY),
                "menu entry": os.path.isfile(wine.unix(ALL_USERS_MENU))}

    def not_newer(self):
        """The installed files whose bytes are not the newer package's."""
        newer = os.path.join(os.path.dirname(others[NEWER]), "envoi-" + NEWER)
        differ = []
        for name in self.files():
            with open(os.path.join(self.folder, name), "rb") as installed, \
                    open(os.path.join(newer, name), "rb") as shipped:
                if installed.read() != shipped.read():
                    differ.append(name)
        return sorted(differ)

    def staged(self):
        return sorted(os.path.relpath(os.path.join(d, n), STAGED) for d, _, names in os.walk(STAGED) for n in names)

    def assertInstalled(self, msi, version, folder=INSTALLED):
        """Everything one package installs, as the administrator checks it."""
        code = product_code(msi)
        products = self.products()
        self.assertEqual(sorted(products), [code], "Uninstall entries")
        entry = products[code]
        unix = wine.unix(folder)
        files = sorted(os.path.relpath(os.path.join(d, n), unix) for d, _, names in os.walk(unix) for n in names)
        self.assertEqual(files, self.staged())
        size_kb = (sum(os.path.getsize(os.path.join(unix, f)) for f in files) + 1023) // 1024
        exe = folder + "envoi.exe"
        for name, value in {"DisplayName": ("REG_SZ", "envoi"), "DisplayVersion": ("REG_SZ", version),
                            "Publisher": ("REG_SZ", "envoi developers"), "InstallLocation": ("REG_SZ", folder),
                            "DisplayIcon": ("REG_SZ", exe + ",0"), "EstimatedSize": ("REG_DWORD", hex(size_kb)),
                            "NoModify": ("REG_DWORD", "0x1"),
                            "UninstallString": ("REG_EXPAND_SZ", "MsiExec.exe /X" + code)}.items():
            self.assertEqual(entry.get(name), value, name)
        # Event Viewer finds the texts of envoi's events in the installed envoi.exe.
        self.assertEqual(self.values(EVENT_SOURCE_KEY), {"EventMessageFile": ("REG_EXPAND_SZ", exe),
                                                         "TypesSupported": ("REG_DWORD", "0x7")})
        # In the All Users menu, every user's, naming envoi.exe and saying what it does; not
        # in the menu of the user who installed it.
        with open(wine.unix(ALL_USERS_MENU), "rb") as f:
            link = f.read()
        for text in (exe, DESCRIPTION):
            self.assertTrue(text.encode("latin-1", "replace") in link or text.encode("utf-16-le") in link,
                            "the menu entry has no %r" % text)
        self.assertFalse(os.path.exists(wine.unix(USER_MENU)), "a menu entry in the installing user's menu")

    def assertNothingLeft(self, folder=INSTALLED):
        self.assertFalse(os.path.exists(wine.unix(folder)), "the folder is still there")
        self.assertEqual(self.products(), {}, "an Uninstall entry is still there")
        self.assertIsNone(self.values(EVENT_SOURCE_KEY), "the event log source is still registered")
        self.assertIsNone(self.values(FOLDER_KEY), "the folder's key is still there")
        self.assertFalse(os.path.exists(wine.unix(ALL_USERS_MENU)), "the menu entry is still there")

    # The cases.
    def test_1_install_and_remove(self):
        """/i then /x, into Program Files and into a folder of the administrator's choosing;
        the log says what happened."""
        msi = self.windows_path(MSI)
        code = product_code(MSI)
        folders = [("Program Files", INSTALLED, []),
                   ("INSTALLDIR with spaces and accents", "C:\\Outils d'atelier\\envoi réglé\\",
                    ['INSTALLDIR="C:\\Outils d\'atelier\\envoi réglé\\"'])]
        for what, folder, properties in folders:
            with self.subTest(what):
                log = self.log("install-" + what.split()[0])
                start = time.monotonic()
                self.assertEqual(self.msiexec("/i", msi, *properties, log=log), DONE)
                print("  %s: /i exit 0 after %.1f s" % (what, time.monotonic() - start), flush=True)
                self.assertInstalled(MSI, VERSION, folder)
                text = self.read_log(log)
                self.assertRegex(text, r"Property\(S\): ProductCode = %s" % re.escape(code))
                self.assertRegex(text, r"Action ended [^:]+:\d\d:\d\d: INSTALL\. Return value 1\.")

                # The uninstall line an administrator types, then the entry's own with /qn.
                log = self.log("remove-" + what.split()[0])
                self.assertEqual(self.msiexec("/x", code, log=log), DONE)
                self.assertNothingLeft(folder)
                self.assertRegex(self.read_log(log), r"Property\(S\): REMOVE = ALL")
                # Nothing of the package's left in Windows Installer's cache either.
                cache = wine.unix(r"C:\windows\Installer")
                self.assertEqual(os.listdir(cache) if os.path.isdir(cache) else [], [])

        # Removing what is not installed: 1605 (ERROR_UNKNOWN_PRODUCT) by its product code;
        # by its package, Windows answers 1605 too, Wine 8's msiexec 0. Nothing changes.
        self.assertEqual(self.msiexec("/x", code), UNKNOWN_PRODUCT)
        self.assertEqual(self.msiexec("/x", msi), DONE)
        self.assertNothingLeft()

    def test_2_upgrade_and_downgrade(self):
        """A higher version's package replaces the installed one whole; a lower one's is
        refused with 1603 and changes nothing, whichever is lower."""
        self.assertEqual(self.msiexec("/i", self.windows_path(MSI)), DONE)
        log = self.log("upgrade")
        self.assertEqual(self.msiexec("/i", self.windows_path(others[NEWER]), log=log), DONE)
        self.assertInstalled(others[NEWER], NEWER)
        old = sorted(name for name, mtime in self.files().items() if mtime != int(NEWER_TIME))
        self.assertEqual(old, [], "files the newer package did not replace")
        self.assertRegex(self.read_log(log), r"Property\(S\): WIX_UPGRADE_DETECTED = %s"
                         % re.escape(product_code(MSI)))

        before = self.state()
        for version, msi in ((VERSION, MSI), (OLDER, others[OLDER])):
            with self.subTest(version):
                log = self.log("downgrade-" + version)
                code = self.msiexec("/i", self.windows_path(msi), log=log)
                print("  %s over %s: exit %d" % (version, NEWER, code), flush=True)
                self.assertEqual(code, FAILED)
                self.assertEqual(self.state(), before)
                # Windows' log has the refusal's text too; Wine's, what found the newer one.
                self.assertRegex(self.read_log(log), r"Property\(S\): WIX_DOWNGRADE_DETECTED = %s"
                                 % re.escape(product_code(others[NEWER])))

        # The installed version's own package again: done, and nothing changes.
        self.assertEqual(self.msiexec("/i", self.windows_path(others[NEWER])), DONE)
        self.assertInstalled(others[NEWER], NEWER)
        self.assertEqual(self.msiexec("/x", product_code(others[NEWER])), DONE)
        self.assertNothingLeft()

    def test_3_replaced_while_envoi_runs(self):
        """Windows Installer's way with a file in use: the upgrade and the uninstall go
        ahead, put what is in use in place at the next boot, and say so with 3010. The
        entry is the new version's at once; the files are after the boot."""
        wine.start_display()
        self.assertEqual(self.msiexec("/i", self.windows_path(MSI)), DONE)
        envoi = subprocess.Popen(["wine", INSTALLED + "envoi.exe"], env=wine.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: envoi.poll() is None and envoi.kill())
        self.assertTrue(wait_for(lambda: wine.windows("Setup"), timeout=SLOW), "envoi did not start")

        code = self.msiexec("/i", self.windows_path(others[NEWER]), log=self.log("upgrade-in-use"))
        print("  upgrade while envoi runs: exit %d" % code, flush=True)
        self.assertEqual(code, REBOOT_NEEDED)
        self.assertEqual(sorted(self.products()), [product_code(others[NEWER])])
        pending = self.values(PENDING_KEY).get("PendingFileRenameOperations", ("", ""))[1]
        self.assertIn("envoi.exe", pending, "envoi.exe is not staged for the next boot")
        print("  staged for the boot (from, to): %s" % pending.replace("\0", " | "), flush=True)

        envoi.kill()
        envoi.wait(timeout=30)
        wait_for(lambda: not wine.windows("Setup"), timeout=SLOW)
        wine.run("wineboot", "-r")
        wine.restart()
        wine.serve()
        self.assertInstalled(others[NEWER], NEWER)
        self.assertEqual(self.not_newer(), [], "files still the old version's after the boot")

        # Removed while it runs: the entry goes at once. Windows deletes the files in use at
        # the next boot and answers 3010; Wine 8's msiexec answers 0 and leaves them where
        # they are (the rest goes).
        envoi = subprocess.Popen(["wine", INSTALLED + "envoi.exe"], env=wine.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_for(lambda: wine.windows("Setup"), timeout=SLOW), "envoi did not start")
        code = self.msiexec("/x", product_code(others[NEWER]), log=self.log("remove-in-use"))
        left = sorted(self.files())
        print("  uninstall while envoi runs: exit %d; left: %s" % (code, ", ".join(left)), flush=True)
        self.assertEqual(code, DONE)
        self.assertEqual(self.products(), {})
        self.assertIsNone(self.values(EVENT_SOURCE_KEY), "the event log source is still registered")
        self.assertFalse(os.path.exists(wine.unix(ALL_USERS_MENU)), "the menu entry is still there")
        self.assertIn("envoi.exe", left)
        self.assertEqual([f for f in left if not f.endswith((".exe", ".dll"))], [], "left, and not in use")
        envoi.kill()
        envoi.wait(timeout=30)


if __name__ == "__main__":
    unittest.main(verbosity=2)
