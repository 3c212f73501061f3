"""The real envoi's fields under Xvfb with real keyboard maps (xkb `us`, `fr`, and `us,fr`
with a group switch, each with a Compose key), driven with xdotool: what a key or a sequence
puts into a field, read through AT-SPI, and what Envoi sends, read at envoi-monitor. The
program composes dead keys and Compose sequences in Qt's input method, which takes the keys
before the field sees them."""

import argparse
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import private_dev  # noqa: E402
from desktop import STUCK, Desktop, Monitor, locked, until, wait_for  # noqa: E402

ARGS = None
DESKTOP = None
PORT = "/dev/COM48"
# Typed after each case's keys: once it shows, every key before it has been handled. A
# dead key or Compose sequence left pending would take it in ("⁷"), so it shows that too.
MARK = "7"
COMPOSE = "compose:menu"  # the Menu key is Multi_key


def setUpModule():
    global DESKTOP
    DESKTOP = Desktop()


def tearDownModule():
    DESKTOP.close()


def held(key, *keys):
    """xdotool commands that hold key down through keys."""
    return [("keydown", key)] + list(keys) + [("keyup", key)]


class Keyboard(unittest.TestCase):
    """The program started once under one keyboard map, its port open on envoi-monitor."""

    layouts = None  # xkb's layouts, the first one on at start
    options = []

    @classmethod
    def setUpClass(cls):
        d = DESKTOP
        # The options are cleared first: each map has only its own.
        options = [a for o in cls.options + [COMPOSE] for a in ("-option", o)]
        subprocess.run(["setxkbmap", "-display", d.display, "-layout", cls.layouts, "-option", "", *options],
                       check=True)
        cls.monitor = Monitor(ARGS.monitor, PORT)
        cls.addClassCleanup(cls.monitor.stop)
        cls.envoi = subprocess.Popen([ARGS.envoi], env=d.env, stderr=subprocess.DEVNULL)
        cls.addClassCleanup(cls.end_program)
        cls.app = d.application(cls.envoi.pid)
        until(lambda: cls.app.find("dialog", "Setup"), "the Setup dialog")
        d.key("Escape")  # the start settings, on the monitor's COM48
        until(lambda: (not cls.app.find("dialog", "Setup") and locked(PORT)) or cls.app.find("alert"),
              "the program to open " + PORT)
        if cls.app.find("alert"):
            raise AssertionError("the start port did not open")
        cls.field = cls.app.find("text", "1")[0]  # the top field: the first frame's value
        # Asked once: while a sending holds the program, it answers nobody.
        cls.centre = cls.field.centre()
        cls.lamp = [n for n in cls.app.find("filler") if n.extents()[2:] == (33, 25)][0].centre()

    @classmethod
    def end_program(cls):
        cls.envoi.terminate()  # ends as a close does: status 0
        status = cls.envoi.wait(timeout=STUCK)
        if status != 0:
            raise AssertionError("the program ended with status %d" % status)

    def put(self, keys):
        """The top field, given "12" by typing, then keys."""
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
        for name, keys, after, sends in cases:
            with self.subTest(name):
                self.put(keys)
                try:
                    if sends:
                        # Once, the field's 12 in the first frame.
                        frames = self.monitor.frames(8, STUCK)
                        self.assertEqual([f["index"] for f in frames], list(range(8)))
                        self.assertEqual(frames[0]["value"], 12)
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

    def sent_nothing(self):
        """No frame more at the monitor (what the program wrote shows there well within
        half a second); the line's settings come with the first byte, and are no frame."""
        while True:
            item = self.monitor.next(0.5)
            if item is None:
                return True
            if "raw" in item:
                return False


