"""The installer and the uninstaller as an IT department uses them, under Wine on Xvfb:
beside a running envoi, over a newer and an older envoi, with a DLL of the folder held by
another program, beside programs that hold nothing of the folder, with each of its steps
made to fail, with %TEMP% on another drive; silent (/S: the exit code is the whole
answer) and interactive (the box, Retry, Cancel, the pages).

    test_installer_wine.py INSTALLER PREFIX TEMPLATE OTHERS STAGE HOLD_DLL RUN_LINE WINDOW_TEXT
                           SQUATTER DENY_KEY TEXT_FIT HOLD_FILE [CASE...]

OTHERS holds an installer of a higher and one of a lower version (other_installers.py);
the higher one's files carry another date, so that the time of each installed file
tells which installer wrote it. Each case stands alone: it installs what it starts from
itself, so that the cases can run side by side, each in a run of its own (CASE, as
unittest's -k patterns, test_4 say, picks them; all by default) with its own PREFIX,
copied from TEMPLATE (wine_prefix.py). Every command is run as deployment tools
run it, the line as it stands, and its exit code read whole (RUN_LINE; a Unix parent of
Wine sees only the low 8 bits). A message box's text is read as Windows holds it
(WINDOW_TEXT): Wine copies nothing of its own boxes to the clipboard; whether a label
is cut, as Windows lays it out (TEXT_FIT). SQUATTER holds envoi's old mutex, DENY_KEY
makes a registry key that cannot be written, HOLD_FILE holds a file open. Runs in a
private /dev like the operator's test, with a prefix and an X display of its own."""

import os
import getpass
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_envoi_wine import INSTALLED, SLOW, UNINSTALL_KEY, Wine, private_dev, run_captured, wait_for  # noqa: E402
from other_installers import NEWER_TIME, installer_path, other_versions  # noqa: E402

INSTALLER, PREFIX, TEMPLATE, OTHERS, STAGE, HOLD_DLL, RUN_LINE, WINDOW_TEXT = sys.argv[1:9]
SQUATTER, DENY_KEY, TEXT_FIT, HOLD_FILE = sys.argv[9:13]
PREFIX = os.path.abspath(PREFIX)
# The cases picked, as unittest's own -k patterns.
sys.argv[1:] = [arg for case in sys.argv[13:] for arg in ("-k", case)]

VERSION = re.search(r"envoi-([0-9.]+)-setup\.exe$", INSTALLER).group(1)
MENU_ENTRY = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\envoi.lnk"
# The Application log's source: envoi.exe holds its events' texts.
EVENT_SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\envoi"
DESCRIPTIONS = {"en_US.UTF-8": "Sends eight whole numbers to a programmable controller over a serial line",
                "fr_FR.UTF-8": "Envoie huit valeurs entières à un automate programmable par une liaison série"}

# Written by the installer itself, not taken from the staged files.
UNINSTALLER = ("uninstall.exe", "uninstall.dat")
# The installer's exit codes.
DONE, CANCELLED, IN_USE, NEWER_INSTALLED, FAILED, REBOOT = 0, 1, 32, 1638, 1603, 3010


NEWER, OLDER = other_versions(VERSION)
newer_installer, older_installer = installer_path(OTHERS, NEWER), installer_path(OTHERS, OLDER)


def lnk_description(path):
    """The Description (NAME_STRING) of a Shell Link file, or None without one."""
    with open(path, "rb") as f:
        data = f.read()
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        at += 2 + struct.unpack_from("<H", data, at)[0]
    if flags & 0x2:  # HasLinkInfo
        at += struct.unpack_from("<I", data, at)[0]
    if not flags & 0x4:  # HasName
        return None
    count = struct.unpack_from("<H", data, at)[0]
    if flags & 0x80:  # IsUnicode
        text = data[at + 2:at + 2 + 2 * count].decode("utf-16-le")
    else:
        text = data[at + 2:at + 2 + count].decode("latin-1")
    return text.rstrip("\0")  # Wine counts the terminating NUL in


wine = None


