"""Which third-party code of Qt's source is in the Qt DLLs that ship, read from the build
itself: every file the build graph has as an input of each DLL, and every file its
compiler reported as included into one of their objects (bundled code is often
#included: a .c file into a .cpp, or code in headers), matched against the source's
qt_attribution.json files. An attribution with a Path covers that file or directory,
one with Files those files, one with neither its whole directory.

Copies the attribution files used and the licence and copyright files they name into
OUT, at their paths in the source, and writes OUT/built.json: for each attribution
used, its Id, its file and the DLLs it is in (those that compiled its code; for a
header-only library, those that include it). Fails when a DLL holds a file of
src/3rdparty that no attribution covers, even by its library's directory: it would
ship without its notice.

    qt_attributions.py SOURCE BUILD OUT DLL...   (each DLL as the build names it)"""

import glob
import json
import os
import shutil
import subprocess
import sys


def load(path):
    # Qt's attribution files keep line breaks inside strings, and repeat a key to
    # comment it: the last one holds.
    with open(path, encoding="utf-8") as f:
        data = json.loads(f.read(), strict=False)
    return data if isinstance(data, list) else [data]


def listed(value):
    if value is None:
        return []
    return value if isinstance(value, list) else [value]


def scopes(entry, directory):
    if "Path" in entry:
        return [os.path.normpath(os.path.join(directory, entry["Path"]))]
    if "Files" in entry:
        return [os.path.normpath(os.path.join(directory, f)) for f in entry["Files"].split()]
    return [directory]


HEADERS = (".h", ".hh", ".hpp", ".hxx")


def covers(scope, path):
    return path == scope or path.startswith(scope + "/")


def ninja(build, *args):
    return subprocess.run(["ninja", "-C", build, "-t", *args], capture_output=True, text=True,
                          check=True).stdout


def inputs_of(build, dlls):
    """Each DLL's own inputs: ninja's are transitive, and a DLL linked to another has that
    one's among its own."""
    inputs = {dll: set(ninja(build, "inputs", dll).split()) for dll in dlls}
    own = {}
    for dll in dlls:
        own[dll] = set(inputs[dll])
        for other in dlls:
            if other != dll and inputs[other] < inputs[dll]:
                own[dll] -= inputs[other]
    return own


def files_of(build, source, inputs):
    paths = set(inputs)
    objects = sorted(p for p in inputs if p.endswith((".obj", ".o")))
    for start in range(0, len(objects), 500):
        for line in ninja(build, "deps", *objects[start:start + 500]).splitlines():
            if line.startswith("    "):
                paths.add(line.strip())
    inside = set()
    for p in paths:
        p = os.path.relpath(os.path.normpath(os.path.join(build, p)), source)
        if not p.startswith("../"):
            inside.add(p)
    return inside


def main():
    source, build, out, *dlls = sys.argv[1:]
    source = os.path.realpath(source)
    build = os.path.realpath(build)
    attributions = []
    for path in sorted(glob.glob(os.path.join(source, "**", "qt_attribution.json"), recursive=True)):
        rel = os.path.relpath(path, source)
        for entry in load(path):
            attributions.append((rel, entry, scopes(entry, os.path.dirname(rel))))

    # (attribution file, Id) -> entry, and DLL -> whether code of it (not only a header
    # it includes) is there.
    used = {}
    uncovered = set()

    def hit(rel, entry, dll, path):
        code = not path.endswith(HEADERS)
        dlls = used.setdefault((rel, entry["Id"]), (entry, {}))[1]
        dlls[dll] = dlls.get(dll, False) or code

    for dll, inputs in inputs_of(build, dlls).items():
        files = files_of(build, source, inputs)
        if not files:
            sys.exit("qt_attributions: the build has no inputs for %s" % dll)
        name = os.path.basename(dll)
        for path in files:
            covered = False
            for rel, entry, entry_scopes in attributions:
                if any(covers(s, path) for s in entry_scopes):
                    covered = True
                    hit(rel, entry, name, path)
            if not covered and path.startswith("src/3rdparty/"):
                # A file an attribution's list forgot: it is its library's, under the
                # notices of its directory.
                library = "/".join(path.split("/")[:3])
                owners = [a for a in attributions if os.path.dirname(a[0]) == library]
                for rel, entry, _ in owners:
                    hit(rel, entry, name, path)
                    print("%s: %s, by its directory" % (path, entry["Id"]))
                if not owners:
                    uncovered.add(path)
    if uncovered:
        sys.exit("qt_attributions: in the DLLs and in no qt_attribution.json:\n  "
                 + "\n  ".join(sorted(uncovered)))

    shutil.rmtree(out, ignore_errors=True)
    record = []
    for (rel, ident), (entry, found) in sorted(used.items(), key=lambda item: item[0][1]):
        # Its code is in the DLLs that compiled it; a header-only library is in those
        # that include it.
        names = [dll for dll, code in found.items() if code] or list(found)
        directory = os.path.dirname(rel)
        texts = listed(entry.get("LicenseFile")) + listed(entry.get("LicenseFiles")) + \
            listed(entry.get("CopyrightFile"))
        for f in [rel] + [os.path.normpath(os.path.join(directory, t)) for t in texts]:
            os.makedirs(os.path.dirname(os.path.join(out, f)), exist_ok=True)
            shutil.copyfile(os.path.join(source, f), os.path.join(out, f))
        record.append({"Id": ident, "attribution": rel, "dlls": sorted(names)})
        print("%s (%s): %s" % (entry.get("Name", ident), ident, ", ".join(sorted(names))))
    with open(os.path.join(out, "built.json"), "w", encoding="utf-8") as f:
        json.dump(record, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
