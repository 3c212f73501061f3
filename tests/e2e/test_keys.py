"""The real envoi's fields under Xvfb with real keyboard maps (xkb `us`, `fr`, and `us,fr`
with a group switch, each with a Compose key), driven with xdotool, and under a headless sway
as a user of its own, driven with wtype: what a key or a sequence puts into a field, read
through AT-SPI, and what Envoi sends, read at envoi-monitor. The fields take no input method,
so a dead key or a Compose sequence never begins in one: its keys reach the field as keys.

    test_keys.py --envoi E --monitor M [--wayland]   Xvfb (no window manager), or sway
"""

import argparse
import os
import pwd
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import private_dev  # noqa: E402
from desktop import STUCK, Desktop, Monitor, accessibility_ready, locked, patient, until, wait_for  # noqa: E402

ARGS = None
DESKTOP = None
PORT = "/dev/COM48"
# Typed after each case's keys: once it shows, every key before it has been handled. A
# dead key or Compose sequence left pending would take it in ("⁷"), so it shows that too.
MARK = "7"
COMPOSE = "compose:menu"  # the Menu key is Multi_key


def setUpModule():
    global DESKTOP
    DESKTOP = Sway() if ARGS.wayland else Desktop()


def tearDownModule():
    DESKTOP.close()


def operator_account(home):
    """A user for the desktop, the compositor refusing root: an id no account has, named in
    this process's own view of /etc/passwd and /etc/group (bound over them in its private
    mount namespace), since the session bus asks for its user's entry. The machine's
    accounts stay as they are."""
    uid = next(u for u in range(61000, 62000) if not any(p.pw_uid == u for p in pwd.getpwall()))
    for name, line in (("passwd", "envoi-operator:x:%d:%d::%s:/bin/sh\n" % (uid, uid, home)),
                       ("group", "envoi-operator:x:%d:\n" % uid)):
        own = os.path.join(home, name)
        with open("/etc/" + name) as machine, open(own, "w") as f:
            f.write(machine.read() + line)
        os.chmod(own, 0o644)
        subprocess.run(["mount", "--bind", own, "/etc/" + name], check=True)
    return uid