def read_windows(helper, title):
    """What a helper prints of the windows titled so. Its title is passed in UTF-8 whatever
    the language the test gives Wine: that locale may not exist here, and Wine then reads
    the command line as ASCII."""
    return run_captured(["wine", helper, title], dict(wine.env, LC_ALL="C.UTF-8"), 60, check=True).stdout


def setUpModule():
    global wine
    private_dev.ensure("the Windows installer's test")
    wine = Wine(PREFIX)
    # The installer's texts in one known language.
    wine.env.update(LANG="en_US.UTF-8", LC_ALL="en_US.UTF-8")
    wine.make(TEMPLATE)
    wine.start_display()
    wine.serve()


def tearDownModule():
    if wine:
        wine.stop()


class Installer(unittest.TestCase):
    def setUp(self):
        self.folder = wine.unix(INSTALLED)
        self.menu = wine.unix(MENU_ENTRY)

    # What is installed, as a deployment tool and an operator see it.
    def registry(self, name):
        found, text = wine.reg_query(UNINSTALL_KEY)
        if not found:
            return None
        match = re.search(r"^\s*%s\s+REG_\w+\s+(.*)$" % re.escape(name), text, re.M)
        return match.group(1).strip() if match else None

    def event_source(self):
        """The event log source's values as {name: (type, data)}, or None without its key."""
        found, text = wine.reg_query(EVENT_SOURCE_KEY)
        if not found:
            return None
        values = re.findall(r"^\s+(\S+)\s+(REG_\w+)\s+(.*?)\s*$", text, re.M)
        return {name: (kind, data) for name, kind, data in values}

    def state(self):
        """Every installed file with its time, the entry's version, the menu entry and the
        event log source."""
        files = {}
        for d, _, names in os.walk(self.folder):
            for n in names:
                path = os.path.join(d, n)
                files[os.path.relpath(path, self.folder)] = int(os.stat(path).st_mtime)
        return {"files": files, "version": self.registry("DisplayVersion"),
                "entry": self.registry("QuietUninstallString"), "menu entry": os.path.isfile(self.menu),
                "event source": self.event_source()}

    def assertNewerEverywhere(self):
        state = self.state()
        self.assertEqual(state["version"], NEWER)
        self.assertTrue(state["files"])
        old = sorted(name for name, mtime in state["files"].items()
                     if mtime != int(NEWER_TIME) and name not in UNINSTALLER)
        self.assertEqual(old, [], "files the newer installer did not replace")

    # Commands as IT runs them.
    def silent(self, installer):
        return self.run_line('"%s" /S' % wine.run("winepath", "-w", installer).stdout.strip())

    def run_line(self, line):
        result = wine.run(RUN_LINE, line, check=False, timeout=120)
        match = re.search(r"^exit (\d+)", result.stdout, re.M)
        self.assertTrue(match, "%s: status %d, %r, %r" % (line, result.returncode, result.stdout, result.stderr))
        return int(match.group(1))

    def quiet_uninstall(self):
        line = self.registry("QuietUninstallString")
        self.assertIsNotNone(line, "no QuietUninstallString")
        return self.run_line(line)

    def fresh(self, installer=INSTALLER):
        """Nothing running, the given installer's envoi installed."""
        if self.registry("QuietUninstallString"):
            self.assertEqual(self.quiet_uninstall(), DONE)
        self.assertEqual(self.silent(installer), DONE)

    # What holds the folder.
    def start_envoi(self, exe=INSTALLED + r"\envoi.exe"):
        program = wine.start(exe)
        self.addCleanup(self.end, program)
        if not wait_for(lambda: wine.windows("Setup"), timeout=SLOW):
            shot = os.path.join(os.path.dirname(PREFIX), "installer-screenshots", "%s.png" % self.id())
            self.fail("envoi did not start; %s" % wine.seen(program, shot))
        return program

    def end(self, program):
        if program.poll() is None:
            program.kill()
            program.wait(timeout=10)
        # Until Wine has let go of its files.
        wait_for(lambda: not wine.windows("Setup"), timeout=SLOW)

    def envoi_elsewhere(self):
        """envoi.exe run from a copy outside the folder, as a portable envoi: nothing of
        the folder is in use."""
        copy = wine.unix(r"C:\elsewhere")
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(self.folder, copy)
        self.addCleanup(shutil.rmtree, copy, True)
        return self.start_envoi(r"C:\elsewhere\envoi.exe")

    def hold_dll(self):
        """Qt6Core.dll of the folder loaded by a program that is not envoi."""
        holder = subprocess.Popen(["wine", HOLD_DLL, INSTALLED + r"\Qt6Core.dll"], env=wine.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        def release():
            holder.stdin.close()
            holder.wait(timeout=30)
            holder.stdout.close()
            holder.stderr.close()
        self.addCleanup(release)
        self.assertEqual(holder.stdout.readline().strip(), b"loaded")
        return holder

    def squat(self):
        """envoi's old mutex held by a program that is not envoi and holds no file."""
        holder = subprocess.Popen(["wine", SQUATTER], env=wine.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)

        def release():
            holder.stdin.close()
            holder.wait(timeout=30)
            holder.stdout.close()
            holder.stderr.close()
        self.addCleanup(release)
        self.assertEqual(holder.stdout.readline().strip(), b"held")
        return holder

    # The interactive side: keys through XTEST, a box's text as Windows holds it.
    def window(self, title, other_than=()):
        """A visible window titled so, not one of other_than: (id, x, y, width, height)."""
        # NSIS's captions may end with a space; xdotool matches bytes, and a letter outside
        # ASCII is more than one.
        pattern = re.sub(r"[^\x00-\x7f]", ".+", title) + " ?"
        found = wait_for(lambda: [w for w in wine.windows(pattern) if w[0] not in other_than], timeout=SLOW)
        if not found:
            shot = os.path.join(os.path.dirname(PREFIX), "installer-screenshots", "%s.png" % self.id())
            os.makedirs(os.path.dirname(shot), exist_ok=True)
            subprocess.run(["import", "-display", wine.env["DISPLAY"], "-window", "root", shot], check=False)
            names = [wine.xdo("getwindowname", w, check=False).strip()
                     for w in wine.xdo("search", "--onlyvisible", "--name", ".", check=False).split()]
            self.fail("no window titled %r; visible: %r; the screen in %s" % (title, names, shot))
        return found[0]

    @staticmethod
    def controls(title):
        """The child windows of the visible windows titled so, as Windows holds them:
        (class, control id, text) each."""
        out = read_windows(WINDOW_TEXT, title)
        found = []
        for block in out.split("window ")[1:]:
            for line in block.splitlines()[1:]:
                kind, _, rest = line.strip().partition(" ")
                ident, _, text = rest.partition(" ")
                found.append((kind, ident, text.replace("\\n", "\n")))
        return found

    def box(self, title, wizard=None):
        """The message box titled so, in front of the wizard if there is one: the window,
        and its text."""
        box = self.window(title, [wizard[0]] if wizard else [])

        def read():
            # A message box's text.
            return next((text for kind, ident, text in self.controls(title) if (kind, ident) == ("Static", "65535")),
                        None)
        text = wait_for(read, timeout=SLOW, step=0.3)
        self.assertTrue(text, "no text in the box titled %r" % title)
        return box, text

    def key(self, name):
        wine.xdo("key", name)

    def gone(self, window):
        self.assertTrue(wait_for(lambda: all(w[0] != window[0] for w in wine.windows(".*")), timeout=SLOW),
                        "window %x stayed" % window[0])

    def start(self, *args):
        process = wine.start(*args)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process

    # The cases.
    def test_1_nothing_changes_while_envoi_or_a_dll_of_it_runs(self):
        """Silent, each command refused with 32 while something uses envoi; nothing changed."""
        holders = [("envoi from its folder", self.start_envoi),
                   ("a DLL of the folder in another program", self.hold_dll)]
        commands = [("the newer installer /S", lambda: self.silent(newer_installer)),
                    ("the same installer /S", lambda: self.silent(INSTALLER)),
                    ("QuietUninstallString", self.quiet_uninstall)]
        self.fresh()
        for holder, hold in holders:
            with self.subTest(holder):
                self.doCleanups()
                hold()
                for command, run in commands:
                    before = self.state()
                    code = run()
                    print("  %s, %s: exit %d" % (holder, command, code), flush=True)
                    self.assertEqual(code, IN_USE, command)
                    self.assertEqual(self.state(), before, "%s changed something" % command)
                self.doCleanups()

    def test_2_the_upgrade_once_envoi_is_closed(self):
        self.fresh()
        program = self.start_envoi()
        self.assertEqual(self.silent(newer_installer), IN_USE)
        self.end(program)
        self.assertEqual(self.silent(newer_installer), DONE)
        self.assertNewerEverywhere()
        # The menu entry's Description, in the installer's language: the user's.
        for lang, description in DESCRIPTIONS.items():
            with self.subTest(lang):
                english = dict(wine.env)
                wine.env.update(LANG=lang, LC_ALL=lang)
                try:
                    self.assertEqual(self.silent(newer_installer), DONE)
                finally:
                    wine.env.clear()
                    wine.env.update(english)
                self.assertEqual(lnk_description(self.menu), description)

    def test_3_the_uninstall_command_returns_once_the_files_are_gone(self):
        self.fresh()
        temp = wine.unix(r"C:\users\%s\Temp" % getpass.getuser())
        before = set(os.listdir(temp)) if os.path.isdir(temp) else set()
        self.assertEqual(self.registry("UninstallString"), '"%s\\uninstall.exe"' % INSTALLED)
        # Event Viewer finds the texts of envoi's events in the installed envoi.exe.
        exe = INSTALLED + r"\envoi.exe"
        self.assertEqual(self.event_source(), {"EventMessageFile": ("REG_EXPAND_SZ", exe),
                                               "TypesSupported": ("REG_DWORD", "0x7")})
        with open(wine.unix(exe), "rb") as installed, \
                open(os.path.join(STAGE, "envoi-" + VERSION, "envoi.exe"), "rb") as built:
            self.assertTrue(installed.read() == built.read(), "the message file is not the built envoi.exe")
        start = time.monotonic()
        self.assertEqual(self.quiet_uninstall(), DONE)
        print("  QuietUninstallString: exit 0 after %.1f s" % (time.monotonic() - start), flush=True)
        # At once, as a deployment tool checks.
        self.assertFalse(os.path.exists(self.folder), "the folder is still there")
        self.assertIsNone(self.registry("DisplayName"), "the entry is still there")
        self.assertFalse(os.path.exists(self.menu), "the menu entry is still there")
        self.assertIsNone(self.event_source(), "the event log source is still registered")
        # The uninstaller moved out of the folder goes at the next boot.
        wine.run("wineboot", "-r")
        wine.restart()
        wine.serve()
        after = set(os.listdir(temp)) if os.path.isdir(temp) else set()
        self.assertEqual(sorted(after - before), [], "left in %TEMP% after a boot")

    def test_4_an_older_version_over_a_newer_one(self):
        self.fresh(newer_installer)
        before = self.state()
        self.assertEqual(self.silent(INSTALLER), NEWER_INSTALLED)
        self.assertEqual(self.silent(older_installer), NEWER_INSTALLED)
        self.assertEqual(self.state(), before)
        # The same version again repairs.
        self.assertEqual(self.silent(newer_installer), DONE)
        self.assertNewerEverywhere()
        self.assertEqual(sorted(self.state()["files"]), sorted(before["files"]))
        before = self.state()

        # Interactive: asked, No by default.
        title = "envoi %s Setup" % VERSION
        for answer, code in (("Return", CANCELLED), ("y", DONE)):
            with self.subTest(answer):
                process = self.start(INSTALLER)
                box, text = self.box(title)
                print("  older over newer, asked: %r" % text, flush=True)
                self.assertEqual(text, "envoi %s is installed, which is newer than this installer's %s.\n\n"
                                       "Replace it with envoi %s?" % (NEWER, VERSION, VERSION))
                self.key(answer)
                if code == DONE:
                    wizard = self.window(title, [box[0]])
                    self.key("Return")  # Install, into the folder shown
                    self.finish(title, process)
                    self.assertEqual(self.registry("DisplayVersion"), VERSION)
                else:
                    self.assertEqual(process.wait(timeout=30), code)
                    self.assertEqual(self.state(), before)

    def finish(self, title, process):
        """The wizard's last page: Close, once the files are in (its status line says
        "Completed" when the installer's sections have run), however long they take."""
        done = wait_for(lambda: ("Static", "1006", "Completed") in self.controls(title), timeout=SLOW, step=0.3)
        self.assertTrue(done, "the wizard titled %r never said Completed" % title)
        self.key("Return")
        self.assertEqual(process.wait(timeout=60), DONE)

    RUNNING = "envoi is running. Close every envoi window, then choose Retry.\n\nCancel leaves envoi as it is."
    # Qt6Core.dll or one of the DLLs it loaded from the folder, whichever is looked at first.
    DLL_IN_USE = (r"C:\\Program Files\\envoi\\(Qt6Core|libstdc\+\+-6|libgcc_s_seh-1|libwinpthread-1)\.dll is in use: "
                  r"envoi, or another program, is running from this folder\. Close it, then choose Retry\.\n\n"
                  r"Cancel leaves envoi as it is\.")

    def cancelled_while_running(self, what, title, process, expected=None):
        """The wizard's first page, its button, the box about what is running, Cancel:
        exit 1 and nothing changed."""
        before = self.state()
        wizard = self.window(title)
        self.key("Return")  # Install, or Uninstall
        box, text = self.box(title, wizard)
        print("  %s: %r" % (what, text), flush=True)
        self.assertRegex(text, expected or "^%s$" % re.escape(self.RUNNING))
        self.key("Escape")
        self.assertEqual(process.wait(timeout=30) & 0xFF, CANCELLED)  # the uninstaller's through run_line
        self.assertEqual(self.state(), before)

    def test_5_interactive_retry_and_cancel(self):
        self.fresh()
        program = self.start_envoi()
        before = self.state()
        title = "envoi %s Setup" % NEWER
        self.cancelled_while_running("installer while envoi runs", title, self.start(newer_installer))

        # Retry while it still runs asks again; once it is closed, Retry installs.
        process = self.start(newer_installer)
        wizard = self.window(title)
        self.key("Return")
        box, _ = self.box(title, wizard)
        self.key("Return")  # Retry
        again = self.window(title, [wizard[0], box[0]])
        self.assertEqual(self.box(title, wizard)[1], self.RUNNING)
        self.assertEqual(self.state(), before)
        self.end(program)
        self.key("Return")  # Retry
        self.gone(again)
        self.finish(title, process)
        self.assertNewerEverywhere()

        # The uninstaller as Add/Remove Programs starts it.
        program = self.start_envoi()
        self.cancelled_while_running("uninstaller while envoi runs", "envoi %s Uninstall" % NEWER,
                                     self.start(RUN_LINE, self.registry("UninstallString")))
        self.end(program)

        # A DLL held by a program that is not envoi is named.
        self.hold_dll()
        self.cancelled_while_running("installer while a DLL is held", title, self.start(newer_installer),
                                     "^%s$" % self.DLL_IN_USE)

    def test_6_what_holds_no_file_of_the_folder_blocks_nothing(self):
        """Silent, beside a program that holds envoi's old mutex and beside an envoi run from
        another folder: the upgrade and the uninstall are done."""
        holders = [("a program holding Global\\org.example.envoi.running", self.squat),
                   ("envoi from another folder", self.envoi_elsewhere)]
        for holder, hold in holders:
            with self.subTest(holder):
                self.fresh()
                hold()
                code = self.silent(newer_installer)
                print("  %s, the newer installer /S: exit %d" % (holder, code), flush=True)
                self.assertEqual(code, DONE)
                self.assertNewerEverywhere()
                code = self.quiet_uninstall()
                print("  %s, QuietUninstallString: exit %d" % (holder, code), flush=True)
                self.assertEqual(code, DONE)
                self.assertFalse(os.path.exists(self.folder), "the folder is still there")
                self.assertIsNone(self.registry("DisplayName"), "the entry is still there")
                self.doCleanups()

    # Each step of the install made to fail, one at a time: a folder where a file goes, a
    # key no program may write.
    def obstacle_folder(self, path):
        os.makedirs(wine.unix(path))
        return lambda: os.rmdir(wine.unix(path))

    def denied_key(self, key):
        self.assertEqual(wine.run(DENY_KEY, key.replace("HKLM\\", "")).stdout.strip(), "denied")
        self.denied.append(key)

    def test_7_a_step_that_fails_exits_1603_and_leaves_what_can_be_removed(self):
        everything = {"uninstaller": True, "entry": True, "version": None, "menu entry": True,
                      "event source": True, "envoi.exe": True}
        nothing = {"uninstaller": False, "entry": False, "version": None, "menu entry": False,
                   "event source": False, "envoi.exe": False}
        # (step, installed before, what makes it fail, what is left after the newer installer)
        steps = [("the uninstaller", False, lambda: self.obstacle_folder(INSTALLED + r"\uninstall.dat"), nothing),
                 ("the entry", False, lambda: self.denied_key(UNINSTALL_KEY), nothing),
                 # The earlier install as it was, files and version, its entry removing it.
                 ("the entry, over an install", True, lambda: self.denied_key(UNINSTALL_KEY),
                  dict(everything, version=VERSION)),
                 # As a file a program took after the check: the in-use check sees no file there.
                 ("a file that cannot be replaced", False, lambda: self.obstacle_folder(INSTALLED + r"\Qt6Gui.dll"),
                  everything),
                 ("the Start menu entry", False, lambda: self.obstacle_folder(MENU_ENTRY),
                  dict(everything, **{"menu entry": False})),
                 ("the event log's source", False, lambda: self.denied_key(EVENT_SOURCE_KEY),
                  dict(everything, **{"event source": False}))]
        for step, installed, make_fail, left in steps:
            with self.subTest(step):
                self.assertEqual(self.leftovers(), nothing, "left by the step before")
                self.assertFalse(os.path.exists(self.folder), "left by the step before")
                self.denied = []
                if installed:
                    self.assertEqual(self.silent(INSTALLER), DONE)
                before = self.state()["files"]
                remove_obstacle = make_fail()
                try:
                    code = self.silent(newer_installer)
                    found = self.leftovers()
                    print("  %s fails: exit %d, left: %s" % (step, code, found), flush=True)
                    self.assertEqual(code, FAILED)
                    self.assertEqual(found, left)
                    if installed:
                        files = self.state()["files"]
                        self.assertEqual({n: t for n, t in files.items() if n not in UNINSTALLER},
                                         {n: t for n, t in before.items() if n not in UNINSTALLER},
                                         "the earlier install's files changed")
                finally:
                    if remove_obstacle:
                        remove_obstacle()
                # What is left goes with its entry once nothing is in the way.
                if found["entry"]:
                    code = self.quiet_uninstall()
                    found = self.leftovers()
                    print("  then QuietUninstallString: exit %d, left: %s" % (code, found), flush=True)
                    self.assertEqual(code, DONE)
                    self.assertEqual(found, nothing)
                    self.assertFalse(os.path.exists(self.folder), "the folder is still there")
                # What the test made, for the next step: the folder it left, its keys.
                if os.path.isdir(self.folder):
                    os.rmdir(self.folder)
                for key in self.denied:
                    wine.run("reg", "delete", key, "/f", check=False)

    def leftovers(self):
        """What an install left: the uninstaller's two files, its entry (whether it can run
        it), the version it says, the menu entry, the event source's values, envoi.exe."""
        source = self.event_source()
        return {"uninstaller": all(os.path.isfile(os.path.join(self.folder, n)) for n in UNINSTALLER),
                "entry": self.registry("QuietUninstallString") == '"%s\\uninstall.exe" /S' % INSTALLED,
                "version": self.registry("DisplayVersion"), "menu entry": os.path.isfile(self.menu),
                "event source": bool(source and "EventMessageFile" in source),
                "envoi.exe": os.path.isfile(os.path.join(self.folder, "envoi.exe"))}

    def test_8_uninstalled_with_temp_on_another_drive_exits_3010(self):
        """%TEMP% on D:, another filesystem: uninstall.exe cannot be moved out of the folder
        there, so it and the folder go at the next boot."""
        other = tempfile.mkdtemp(dir="/dev/shm")  # a tmpfs, in this test's own /dev
        self.addCleanup(shutil.rmtree, other, True)
        self.assertNotEqual(os.stat(other).st_dev, os.stat(PREFIX).st_dev)
        os.makedirs(os.path.join(other, "temp"))
        os.symlink(other, os.path.join(PREFIX, "dosdevices", "d:"))
        for name in ("TEMP", "TMP"):
            wine.run("reg", "add", r"HKCU\Environment", "/v", name, "/d", r"D:\temp", "/f")
        self.fresh()
        code = self.quiet_uninstall()
        left = sorted(os.listdir(self.folder)) if os.path.isdir(self.folder) else None
        print("  QuietUninstallString: exit %d, left in the folder: %s" % (code, left), flush=True)
        self.assertEqual(code, REBOOT)
        self.assertEqual(left, ["uninstall.exe"])
        self.assertIsNone(self.registry("DisplayName"), "the entry is still there")
        self.assertFalse(os.path.exists(self.menu), "the menu entry is still there")
        self.assertIsNone(self.event_source(), "the event log source is still registered")
        wine.run("wineboot", "-r")
        wine.restart()
        wine.serve()
        self.assertFalse(os.path.exists(self.folder), "the folder is still there after a boot")

    def test_9_the_pages_say_envoi_and_show_their_labels_whole(self):
        """Each page's foot names envoi and its version, not NSIS; no label of the first
        pages is cut at 96 DPI (the uninstaller's "Uninstalling from:" was), in either
        language."""
        self.fresh()
        uninstaller = lambda: self.start(RUN_LINE, self.registry("UninstallString"))
        # (what, the user's language, its title, how it starts, a control of its first page)
        pages = [("installer", "en_US.UTF-8", "envoi %s Setup" % VERSION, lambda: self.start(INSTALLER), "1019"),
                 ("uninstaller", "en_US.UTF-8", "envoi %s Uninstall" % VERSION, uninstaller, "1029"),
                 ("installer", "fr_FR.UTF-8", "Installation de envoi %s" % VERSION, lambda: self.start(INSTALLER),
                  "1019"),
                 ("uninstaller", "fr_FR.UTF-8", "Désinstallation de envoi %s" % VERSION, uninstaller, "1029")]
        english = dict(wine.env)
        for what, lang, title, start, page in pages:
            with self.subTest(what=what, lang=lang):
                wine.env.update(LANG=lang, LC_ALL=lang)
                try:
                    running = start()
                    wizard = self.window(title)
                finally:
                    wine.env.clear()
                    wine.env.update(english)
                self.assertTrue(wait_for(lambda: any(ident == page for _, ident, _ in self.controls(title)),
                                         timeout=SLOW, step=0.3), "%s: its first page never showed" % what)
                texts = [text for kind, _, text in self.controls(title) if kind == "Static"]
                self.assertIn("envoi %s" % VERSION, texts)
                self.assertFalse([t for t in texts if "Nullsoft" in t], texts)
                fit = [line.split(" ", 4) for line in read_windows(TEXT_FIT, title).splitlines()]
                shot = os.path.join(os.path.dirname(PREFIX), "installer-screenshots",
                                    "%s-%s-%s.png" % (self.id(), what, lang[:2]))
                os.makedirs(os.path.dirname(shot), exist_ok=True)
                subprocess.run(["import", "-display", wine.env["DISPLAY"], "-window", "root", shot], check=False)
                print("  %s's first page, %s (%s): %s" % (what, lang, shot, fit), flush=True)
                self.assertTrue(fit, "no label read")
                self.assertEqual([f for f in fit if f[1] != "fits"], [], "labels cut")
                self.key("Escape")  # Cancel
                self.gone(wizard)
                self.assertEqual(running.wait(timeout=30) & 0xFF, CANCELLED)

    def test_10_an_uninstall_step_that_fails_exits_1603_and_keeps_its_entry(self):
        """The Start menu entry held open by a program (the in-use check looks at the folder
        only): the files go; the uninstaller and its entry stay, with no version said, and
        remove the rest once it is let go."""
        self.fresh()
        holder = subprocess.Popen(["wine", HOLD_FILE, MENU_ENTRY], env=wine.env, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(holder.stdout.readline().strip(), b"open")
        code = self.quiet_uninstall()
        found = self.leftovers()
        print("  the menu entry held: exit %d, left: %s" % (code, found), flush=True)
        holder.stdin.close()
        self.assertEqual(holder.wait(timeout=30), 0)
        holder.stdout.close()
        holder.stderr.close()
        self.assertEqual(code, FAILED)
        self.assertEqual(found, {"uninstaller": True, "entry": True, "version": None, "menu entry": True,
                                 "event source": False, "envoi.exe": False})
        code = self.quiet_uninstall()
        found = self.leftovers()
        print("  then QuietUninstallString: exit %d, left: %s" % (code, found), flush=True)
        self.assertEqual(code, DONE)
        self.assertEqual(found, {"uninstaller": False, "entry": False, "version": None, "menu entry": False,
                                 "event source": False, "envoi.exe": False})
        self.assertFalse(os.path.exists(self.folder), "the folder is still there")

    def test_11_the_users_own_files_stay_and_the_uninstall_is_done(self):
        """Files a user put in envoi's folders: the uninstall removes all of envoi's and
        exits 0, its entry gone; their files stay, and the folders that hold them."""
        # (what, the user's files under the folder, each with its content)
        rows = [("in licenses\\", {os.path.join("licenses", "notes.txt"): b"mine\r\n"}),
                ("in the folder itself", {"settings.ini": b"[mine]\r\n"}),
                ("in both", {os.path.join("licenses", "notes.txt"): b"mine\r\n", "settings.ini": b"[mine]\r\n"})]
        for what, users in rows:
            with self.subTest(what):
                try:
                    self.assertEqual(self.silent(INSTALLER), DONE)
                    for name, content in users.items():
                        with open(os.path.join(self.folder, name), "wb") as f:
                            f.write(content)
                    code = self.quiet_uninstall()
                    # What is under the folder: each file with its content, each folder as None.
                    left = {}
                    for d, dirs, names in os.walk(self.folder):
                        for n in dirs:
                            left[os.path.relpath(os.path.join(d, n), self.folder)] = None
                        for n in names:
                            with open(os.path.join(d, n), "rb") as f:
                                left[os.path.relpath(f.name, self.folder)] = f.read()
                    found = self.leftovers()
                    print("  the user's files %s: exit %d, left in the folder: %s, left: %s"
                          % (what, code, sorted(left), found), flush=True)
                    self.assertEqual(code, DONE)
                    folders = {os.path.dirname(name) for name in users} - {""}
                    self.assertEqual(left, dict(users, **{name: None for name in folders}))
                    self.assertEqual(found, {"uninstaller": False, "entry": False, "version": None, "menu entry": False,
                                             "event source": False, "envoi.exe": False})
                    self.assertIsNone(self.registry("DisplayName"), "the entry is still there")
                    self.assertIsNone(self.event_source(), "the event log source is still registered")
                finally:
                    self.remove_all()

    def remove_all(self):
        """Whatever an install and an uninstall left, so that the next row starts from nothing."""
        shutil.rmtree(self.folder, ignore_errors=True)
        if os.path.exists(self.menu):
            os.remove(self.menu)
        for key in (UNINSTALL_KEY, EVENT_SOURCE_KEY):
            wine.run("reg", "delete", key, "/f", check=False)


if __name__ == "__main__":
    unittest.main(verbosity=2)
