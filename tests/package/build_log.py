"""What a package build's log says of the tests it ran, and the source copied as
scripts/package copies it, for the checks that build the package elsewhere."""

import os
import re
import subprocess

# Each test that the package build leaves out says so when CMake configures it.
LEFT_OUT = re.compile(r"^-- Test (\S+) is not run in this build: it needs (.+)$", re.M)


def ctest_results(log):
    """{test: outcome} from CTest's lines in a build log ("Passed", "Not Run (Disabled)"...)."""
    return {m.group(1): m.group(2) for m in
            re.finditer(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.+\s*\**\s*(.+?)\s+[\d.]+ sec$", log, re.M)}


def summary(log):
    """CTest's summary line ("100% tests passed, 0 tests failed out of 15"), or None."""
    m = re.search(r"^\d+% tests passed, .*$", log, re.M)
    return m.group(0) if m else None


def left_out(log):
    """{test: what it needs} for the tests the build left out."""
    return dict(LEFT_OUT.findall(log))


def check(case, log):
    """That the build ran its unit tests and they passed, and that every test it left out
    is one it said why of."""
    results = ctest_results(log)
    case.assertIsNotNone(summary(log), "the package build ran no test")
    unit = {n: o for n, o in results.items() if n.startswith("test_")}
    for name in ("test_frame_style", "test_window", "test_com_port", "test_monitor"):
        case.assertIn(name, unit, "not run in the package build")
    case.assertEqual({n: o for n, o in results.items() if o not in ("Passed", "Not Run (Disabled)")}, {})
    disabled = {n for n, o in results.items() if o == "Not Run (Disabled)"}
    reasons = left_out(log)
    case.assertIn("package", disabled)
    case.assertEqual(disabled - set(reasons), set(), "left out without a reason")
    # Debian 13's CTest (3.31) running side by side may not list at all a disabled test that
    # would have run last or alone: what counts is that none said to be left out has run.
    ran = {n for n in reasons if results.get(n, "Not Run (Disabled)") != "Not Run (Disabled)"}
    case.assertEqual(ran, set(), "said to be left out, and run")


def describe(log):
    """The summary, then one line per test left out, with its reason."""
    lines = [summary(log) or "no CTest summary"]
    lines += ["%s left out: needs %s" % kv for kv in sorted(left_out(log).items())]
    return lines


def copy_source(source, into):
    """The files git knows of, with what is changed in them, and new ones it does not
    ignore; never a build directory."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True)
    if listed.returncode == 0:
        names = [n for n in listed.stdout.split(b"\0") if n and os.path.lexists(os.path.join(source.encode(), n))]
        tar = subprocess.Popen(["tar", "-C", source, "--null", "-T", "-", "-cf", "-"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE)
        feed = b"\0".join(names)
    else:
        tar = subprocess.Popen(["tar", "-C", source, "--exclude=./build*", "-cf", "-", "."], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE)
        feed = b""
    untar = subprocess.Popen(["tar", "-C", into, "-xf", "-"], stdin=tar.stdout)
    tar.stdout.close()
    tar.communicate(feed)
    if untar.wait() != 0 or tar.returncode != 0:
        raise AssertionError("copying the source to %s failed" % into)
    # The modes git records (executable or not), whatever the umask of whoever cloned.
    for folder, dirs, files in os.walk(into):
        for name in dirs:
            os.chmod(os.path.join(folder, name), 0o755)
        for name in files:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                os.chmod(path, 0o755 if os.stat(path).st_mode & 0o100 else 0o644)
