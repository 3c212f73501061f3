"""The notices of the third-party code that ships beside envoi.exe, made at build time into
OUT (the package's licenses\\ folder):

- Qt-third-party.txt, the list of what Qt's DLLs bundle, and Qt-third-party\\ID.txt for
  each: its name, version, home, licence, copyright and licence texts, from the
  attributions scripts/qt-windows recorded from its build (QT_PREFIX/attributions);
- DLL.txt for each of the toolchain's runtime DLLs: Debian's copyright file of the
  package that installed it here.

    notices.py OUT QT_PREFIX QT_VERSION RUNTIME_DLL..."""

import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qt_attributions import listed, load  # noqa: E402


def write(path, lines):
    # Notepad reads both, but CRLF is what a Windows user's other tools expect.
    text = "\n".join(lines).replace("\r\n", "\n").rstrip("\n") + "\n"
    with open(path, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(text)


def read(path):
    # Without a byte-order mark: it would land in the middle of a notice.
    with open(path, encoding="utf-8-sig", errors="replace") as f:
        return f.read()


def qt_notices(out, prefix, qt_version):
    base = os.path.join(prefix, "attributions")
    record = os.path.join(base, "built.json")
    if not os.path.isfile(record):
        sys.exit("notices: %s has no record of its third-party code; "
                 "scripts/qt-windows builds a Qt that has" % prefix)
    with open(record, encoding="utf-8") as f:
        built = json.load(f)
    os.makedirs(os.path.join(out, "Qt-third-party"))
    index = [
        "Third-party code inside Qt's DLLs",
        "",
        "Qt %s, as built for envoi (licenses\\Qt-source.txt), bundles the code below: Windows"
        % qt_version,
        "has none of these libraries of its own. Each one's copyright and licence are in",
        "licenses\\Qt-third-party\\, under the name given.",
        "",
    ]
    for item in built:
        entry = next(e for e in load(os.path.join(base, item["attribution"]))
                     if e["Id"] == item["Id"])
        directory = os.path.dirname(item["attribution"])
        name = entry.get("Name", item["Id"])
        version = entry.get("Version", "")
        licence = entry.get("License", "")
        if entry.get("LicenseId"):
            licence += " (%s)" % entry["LicenseId"]
        dlls = ", ".join(item["dlls"])
        lines = [
            (name + " " + version).strip(),
            "in %s, part of Qt %s (%s in Qt's source)" % (dlls, qt_version, directory),
        ]
        if entry.get("Homepage"):
            lines.append(entry["Homepage"])
        lines += ["", "Licence: " + licence, ""]
        copyright = entry.get("Copyright")
        if copyright:
            lines += [line.strip() for text in listed(copyright) for line in text.splitlines()]
            lines.append("")
        for f in listed(entry.get("CopyrightFile")):
            lines += [read(os.path.join(base, directory, f)).rstrip(), ""]
        for f in listed(entry.get("LicenseFile")) + listed(entry.get("LicenseFiles")):
            lines += ["---- %s ----" % os.path.basename(f), "",
                      read(os.path.normpath(os.path.join(base, directory, f))).rstrip(), ""]
        write(os.path.join(out, "Qt-third-party", item["Id"] + ".txt"), lines)
        index.append("  %s" % (name + " " + version).strip())
        index.append("      %s; in %s; Qt-third-party\\%s.txt" % (licence, dlls, item["Id"]))
    write(os.path.join(out, "Qt-third-party.txt"), index)


def owner(path):
    for candidate in (os.path.realpath(path), os.path.normpath(path)):
        found = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if found.returncode == 0:
            package = found.stdout.split(":", 1)[0].split(",")[0].strip()
            return package, candidate
    sys.exit("notices: no Debian package installed %s" % path)


def runtime_notice(out, dll):
    package, path = owner(dll)
    version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True,
                             text=True, check=True).stdout
    copyright = "/usr/share/doc/%s/copyright" % package
    name = os.path.basename(dll)
    write(os.path.join(out, os.path.splitext(name)[0] + ".txt"), [
        "%s is %s of Debian's package %s %s." % (name, path, package, version),
        "Debian's copyright file for that package (%s) follows." % copyright,
        "",
        read(copyright),
    ])


def main():
    out, prefix, qt_version, *runtime = sys.argv[1:]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    qt_notices(out, prefix, qt_version)
    for dll in runtime:
        runtime_notice(out, dll)


if __name__ == "__main__":
    main()
