#!/usr/bin/env python3
"""envoi's Windows Installer package (envoi.wxs) from the staged files, with wixl (msitools):

    make-msi.py VERSION STAGE OUT.msi

STAGE holds the files as `cmake --install` laid them out, those the NSIS installer and the
zip ship. Each file is a component of its own whose GUID comes from its path, so that every
version's package names the same components; the ProductCode comes from the version (one
for each, the same at each build), and wixl gives each package a package code of its own.
"""
import hashlib
import os
import re
import struct
import subprocess
import sys
import tempfile
import uuid
from xml.sax.saxutils import quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
WXS = os.path.join(HERE, "envoi.wxs")
UPGRADE_CODE = uuid.UUID("6B9655F4-FB49-41F1-A911-FB6E4BDF931A")  # envoi.wxs's
# In envoi.wxs itself, with the menu entry and the event source.
OWN = {"envoi.exe"}


def guid(what):
    return str(uuid.uuid5(UPGRADE_CODE, what)).upper()


def product_code(version):
    return guid("product " + version)


def check_version(version):
    """Windows Installer compares the first three fields: major and minor up to 255, build up
    to 65535."""
    parts = version.split(".")
    limits = (255, 255, 65535)
    if not 1 <= len(parts) <= 3 or not all(p.isdigit() and int(p) <= m for p, m in zip(parts, limits)):
        sys.exit("make-msi: %r is no Windows Installer version (major.minor.build, at most 255.255.65535)" % version)


def file_version(path):
    """The file version of a PE file's version resource (VS_FIXEDFILEINFO), "a.b.c.d", or
    None for a file without one."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"MZ":
        return None
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return None
    ms, ls = struct.unpack_from("<II", data, at + 8)
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


class Ids:
    """Identifiers as the MSI tables take them (letters, digits, _ and ., 72 at most), read
    from the path where they can be, unique."""

    def __init__(self):
        self.taken = set()

    def __call__(self, kind, rel):
        name = re.sub(r"[^A-Za-z0-9_.]", "_", rel.replace("/", "."))
        name = kind + "." + name
        if len(name) > 72 or name in self.taken:
            name = kind + "." + hashlib.sha256(rel.encode()).hexdigest()[:32]
        self.taken.add(name)
        return name


def fragment(stage):
    """The include file of every staged file but envoi.wxs's own, their size in KB, and each
    exe's and DLL's File key with its path."""
    ids = Ids()
    refs = []
    versioned = [("envoi.exe", "envoi.exe")]
    size = 0
    lines = ['<?xml version="1.0" encoding="utf-8"?>', "<Include>", "  <Fragment>"]

    def walk(rel, depth):
        nonlocal size
        indent = "  " * depth
        folder = os.path.join(stage, rel)
        names = sorted(os.listdir(folder))
        for name in names:
            path = os.path.join(rel, name) if rel else name
            if os.path.isdir(os.path.join(stage, path)) or path in OWN:
                continue
            size += os.path.getsize(os.path.join(stage, path))
            component = ids("c", path)
            refs.append(component)
            lines.append('%s<Component Id="%s" Guid="%s" Win64="yes">' % (indent, component, guid("file " + path)))
            file = ids("f", path)
            lines.append('%s  <File Id="%s" Source=%s KeyPath="yes" />' % (indent, file, quoteattr(path)))
            if name.lower().endswith((".exe", ".dll")):
                versioned.append((file, path))
            lines.append("%s</Component>" % indent)
        for name in names:
            path = os.path.join(rel, name) if rel else name
            if os.path.isdir(os.path.join(stage, path)):
                lines.append('%s<Directory Id="%s" Name=%s>' % (indent, ids("d", path), quoteattr(name)))
                walk(path, depth + 1)
                lines.append("%s</Directory>" % indent)

    lines.append('    <DirectoryRef Id="INSTALLDIR">')
    walk("", 3)
    lines.append("    </DirectoryRef>")
    lines.append('    <ComponentGroup Id="Files">')
    lines += ['      <ComponentRef Id="%s" />' % ref for ref in refs]
    lines += ["    </ComponentGroup>", "  </Fragment>", "</Include>", ""]
    for own in OWN:
        size += os.path.getsize(os.path.join(stage, own))
    return "\n".join(lines), (size + 1023) // 1024, versioned


def main(version, stage, out):
    check_version(version)
    stage = os.path.abspath(stage)
    out = os.path.abspath(out)
    text, size_kb, versioned = fragment(stage)
    with tempfile.TemporaryDirectory(dir=os.path.dirname(out)) as work:
        with open(os.path.join(work, "files.wxi"), "w", encoding="utf-8") as f:
            f.write(text)
        made = os.path.join(work, "envoi.msi")
        # wixl finds the files by their paths from where it runs.
        subprocess.run(["wixl", "-a", "x64", "-D", "Version=" + version, "-D", "ProductCode=" + product_code(version),
                        "-D", "Files=files.wxi", "-I", work, "-D", "SizeKb=%d" % size_kb, "-o", made, WXS],
                       cwd=stage, check=True)
        # wixl writes an expandable value as a plain string: Windows takes the message
        # file's path as REG_EXPAND_SZ.
        queries = ["UPDATE `Registry` SET `Value` = '#%[#envoi.exe]' WHERE `Name` = 'EventMessageFile'"]
        # Nor does it read the versions of the exe and the DLLs: Windows Installer replaces
        # a file in place by its version (an unversioned one by its hash, which wixl gives).
        for file, path in versioned:
            version = file_version(os.path.join(stage, path))
            if version:
                queries += ["UPDATE `File` SET `Version` = '%s' WHERE `File` = '%s'" % (version, file),
                            "DELETE FROM `MsiFileHash` WHERE `File_` = '%s'" % file]
        subprocess.run(["msibuild", made] + [arg for q in queries for arg in ("-q", q)], check=True)
        os.replace(made, out)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