class Us(Keyboard):
    layouts = "us"

    def test_keys_held_with_alt_meta_or_ctrl_alt_type_nothing(self):
        self.check([
            # name, keys, the field after them and the mark, whether Envoi was pressed
            ("a digit", ["3"], "1237", False),
            ("Shift", ["shift+a"], "12A7", False),
            ("Alt and a digit", ["alt+5"], "127", False),
            ("Alt and a hex digit", ["alt+f"], "127", False),
            ("Alt and Shift", ["alt+shift+b"], "127", False),
            ("Meta (Super) and a hex digit", ["super+a"], "127", False),
            ("Ctrl+Alt+0", ["ctrl+alt+0"], "127", False),
            ("Ctrl+Alt+1", ["ctrl+alt+1"], "127", False),
            ("Ctrl+Alt+9", ["ctrl+alt+9"], "127", False),
            ("Ctrl+Alt+minus", ["ctrl+alt+minus"], "127", False),
            ("Ctrl+Alt+Shift+4 at Home", ["Home", "ctrl+alt+shift+4"], "712", False),
            ("Ctrl+Alt+E is not Alt+E", ["ctrl+alt+e"], "127", False),
            ("Alt+E presses Envoi", ["alt+e"], "127", True),
        ])

    def test_compose_types_but_not_with_alt_and_alt_e_drops_it(self):
        self.check([
            ("Compose o o", ["Multi_key", "o", "o"], "12°7", False),
            ("Compose, then Alt+E", ["Multi_key", "alt+e"], "127", True),
            ("Compose o, then Alt+E", ["Multi_key", "o", "alt+e"], "127", True),
            ("Alt held through Compose o o", held("Alt_L", "Multi_key", "o", "o"), "127", False),
            ("Alt+Compose starts nothing", ["alt+Multi_key", "o", "o"], "12oo7", False),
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
            ("Ctrl+Alt+Shift with &", ["ctrl+alt+shift+ampersand"], "127", False),
            ("Ctrl+Alt+Shift with ç", ["ctrl+alt+shift+ccedilla"], "127", False),
            ("Ctrl+Alt+Shift with à", ["ctrl+alt+shift+agrave"], "127", False),
            ("AltGr with à", ["ISO_Level3_Shift+agrave"], "12@7", False),
            ("AltGr with e", ["ISO_Level3_Shift+e"], "12€7", False),
            ("Alt with AltGr", ["alt+ISO_Level3_Shift+agrave"], "127", False),
            ("Meta with AltGr", ["super+ISO_Level3_Shift+agrave"], "127", False),
            ("Alt+E presses Envoi", ["alt+e"], "127", True),
        ])

    def test_dead_keys_and_compose_type_but_never_with_alt(self):
        self.check([
            ("dead ^ then e", ["dead_circumflex", "e"], "12ê7", False),
            ("Compose o o", ["Multi_key", "o", "o"], "12°7", False),
            ("dead ^ then Alt+E", ["dead_circumflex", "alt+e"], "127", True),
            ("Alt held through ^ and E", held("Alt_L", "dead_circumflex", "e"), "127", True),
            ("dead ^ then Alt+Shift+&", ["dead_circumflex", "alt+shift+ampersand"], "127", False),
            ("Alt+^ starts nothing", ["alt+dead_circumflex", "e"], "12e7", False),
            ("Alt held through Compose o o", held("Alt_L", "Multi_key", "o", "o"), "127", False),
            ("Compose then Alt+E", ["Multi_key", "alt+e"], "127", True),
        ])


class UsFrGroupSwitch(Keyboard):
    # Right Alt held switches to the second group (Mode_switch): the other AltGr of X11.
    layouts = "us,fr"
    options = ["grp:switch"]

    def test_the_group_switch_types_but_not_with_alt_or_meta(self):
        self.check([
            ("Mode_switch with 1", ["Mode_switch+1"], "12&7", False),
            ("Alt with Mode_switch", ["alt+Mode_switch+1"], "127", False),
            ("Meta with Mode_switch", ["super+Mode_switch+1"], "127", False),
            ("Alt+E presses Envoi", ["alt+e"], "127", True),
        ])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--envoi", required=True)
    parser.add_argument("--monitor", required=True)
    ARGS, rest = parser.parse_known_args()
    # The program's start port is /dev/COM48: only ever our own, in a /dev of our own.
    private_dev.ensure("the keyboard test")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