class Sway(Desktop):
    """A headless sway run by the test's own user (operator_account), with a session bus of
    that user's that root may join (to read the accessibility bus, which lets root in itself), and the
    operator's hands as wtype and wl-clipboard. The program runs as that user too."""

    def _start(self):
        if not private_dev.is_private():
            raise AssertionError("an account of our own needs a mount namespace of our own")
        self.uid = operator_account(self.tmp)
        # The user's runtime directory and home: private to it, as a login would make them.
        os.chown(self.tmp, self.uid, self.uid)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.tmp, HOME=self.tmp, QT_QPA_PLATFORM="wayland",
                        QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"):
            self.env.pop(name, None)
        config = os.path.join(self.tmp, "sway.config")
        with open(config, "w") as f:
            f.write("xwayland disable\n")
        self.procs.append(self.run_as_user(
            ["sway", "-c", config],
            env=dict(self.env, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman"),
            stderr=subprocess.DEVNULL))
        sockets = lambda: [n for n in os.listdir(self.tmp) if n.startswith("wayland-") and not n.endswith(".lock")]
        self.env["WAYLAND_DISPLAY"] = until(sockets, "sway's socket")[0]
        # A keyboard for the whole run, as a desktop has: a client makes its own keyboard when
        # the seat first has one, and keys that come before it has made it are lost. wtype
        # makes its keyboard at its start, then waits here.
        self.procs.append(self.run_as_user(["wtype", "-s", str(24 * 3600 * 1000)]))

        bus_config = os.path.join(self.tmp, "session.conf")
        with open(bus_config, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    '<busconfig><include>/usr/share/dbus-1/session.conf</include>\n'
                    '<policy context="default"><allow user="root"/></policy></busconfig>\n')
        bus = self.run_as_user(["dbus-daemon", "--config-file", bus_config, "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, text=True)
        self.procs.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        self.procs.append(self.run_as_user(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                           stderr=subprocess.DEVNULL))
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        import gi
        gi.require_version("Atspi", "2.0")
        until(lambda: accessibility_ready(self.env["DBUS_SESSION_BUS_ADDRESS"]),
              "the accessibility bus and its registry on the session bus")
        from gi.repository import Atspi
        self.Atspi = Atspi
        Atspi.init()
        patient(Atspi)

    def close(self):
        if getattr(self, "uid", None) is not None:
            for name in ("passwd", "group"):
                subprocess.run(["umount", "/etc/" + name], check=False)
        super().close()

    def run_as_user(self, command, **kwargs):
        kwargs.setdefault("env", self.env)
        return subprocess.Popen(command, user=self.uid, group=self.uid, extra_groups=[], cwd=self.tmp, **kwargs)

    def reachable(self, program):
        """A copy of program where the user can run it: the build tree may lie in a home no
        other user may enter. Same name, so the same title."""
        copy = os.path.join(self.tmp, "bin", os.path.basename(program))
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        shutil.copy(program, copy)
        return copy

    def wtype(self, *args):
        done = subprocess.run(["wtype", *args], env=self.env, user=self.uid, group=self.uid, extra_groups=[],
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError("wtype %s: status %d, %s" % (" ".join(args), done.returncode, done.stderr.strip()))

    def key(self, *keys):
        """The keys named as xdotool names them, pressed in turn by one virtual keyboard."""
        self.wtype(*(a for k in keys for a in wtype_keys(k)))

    def type(self, text):
        self.wtype(text)


# How wtype names the modifiers that xdotool names so.
WTYPE_MODIFIERS = {"ctrl": "ctrl", "alt": "alt", "Alt_L": "alt", "shift": "shift", "super": "logo",
                   "ISO_Level3_Shift": "altgr"}


def wtype_keys(key):
    """wtype's arguments for a key as xdotool names it ("ctrl+alt+5"), or an xdotool
    keydown/keyup of a modifier."""
    if isinstance(key, tuple):
        action, name = key
        return ["-M" if action == "keydown" else "-m", WTYPE_MODIFIERS[name]]
    *modifiers, last = key.split("+")
    modifiers = [WTYPE_MODIFIERS[m] for m in modifiers]
    return [a for m in modifiers for a in ("-M", m)] + ["-k", last] + [a for m in reversed(modifiers) for a in ("-m", m)]


def held(key, *keys):
    """xdotool commands that hold key down through keys."""
    return [("keydown", key)] + list(keys) + [("keyup", key)]


class Program(unittest.TestCase):
    """The program started once, its port open on envoi-monitor, the Setup dialog closed by
    Escape (the start settings, on the monitor's COM48)."""

    @classmethod
    def setUpClass(cls):
        cls.monitor = Monitor(ARGS.monitor, PORT)
        cls.addClassCleanup(cls.monitor.stop)
        # What the program writes, for the failure that needs it.
        cls.stderr = open(os.path.join(DESKTOP.tmp, cls.__name__ + ".stderr"), "w+")
        cls.addClassCleanup(cls.stderr.close)
        if isinstance(DESKTOP, Sway):
            # The program is the user's, and so is its line, as a login's udev rule would give it.
            os.chown(os.path.realpath(PORT), DESKTOP.uid, DESKTOP.uid)
            # Under LeakSanitizer, what Qt's Wayland plugin leaves behind is not the program's:
            # suppressed by library, which the slow unwinder alone can name.
            suppressions = DESKTOP.reachable(os.path.join(os.path.dirname(os.path.abspath(__file__)), "wayland.lsan"))
            lsan = ":".join(filter(None, [os.environ.get("LSAN_OPTIONS"), "suppressions=" + suppressions,
                                          "fast_unwind_on_malloc=0"]))
            cls.envoi = DESKTOP.run_as_user([DESKTOP.reachable(ARGS.envoi)], env=dict(DESKTOP.env, LSAN_OPTIONS=lsan),
                                            stderr=cls.stderr)
        else:
            cls.envoi = subprocess.Popen([ARGS.envoi], env=DESKTOP.env, stderr=cls.stderr)
        cls.addClassCleanup(cls.end_program)
        cls.app = DESKTOP.application(cls.envoi.pid)
        until(lambda: cls.app.find("dialog", "Setup"), "the Setup dialog")
        DESKTOP.key("Escape")
        until(lambda: (not cls.app.find("dialog", "Setup") and locked(PORT)) or cls.app.find("alert"),
              "the program to open " + PORT)
        if cls.app.find("alert"):
            raise AssertionError("the start port did not open")

    @classmethod
    def end_program(cls):
        cls.envoi.terminate()  # ends as a close does: status 0
        status = cls.envoi.wait(timeout=STUCK)
        if status != 0:
            cls.stderr.seek(0)
            said = cls.stderr.read().splitlines()
            # A sanitizer's report from its start, else the end.
            start = next((i for i, line in enumerate(said) if "Sanitizer" in line), max(0, len(said) - 30))
            said = said[start:start + 150]
            raise AssertionError("the program ended with status %d, its stderr ending:\n%s" % (status, "\n".join(said)))

    def sends(self, row, value):
        """One sequence, value in the frame of field row."""
        frames = self.monitor.frames(8, STUCK)
        self.assertEqual([f["index"] for f in frames], list(range(8)))
        self.assertEqual(frames[row - 1]["value"], value)

    def sent_nothing(self):
        """No frame more at the monitor (what the program wrote shows there well within
        half a second); the line's settings come with the first byte, and are no frame."""
        while True:
            item = self.monitor.next(0.5)
            if item is None:
                return True
            if "raw" in item:
                return False


class Keyboard(Program):
    """Cases typed into one field that held "12", each followed by the mark."""

    layouts = None  # xkb's layouts, the first one on at start
    options = []
    row = 1  # the top field: the first frame's value

    @classmethod
    def setUpClass(cls):
        if not isinstance(DESKTOP, Sway):
            # The options are cleared first: each map has only its own.
            options = [a for o in cls.options + [COMPOSE] for a in ("-option", o)]
            subprocess.run(["setxkbmap", "-display", DESKTOP.display, "-layout", cls.layouts, "-option", "",
                            *options], check=True)
        super().setUpClass()
        cls.field = cls.app.find("text", str(cls.row))[0]
        if not isinstance(DESKTOP, Sway):
            # Asked once: while a sending holds the program, it answers nobody.
            cls.centre = cls.field.centre()
            cls.lamp = [n for n in cls.app.find("filler") if n.extents()[2:] == (33, 25)][0].centre()

    def put(self, keys):
        """The field, given "12" by typing, then keys."""
        d = DESKTOP
        d.click(*self.centre)
        d.key("ctrl+a")
        d.type("12")
        for k in keys:
            if isinstance(k, tuple):
                d.xdo(*k)
            else:
                d.key(k)

    def marked(self):
        """The field once the mark is typed and shows (or after a while, when it never does)."""
        DESKTOP.type(MARK)
        wait_for(lambda: MARK in self.field.text(), timeout=10)
        return self.field.text()

    def check(self, cases):
        for name, keys, after, sent in cases:
            with self.subTest(name):
                self.put(keys)
                try:
                    if sent is not None:
                        # Once, what the field held.
                        self.sends(self.row, sent)
                        until(self.idle, "the lamp to turn green again")
                        # The mark is typed at once: the focus is back in the field, and
                        # the cursor where it was.
                    self.assertEqual(self.marked(), after)
                    self.assertTrue(self.sent_nothing(), "a sending nobody asked for")
                finally:
                    if self.app.find("alert"):  # a sending that failed
                        DESKTOP.key("Return")
                        until(lambda: not self.app.find("alert"), "the error box to go")

    def idle(self):
        """Whether the lamp is green, as the screen shows it."""
        shot = DESKTOP.screenshot(os.path.join(DESKTOP.tmp, "lamp.png"))
        return DESKTOP.pixel(shot, *self.lamp) == (0, 255, 0)


class Us(Keyboard):
    layouts = "us"

    def test_keys_held_with_alt_meta_or_ctrl_alt_type_nothing(self):
        self.check([
            # name, keys, the field after them and the mark, what Envoi sent (None: not pressed)
            ("a digit", ["3"], "1237", None),
            ("Shift", ["shift+a"], "12A7", None),
            ("Alt and a digit", ["alt+5"], "127", None),
            ("Alt and a hex digit", ["alt+f"], "127", None),
            ("Alt and Shift", ["alt+shift+b"], "127", None),
            ("Meta (Super) and a hex digit", ["super+a"], "127", None),
            ("Ctrl+Alt+0", ["ctrl+alt+0"], "127", None),
            ("Ctrl+Alt+1", ["ctrl+alt+1"], "127", None),
            ("Ctrl+Alt+9", ["ctrl+alt+9"], "127", None),
            ("Ctrl+Alt+minus", ["ctrl+alt+minus"], "127", None),
            ("Ctrl+Alt+Shift+4 at Home", ["Home", "ctrl+alt+shift+4"], "712", None),
            ("Ctrl+Alt+E is not Alt+E", ["ctrl+alt+e"], "127", None),
            ("Alt+E presses Envoi", ["alt+e"], "127", 12),
        ])

    def test_compose_composes_nothing_and_never_eats_alt_e(self):
        self.check([
            ("Compose o o", ["Multi_key", "o", "o"], "12oo7", None),
            ("Compose, then Alt+E", ["Multi_key", "alt+e"], "127", 12),
            ("Compose 1, then Alt+E", ["Multi_key", "1", "alt+e"], "1217", 121),
            ("Alt held through Compose o o", held("Alt_L", "Multi_key", "o", "o"), "127", None),
            ("Alt+Compose starts nothing", ["alt+Multi_key", "o", "o"], "12oo7", None),
        ])

    def test_a_paste_keeps_its_first_line_and_undo(self):
        d = DESKTOP
        # name, the selection xclip holds, its text, the keys or button that paste, the
        # field after them (it held "12", the cursor at its end)
        cases = [
            ("Ctrl+V, a spreadsheet cell", "clipboard", "4242\r\n", ["ctrl+v"], "124242"),
            ("Shift+Insert, a line separator", "clipboard", "34\u20285", ["shift+Insert"], "1234"),
            ("Ctrl+V, next line (NEL)", "clipboard", "5\u00856", ["ctrl+v"], "125"),
            ("Ctrl+Shift+Insert, the selection", "primary", "56\u2029", ["ctrl+shift+Insert"], "1256"),
            ("the middle button, the selection", "primary", "4242\n", "middle", "124242"),
        ]
        for name, selection, text, way, after in cases:
            with self.subTest(name):
                self.put([])
                self.assertEqual(self.marked(), "127")
                d.key("BackSpace")
                owner = self.own_selection(selection, text)
                try:
                    if way == "middle":
                        x, y, w, h = self.field.extents()
                        d.xdo("mousemove", x + w - 3, y + h // 2, "click", 2)  # right of the text
                    else:
                        for k in way:
                            d.key(k)
                    self.assertEqual(wait_for(lambda: self.field.text() == after, 5) and self.field.text(), after)
                    d.key("ctrl+z")  # one step back: the field as it was
                    self.assertEqual(wait_for(lambda: self.field.text() == "12", 5) and self.field.text(), "12")
                finally:
                    owner.kill()
                    owner.wait()
        self.assertTrue(self.sent_nothing())

    def own_selection(self, selection, text):
        """xclip, holding text as the X selection until it is ended."""
        env = DESKTOP.env
        owner = subprocess.Popen(["xclip", "-quiet", "-selection", selection, "-t", "UTF8_STRING", "-i"],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 env=env)
        owner.stdin.write(text.encode())
        owner.stdin.close()
        read = lambda: subprocess.run(["xclip", "-o", "-selection", selection, "-t", "UTF8_STRING"],
                                      capture_output=True, env=env).stdout.decode()
        until(lambda: read() == text, "xclip to hold the %s selection" % selection)
        return owner

    def test_assistive_technology_inserts_as_a_paste_and_presses_envoi_by_its_key(self):
        from gi.repository import Atspi
        self.put([])
        self.assertEqual(self.marked(), "127")
        DESKTOP.key("BackSpace")
        until(lambda: self.field.text() == "12", "the field to read 12")
        Atspi.EditableText.insert_text(self.field.node, 0, "5\n", 2)
        self.assertEqual(wait_for(lambda: self.field.text() == "512", 5) and self.field.text(), "512")

        button = self.app.find("push button", "Envoi")[0].node
        bindings = {Atspi.Action.get_action_name(button, i): Atspi.Action.get_key_binding(button, i)
                    for i in range(Atspi.Action.get_n_actions(button))}
        self.assertEqual(bindings.get("Press"), "Alt+E")
        self.assertEqual([a for a, key in bindings.items() if key and a != "Press"], [])
        self.assertTrue(self.sent_nothing())


class Fr(Keyboard):
    layouts = "fr"

    def test_ctrl_alt_and_alt_type_nothing_altgr_types(self):
        self.check([
            ("Ctrl+Alt+Shift with &", ["ctrl+alt+shift+ampersand"], "127", None),
            ("Ctrl+Alt+Shift with ç", ["ctrl+alt+shift+ccedilla"], "127", None),
            ("Ctrl+Alt+Shift with à", ["ctrl+alt+shift+agrave"], "127", None),
            ("AltGr with à", ["ISO_Level3_Shift+agrave"], "12@7", None),
            ("AltGr with e", ["ISO_Level3_Shift+e"], "12€7", None),
            ("Alt with AltGr", ["alt+ISO_Level3_Shift+agrave"], "127", None),
            ("Meta with AltGr", ["super+ISO_Level3_Shift+agrave"], "127", None),
            ("Alt+E presses Envoi", ["alt+e"], "127", 12),
        ])

    def test_dead_keys_and_compose_compose_nothing_and_never_eat_alt_e(self):
        self.check([
            ("dead ^ then e", ["dead_circumflex", "e"], "12e7", None),
            ("Compose o o", ["Multi_key", "o", "o"], "12oo7", None),
            ("dead ^ then Alt+E", ["dead_circumflex", "alt+e"], "127", 12),
            ("Alt held through ^ and E", held("Alt_L", "dead_circumflex", "e"), "127", 12),
            ("dead ^ then Alt+Shift+&", ["dead_circumflex", "alt+shift+ampersand"], "127", None),
            ("Alt+^ starts nothing", ["alt+dead_circumflex", "e"], "12e7", None),
            ("Alt held through Compose o o", held("Alt_L", "Multi_key", "o", "o"), "127", None),
            ("Compose then Alt+E", ["Multi_key", "alt+e"], "127", 12),
        ])


class UsFrGroupSwitch(Keyboard):
    # Right Alt held switches to the second group (Mode_switch): the other AltGr of X11.
    layouts = "us,fr"
    options = ["grp:switch"]

    def test_the_group_switch_types_but_not_with_alt_or_meta(self):
        self.check([
            ("Mode_switch with 1", ["Mode_switch+1"], "12&7", None),
            ("Alt with Mode_switch", ["alt+Mode_switch+1"], "127", None),
            ("Meta with Mode_switch", ["super+Mode_switch+1"], "127", None),
            ("Alt+E presses Envoi", ["alt+e"], "127", 12),
        ])


class AfterTheSetupDialog(Program):
    """With no window manager to hand the keyboard on, the main window takes it back from
    the closed Setup dialog, and from a closed error box: Alt+E and typing work with no click."""

    @classmethod
    def setUpClass(cls):
        subprocess.run(["setxkbmap", "-display", DESKTOP.display, "-layout", "us", "-option", ""], check=True)
        super().setUpClass()

    def test_alt_e_and_typing_reach_the_bottom_field_with_no_click(self):
        DESKTOP.key("alt+e")
        self.sends(8, 0)
        DESKTOP.type("5")
        field = self.app.find("text", "8")[0]
        self.assertEqual(wait_for(lambda: field.text() == "05", 10) and field.text(), "05")
        self.assertTrue(self.sent_nothing())
        # So too from the error box of a sending that failed, closed by Return.
        DESKTOP.type("x")
        DESKTOP.key("alt+e")
        until(lambda: self.app.find("alert"), "the error box")
        DESKTOP.key("Return")
        until(lambda: not self.app.find("alert"), "the error box to go")
        self.monitor.frames(8, 1)  # the frames before the failing one
        DESKTOP.key("BackSpace")
        DESKTOP.key("alt+e")
        self.sends(8, 5)


class Wayland(Keyboard):
    """Under sway, keys from wtype: each run of it is a keyboard of its own whose map holds
    only the keys it presses, each one's symbol on its first level, so Shift brings no
    capital and AltGr (the fifth modifier) comes with the symbol it types. No click either:
    the bottom field, which has the focus at start, takes the keys."""

    row = 8

    def put(self, keys):
        DESKTOP.key("ctrl+a")
        DESKTOP.type("12")
        if keys:
            DESKTOP.key(*keys)  # one keyboard for the whole sequence, as an operator's

    def idle(self):
        """Whether the fields are enabled again: the sequence is over (Wayland shows no
        screen to a client)."""
        return "enabled" in self.field.states()

    def test_dead_keys_and_compose_compose_nothing_and_never_eat_alt_e(self):
        self.check([
            # name, keys, the field after them and the mark, what Envoi sent (None: not pressed)
            ("dead ^ then e", ["dead_circumflex", "e"], "12e7", None),
            ("dead ^ then Alt+E", ["dead_circumflex", "alt+e"], "127", 12),
            ("Alt held through ^ and E", held("Alt_L", "dead_circumflex", "e"), "127", 12),
            ("Compose o o", ["Multi_key", "o", "o"], "12oo7", None),
            ("Compose then Alt+E", ["Multi_key", "alt+e"], "127", 12),
            ("Compose 1 then Alt+E", ["Multi_key", "1", "alt+e"], "1217", 121),
            ("Alt held through Compose o o", held("Alt_L", "Multi_key", "o", "o"), "127", None),
        ])

    def test_ctrl_alt_and_alt_type_nothing_altgr_types(self):
        self.check([
            ("a digit", ["3"], "1237", None),
            ("Alt and a digit", ["alt+5"], "127", None),
            ("Alt and a hex digit", ["alt+f"], "127", None),
            ("Meta (Super) and a hex digit", ["super+a"], "127", None),
            ("Ctrl+Alt+0", ["ctrl+alt+0"], "127", None),
            ("Ctrl+Alt+9", ["ctrl+alt+9"], "127", None),
            ("Ctrl+Alt+Shift+4", ["ctrl+alt+shift+4"], "127", None),
            ("Ctrl+Alt+E is not Alt+E", ["ctrl+alt+e"], "127", None),
            ("AltGr with @", ["ISO_Level3_Shift+at"], "12@7", None),
            ("AltGr with €", ["ISO_Level3_Shift+EuroSign"], "12€7", None),
            ("AltGr with $", ["ISO_Level3_Shift+dollar"], "12$7", None),
            ("Alt with AltGr", ["alt+ISO_Level3_Shift+at"], "127", None),
            ("Meta with AltGr", ["super+ISO_Level3_Shift+at"], "127", None),
            ("Alt+E presses Envoi", ["alt+e"], "127", 12),
        ])

    def test_a_paste_keeps_its_first_line_and_undo(self):
        # name, whether the primary selection, its text, the keys that paste, the field
        # after them (it held "12", the cursor at its end)
        cases = [
            ("Ctrl+V, a spreadsheet cell", False, "4242\r\n", "ctrl+v", "124242"),
            ("Shift+Insert, a line separator", False, "34\u20285", "shift+Insert", "1234"),
            ("Ctrl+V, next line (NEL)", False, "5\u00856", "ctrl+v", "125"),
            ("Ctrl+Shift+Insert, the selection", True, "56\u2029", "ctrl+shift+Insert", "1256"),
        ]
        for name, primary, text, keys, after in cases:
            with self.subTest(name):
                self.put([])
                self.assertEqual(self.marked(), "127")
                DESKTOP.key("BackSpace")
                owner = self.own_selection(primary, text)
                try:
                    DESKTOP.key(keys)
                    self.assertEqual(wait_for(lambda: self.field.text() == after, 5) and self.field.text(), after)
                    DESKTOP.key("ctrl+z")  # one step back: the field as it was
                    self.assertEqual(wait_for(lambda: self.field.text() == "12", 5) and self.field.text(), "12")
                finally:
                    owner.kill()
                    owner.wait()
        self.assertTrue(self.sent_nothing())

    def own_selection(self, primary, text):
        """wl-copy, holding text as the clipboard or the primary selection until it is ended."""
        which = ["--primary"] if primary else []
        owner = DESKTOP.run_as_user(["wl-copy", "--foreground", *which, "--type", "text/plain;charset=utf-8"],
                                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        owner.stdin.write(text.encode())
        owner.stdin.close()
        read = lambda: subprocess.run(["wl-paste", "--no-newline", *which], capture_output=True, env=DESKTOP.env,
                                      user=DESKTOP.uid, group=DESKTOP.uid, extra_groups=[]).stdout.decode()
        until(lambda: read() == text, "wl-copy to hold the %s" % ("primary selection" if primary else "clipboard"))
        return owner


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--envoi", required=True)
    parser.add_argument("--monitor", required=True)
    parser.add_argument("--wayland", action="store_true", help="under a headless sway instead of Xvfb")
    ARGS, rest = parser.parse_known_args()
    ARGS.envoi, ARGS.monitor = os.path.abspath(ARGS.envoi), os.path.abspath(ARGS.monitor)
    # The program's start port is /dev/COM48: only ever our own, in a /dev of our own.
    private_dev.ensure("the keyboard test")
    cases = ["Wayland"] if ARGS.wayland else ["Us", "Fr", "UsFrGroupSwitch", "AfterTheSetupDialog"]
    unittest.main(argv=[sys.argv[0]] + rest, defaultTest=cases, verbosity=2)
