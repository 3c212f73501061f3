"""What Windows reads from envoi.exe before running it: a window program (no console),
its icon under the name Qt loads, version information naming the project's version, and
a well-formed manifest (Windows refuses to start a program whose manifest is not) asking
for per-monitor DPI awareness, common controls 6 and Windows 10/11 behaviour; and the
message table Event Viewer reads the text of envoi's Application-log events from.

    check_resources.py ENVOI_EXE MANIFEST VERSION"""

import re
import struct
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


def pe_resources(exe):
    """Every resource of the exe as {(type, name, language): data}, read from its resource
    directory as Windows reads it (windres's .res output drops the languages): numbered
    types and names as ints, named ones as str."""
    with open(exe, "rb") as f:
        image = f.read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    # PE32+: the data directories start at 112; the resource table is the third.
    rsrc_rva = struct.unpack_from("<I", image, optional + 112 + 2 * 8)[0]
    spans = []
    for i in range(sections):
        size, rva, _, raw = struct.unpack_from("<IIII", image, optional + optional_size + 40 * i + 8)
        spans.append((rva, size, raw))

    def at(rva):
        for start, size, raw in spans:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("RVA %#x is in no section" % rva)

    base = at(rsrc_rva)

    def entries(offset):
        names, ids = struct.unpack_from("<HH", image, base + offset + 12)
        for i in range(names + ids):
            key, value = struct.unpack_from("<II", image, base + offset + 16 + 8 * i)
            if key & 0x80000000:
                length = struct.unpack_from("<H", image, base + (key & 0x7FFFFFFF))[0]
                start = base + (key & 0x7FFFFFFF) + 2
                key = image[start:start + 2 * length].decode("utf-16-le")
            yield key, value

    found = {}
    for kind, names in entries(0):
        for name, languages in entries(names & 0x7FFFFFFF):
            for language, leaf in entries(languages & 0x7FFFFFFF):
                data_rva, size = struct.unpack_from("<II", image, base + leaf)
                found[(kind, name, language)] = image[at(data_rva):at(data_rva) + size]
    return found


def message_table(data):
    """A MESSAGETABLE resource as {message id: text}."""
    messages = {}
    (blocks,) = struct.unpack_from("<I", data, 0)
    for block in range(blocks):
        low, high, offset = struct.unpack_from("<III", data, 4 + 12 * block)
        for number in range(low, high + 1):
            length, flags = struct.unpack_from("<HH", data, offset)
            text = data[offset + 4:offset + length]
            messages[number] = text.decode("utf-16-le" if flags & 1 else "cp1252").rstrip("\0")
            offset += length
    return messages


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

    def test_event_1_shows_its_inserted_line(self):
        """envoi reports an unattended close error as event 1 with the line as its one
        string: Event Viewer shows message 1 of the source's message file, which must be
        that string alone, whatever the viewer's language falls back to."""
        RT_MESSAGETABLE, ENGLISH_US = 11, 0x409
        tables = {key: data for key, data in pe_resources(EXE).items() if key[0] == RT_MESSAGETABLE}
        self.assertEqual(sorted(tables), [(RT_MESSAGETABLE, 1, ENGLISH_US)])
        messages = message_table(tables[(RT_MESSAGETABLE, 1, ENGLISH_US)])
        # Severity and facility bits none: the number is the event's own, as reported.
        self.assertEqual(sorted(messages), [1])
        self.assertEqual(messages[1].rstrip("\r\n"), "%1")


if __name__ == "__main__":
    unittest.main(verbosity=2)
