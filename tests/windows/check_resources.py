"""What Windows reads from envoi.exe before running it: a window program (no console),
its icon under the name Qt loads, version information naming the project's version, and
a well-formed manifest (Windows refuses to start a program whose manifest is not) asking
for per-monitor DPI awareness, common controls 6 and Windows 10/11 behaviour.

    check_resources.py ENVOI_EXE MANIFEST VERSION"""

import re
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

EXE, MANIFEST, VERSION = sys.argv[1:4]
del sys.argv[1:]

ASM = "{urn:schemas-microsoft-com:asm.v1}"
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def tool(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rc = tool("x86_64-w64-mingw32-windres", "-i", EXE, "-O", "rc")
        cls.headers = tool("x86_64-w64-mingw32-objdump", "-p", EXE)

    def test_a_window_program(self):
        self.assertRegex(self.headers, r"Subsystem\s+00000002\s+\(Windows GUI\)")

    def test_the_icon_is_where_qt_and_explorer_look(self):
        self.assertIn('"IDI_ICON1" 14 /* RT_GROUP_ICON */', self.rc)
        self.assertEqual(self.rc.count("/* RT_GROUP_ICON */"), 1)
        self.assertGreaterEqual(self.rc.count("/* RT_ICON */"), 6)

    def test_the_version_is_the_projects(self):
        numbers = ", ".join(VERSION.split(".") + ["0"])
        self.assertIn("FILEVERSION " + numbers, self.rc)
        self.assertIn("PRODUCTVERSION " + numbers, self.rc)
        for name in ("FileVersion", "ProductVersion"):
            self.assertIn('VALUE "%s", "%s"' % (name, VERSION), self.rc)
        self.assertIn('VALUE "ProductName", "envoi"', self.rc)
        self.assertIn('VALUE "OriginalFilename", "envoi.exe"', self.rc)
        self.assertIn('VALUE "CompanyName", "envoi developers"', self.rc)

    def test_the_manifest_is_well_formed_and_embedded(self):
        root = ET.parse(MANIFEST).getroot()
        self.assertEqual(root.tag, ASM + "assembly")
        identity = root.find(ASM + "assemblyIdentity")
        self.assertEqual(identity.get("version"), VERSION + ".0")
        text = ET.tostring(root, encoding="unicode")
        self.assertIn(WINDOWS_10, text)
        self.assertIn("PerMonitorV2", text)
        self.assertIn("Microsoft.Windows.Common-Controls", text)
        self.assertIn('level="asInvoker"', text)
        # Embedded as the program's own manifest (RT_MANIFEST 1), with the same identity.
        embedded = re.search(r"^1 24 /\* RT_MANIFEST \*/\nBEGIN\n(.*?)^END", self.rc, re.S | re.M)
        self.assertIsNotNone(embedded)
        self.assertIn('version=""%s.0""' % VERSION, embedded.group(1))
        self.assertIn("PerMonitorV2", embedded.group(1))


if __name__ == "__main__":
    unittest.main(verbosity=2)
