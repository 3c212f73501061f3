"""Installers of one version above and one below the build's, made with makensis from the
same staged files for the installer's tests; the higher one's files carry another date,
so that the time of each installed file tells which installer wrote it.

    other_installers.py VERSION NSI STAGE LAUNCHER DIR

STAGE is the build's stage (files.nsh and envoi-VERSION/); DIR gets
envoi-HIGHER-setup.exe and envoi-LOWER-setup.exe, made side by side. Compressed with
zlib rather than the shipped installer's solid LZMA: what the tests ask of them is
their version and their files, and LZMA takes some 20 s each."""

import os
import shutil
import subprocess
import sys
import time

NEWER_TIME = time.mktime((2031, 3, 4, 5, 6, 8, 0, 0, -1))  # even: FAT-style times round to 2 s


def other_versions(version):
    """One version above and one below: the last part up by one; the last non-zero part
    down by one, with what follows at 99."""
    parts = [int(p) for p in version.split(".")]
    higher = parts[:-1] + [parts[-1] + 1]
    last = max(i for i, p in enumerate(parts) if p)
    lower = parts[:last] + [parts[last] - 1] + [99] * (len(parts) - last - 1)
    return ".".join(map(str, higher)), ".".join(map(str, lower))


def installer_path(folder, version):
    return os.path.join(folder, "envoi-%s-setup.exe" % version)


def makensis(version, nsi, files, stage, launcher, out):
    size_kb = sum(os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(stage) for n in names) // 1024
    return subprocess.Popen(["makensis", "-V2", "-NOCD", "-XSetCompressor /FINAL zlib", "-DVERSION=" + version,
                             "-DSTAGE=" + stage, "-DFILES=" + files, "-DOUTFILE=" + out, "-DLAUNCHER=" + launcher,
                             "-DSIZE_KB=%d" % size_kb, nsi],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def main(version, nsi, stage, launcher, folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    newer, older = other_versions(version)
    files = os.path.join(stage, "files.nsh")
    built = os.path.join(stage, "envoi-" + version)
    newer_stage = os.path.join(folder, "envoi-" + newer)
    shutil.copytree(built, newer_stage)
    for d, _, names in os.walk(newer_stage):
        for n in names:
            os.utime(os.path.join(d, n), (NEWER_TIME, NEWER_TIME))
    runs = [makensis(newer, nsi, files, newer_stage, launcher, installer_path(folder, newer)),
            makensis(older, nsi, files, built, launcher, installer_path(folder, older))]
    failed = False
    for run in runs:
        out, _ = run.communicate(timeout=300)
        if run.returncode != 0:
            print(" ".join(run.args), out, sep="\n", flush=True)
            failed = True
    shutil.rmtree(newer_stage)
    if failed:
        sys.exit(1)
    for v in (newer, older):
        print("%s: %.1f MB" % (installer_path(folder, v), os.path.getsize(installer_path(folder, v)) / 1e6))


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    main(*sys.argv[1:])
