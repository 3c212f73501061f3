"""The installer and the zip carry the notice of every piece of third-party code in the
DLLs they ship, whole (copyright lines and licence texts), and the same in both.

What is in the DLLs is read three ways, so that one going wrong shows: the record that
scripts/qt-windows made from Qt's build graph (QT_PREFIX/attributions/built.json), Qt's
own configure summary (the bundled libraries it chose over a system one), and the
symbols of the Qt DLLs that ship (the unstripped ones in QT_PREFIX). The toolchain's
runtime DLLs each carry Debian's copyright file of the package that installed them.

    check_notices.py INSTALLER ZIP QT_PREFIX COMPILER"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

INSTALLER, ZIP, QT_PREFIX, COMPILER = sys.argv[1:5]
del sys.argv[1:]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "packaging", "windows"))
from qt_attributions import listed, load  # noqa: E402

# Bundled code by a symbol it always defines: attribution Id, the DLL it is built into,
# the symbol, and the name configure's summary gives it ("Using system NAME").
BUNDLED = [
    ("pcre2", "Qt6Core.dll", r"pcre2_compile_16", "PCRE2"),
    ("pcre2-sljit", "Qt6Core.dll", r"sljit_\w+", None),
    ("zlib", "Qt6Core.dll", r"\w*deflateInit2_", "zlib"),
    ("doubleconversion", "Qt6Core.dll", r"\w*17double_conversion\w*", "DoubleConversion"),
    ("blake2", "Qt6Core.dll", r"\w*blake2b_init\w*", "libb2"),
    ("tinycbor", "Qt6Core.dll", r"\w*preparse_value\w*", None),
    ("sha3_keccak", "Qt6Core.dll", r"\w*Keccak\w*", None),
    ("rfc6234", "Qt6Core.dll", r"\w*SHA224Reset\w*", None),
    ("sha1", "Qt6Core.dll", r"\w*sha1ProcessChunk\w*", None),
    ("md4", "Qt6Core.dll", r"\w*md4_context\w*", None),
    ("md5", "Qt6Core.dll", r"\w*MD5Transform\w*", None),
    ("siphash", "Qt6Core.dll", r"\w*siphash\w*", None),
    ("easing", "Qt6Core.dll", r"\w*easeInCirc\w*", None),
    ("unicode-character-database", "Qt6Core.dll", r"\w*uc_properties\w*", None),
    ("unicode-cldr", "Qt6Core.dll", r"\w*locale_data\w*", None),
    ("libpng", "Qt6Gui.dll", r"png_create_read_struct", "libpng"),
    ("freetype", "Qt6Gui.dll", r"FT_Init_FreeType", "FreeType"),
    ("freetype-bdf", "Qt6Gui.dll", r"bdf_driver_class", None),
    ("freetype-pcf", "Qt6Gui.dll", r"pcf_driver_class", None),
    ("harfbuzz-ng", "Qt6Gui.dll", r"hb_shape", "HarfBuzz"),
    ("md4c", "Qt6Gui.dll", r"md_parse", "libmd4c"),
    ("grayraster", "Qt6Gui.dll", r"qt_ft_grays_raster", None),
    ("smooth-scaling-algorithm", "Qt6Gui.dll", r"\w*qSmoothScaleImage\w*", None),
    ("xserverhelper", "Qt6Gui.dll", r"\w*miRegionOp\w*", None),
    ("libjpeg", "qjpeg.dll", r"jpeg_CreateDecompress", "libjpeg"),
]


def normal(text):
    return " ".join(text.split())


def symbols(dll):
    out = subprocess.run(["x86_64-w64-mingw32-nm", dll], capture_output=True, text=True,
                         check=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip()}


def bundled_by_configure(summary):
    """The libraries configure built from Qt's own copy: a "Using system NAME ... no"
    whose feature above it, if any, is on."""
    names = set()
    parents = []
    for line in summary.splitlines():
        match = re.match(r"( *)(.*?) \.+ ?(\S.*)$", line)
        header = re.match(r"( *)(\S.*):$", line)
        if match:
            indent, label, value = len(match.group(1)), match.group(2), match.group(3).strip()
        elif header:
            indent, label, value = len(header.group(1)), header.group(2), None
        else:
            continue
        while parents and parents[-1][0] >= indent:
            parents.pop()
        system = re.match(r"Using system(?:-provided)? (.+)", label)
        if system and value == "no" and all(v != "no" for _, v in parents[-1:]):
            names.add(system.group(1))
        parents.append((indent, value))
    return names


def extract_zip(into):
    with zipfile.ZipFile(ZIP) as z:
        z.extractall(into)
    (top,) = os.listdir(into)
    return os.path.join(into, top)


def extract_installer(into):
    # 7-Zip reads NSIS installers: the files as the installer would lay them out.
    subprocess.run(["7z", "x", "-y", "-o" + into, INSTALLER], capture_output=True, check=True)
    for path, dirs, _ in os.walk(into):
        if "licenses" in dirs:
            return path
    raise AssertionError("no licenses folder in " + INSTALLER)


def tree(top):
    files = {}
    for path, _, names in os.walk(os.path.join(top, "licenses")):
        for name in names:
            full = os.path.join(path, name)
            with open(full, "rb") as f:
                files[os.path.relpath(full, top).replace(os.sep, "/")] = f.read()
    return files


class Notices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="envoi-notices-")
        cls.zip_top = extract_zip(os.path.join(cls.temp, "zip"))
        cls.installer_top = extract_installer(os.path.join(cls.temp, "installer"))
        cls.zip_licenses = tree(cls.zip_top)
        cls.installer_licenses = tree(cls.installer_top)
        with open(os.path.join(QT_PREFIX, "attributions", "built.json"), encoding="utf-8") as f:
            cls.built = json.load(f)
        # The Qt DLLs that ship, by name, and the same files unstripped in the Qt build.
        cls.qt_dlls = {}
        for path, _, names in os.walk(cls.zip_top):
            for name in names:
                if name.endswith(".dll"):
                    for place in ("bin", "plugins/platforms", "plugins/styles"):
                        if os.path.isfile(os.path.join(QT_PREFIX, place, name)):
                            cls.qt_dlls[name] = os.path.join(QT_PREFIX, place, name)
        cls.shipped_dlls = {n for _, _, names in os.walk(cls.zip_top) for n in names
                            if n.endswith(".dll")}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp)

    def notice(self, name):
        """The notice as both packages ship it, newlines made Linux's."""
        path = "licenses/" + name
        self.assertTrue(path in self.zip_licenses, path + " is not in the zip")
        self.assertTrue(path in self.installer_licenses, path + " is not in the installer")
        return self.zip_licenses[path].decode("utf-8").replace("\r\n", "\n")

    def test_the_installer_and_the_zip_ship_the_same_notices(self):
        self.assertGreater(len(self.zip_licenses), 5)
        self.assertEqual(sorted(self.installer_licenses), sorted(self.zip_licenses))
        for name, data in self.zip_licenses.items():
            self.assertEqual(self.installer_licenses[name], data, name)

    def test_each_attribution_the_build_recorded_ships_whole(self):
        index = normal(self.notice("Qt-third-party.txt"))
        self.assertGreater(len(self.built), 10)
        base = os.path.join(QT_PREFIX, "attributions")
        for item in self.built:
            with self.subTest(item["Id"]):
                entry = next(e for e in load(os.path.join(base, item["attribution"]))
                             if e["Id"] == item["Id"])
                text = normal(self.notice("Qt-third-party/%s.txt" % item["Id"]))
                self.assertIn(normal(entry["Name"]), text)
                self.assertIn(normal(entry["Name"]), index)
                self.assertIn("Qt-third-party\\%s.txt" % item["Id"], index)
                for dll in item["dlls"]:
                    self.assertIn(dll, self.shipped_dlls)
                    self.assertIn(dll, text)
                for copyright in listed(entry.get("Copyright")):
                    for line in copyright.splitlines():
                        self.assertIn(normal(line), text)
                directory = os.path.join(base, os.path.dirname(item["attribution"]))
                files = listed(entry.get("LicenseFile")) + listed(entry.get("LicenseFiles")) + \
                    listed(entry.get("CopyrightFile"))
                self.assertTrue(files or entry.get("License"), "neither a licence nor its text")
                for f in files:
                    with open(os.path.join(directory, f), encoding="utf-8-sig", errors="replace") as t:
                        self.assertTrue(normal(t.read()) in text, f + " is not whole in it")

    def test_what_the_dlls_contain_has_its_notice(self):
        found = set()
        for ident, dll, symbol, _ in BUNDLED:
            if dll not in self.qt_dlls:
                continue
            if any(re.fullmatch(symbol, s) for s in symbols(self.qt_dlls[dll])):
                found.add(ident)
                with self.subTest(ident):
                    self.notice("Qt-third-party/%s.txt" % ident)
        print("\nin the DLLs, by their symbols: " + ", ".join(sorted(found)), file=sys.stderr)
        # The summary's bundled libraries that go into a DLL that ships are seen there.
        with open(os.path.join(QT_PREFIX, "config.summary"), encoding="utf-8") as f:
            configured = bundled_by_configure(f.read())
        expected = {ident for ident, dll, _, name in BUNDLED
                    if name in configured and dll in self.qt_dlls}
        self.assertLessEqual({"pcre2", "zlib", "libpng", "freetype", "harfbuzz-ng", "md4c",
                              "doubleconversion"}, expected)
        self.assertLessEqual(expected, found)
        # A library whose DLL does not ship has no notice.
        self.assertNotIn("licenses/Qt-third-party/libjpeg.txt", self.zip_licenses)

    def test_the_runtime_dlls_carry_debians_copyright(self):
        runtime = sorted(n for n in self.shipped_dlls if n not in self.qt_dlls)
        self.assertEqual(runtime, ["libgcc_s_seh-1.dll", "libstdc++-6.dll", "libwinpthread-1.dll"])
        for name in runtime:
            with self.subTest(name):
                path = subprocess.run([COMPILER, "-print-file-name=" + name], capture_output=True,
                                      text=True, check=True).stdout.strip()
                owner = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)],
                                       capture_output=True, text=True, check=True).stdout
                package = owner.split(":", 1)[0]
                with open("/usr/share/doc/%s/copyright" % package, encoding="utf-8") as f:
                    copyright = f.read()
                text = self.notice(os.path.splitext(name)[0] + ".txt")
                self.assertIn(package, text.splitlines()[0])
                self.assertTrue(copyright.rstrip("\n") in text, package + "'s is not whole in it")
        with open("/usr/share/doc/mingw-w64-common/copyright", encoding="utf-8") as f:
            self.assertTrue(f.read().rstrip("\n") in self.notice("libwinpthread-1.txt"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
