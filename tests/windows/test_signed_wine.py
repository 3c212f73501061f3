"""scripts/package-windows given a code-signing certificate, as a release is signed: every
file it ships verifies against the test's own CA, wherever it ends up (in the stage, the
zip, the MSI, installed by the setup, the uninstaller the setup writes), the signed setup
and MSI install and the signed envoi.exe runs under Wine; a wrong password stops it before
it builds anything, and the packages of the build itself, made without a certificate,
carry no signature.

    test_signed_wine.py SOURCE BUILD OUT TEMPLATE RUN_LINE

SOURCE is the project, BUILD a build of scripts/package-windows (its packages unsigned);
the signed ones are made from it into OUT (`scripts/package-windows BUILD OUT`), with a
certificate made here by openssl: a CA, a code-signing certificate it issued, and a
timestamp authority answered by a small server of the test's own (openssl ts), so that
ENVOI_SIGN_TIMESTAMP is used as a release uses a public one. Wine runs in a private /dev,
with a prefix copied from TEMPLATE (wine_prefix.py) and an X display of its own."""

import glob
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_envoi_wine import INSTALLED, SLOW, UNINSTALL_KEY, Wine, private_dev, wait_for  # noqa: E402

SOURCE, BUILD, OUT, TEMPLATE, RUN_LINE = (os.path.abspath(a) for a in sys.argv[1:6])
del sys.argv[1:6]

PASSWORD = "a passphrase, with spaces"
SIGNER = "envoi developers"
EXTENSIONS = """
[signer]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa_cert]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""
TSA_CONFIG = """
[tsa]
default_tsa = tsa_config
[tsa_config]
dir = {dir}
serial = {dir}/tsa-serial
signer_cert = {dir}/tsa.pem
certs = {dir}/ca.pem
signer_key = {dir}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def openssl(*args, **kw):
    return subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60, **kw)


def make_certificates(folder):
    """ca.pem, signer.p12 (the code-signing key and certificate with the CA, under
    PASSWORD) and the timestamp authority's tsa.key and tsa.pem."""
    ext = os.path.join(folder, "ext.cnf")
    with open(ext, "w") as f:
        f.write(EXTENSIONS)
    path = lambda name: os.path.join(folder, name)  # noqa: E731
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("ca.key"), "-out", path("ca.pem"),
            "-days", "2", "-subj", "/CN=envoi test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name, subject, section in (("signer", "/CN=%s/O=%s" % (SIGNER, SIGNER), "signer"),
                                   ("tsa", "/CN=envoi test timestamps", "tsa_cert")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", path(name + ".key"), "-out", path(name + ".csr"),
                "-subj", subject)
        openssl("x509", "-req", "-in", path(name + ".csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
                "-CAcreateserial", "-out", path(name + ".pem"), "-days", "1", "-extfile", ext, "-extensions", section)
    openssl("pkcs12", "-export", "-inkey", path("signer.key"), "-in", path("signer.pem"), "-certfile", path("ca.pem"),
            "-out", path("signer.p12"), "-passout", "pass:" + PASSWORD)
    with open(path("tsa.cnf"), "w") as f:
        f.write(TSA_CONFIG.format(dir=folder))
    with open(path("tsa-serial"), "w") as f:
        f.write("01\n")


class TimestampAuthority(http.server.ThreadingHTTPServer):
    """An RFC 3161 server on the loopback: each request answered by `openssl ts -reply`."""

    def __init__(self, folder):
        self.folder = folder
        self.answered = 0
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), TimestampRequest)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def url(self):
        return "http://127.0.0.1:%d/" % self.server_address[1]


class TimestampRequest(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with self.server.lock, tempfile.TemporaryDirectory(dir=self.server.folder) as work:
            with open(os.path.join(work, "query"), "wb") as f:
                f.write(query)
            reply = subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(self.server.folder, "tsa.cnf"),
                                    "-queryfile", os.path.join(work, "query"), "-out", os.path.join(work, "reply")],
                                   capture_output=True, timeout=60)
            if reply.returncode != 0:
                self.send_error(500, reply.stderr.decode(errors="replace")[-200:])
                return
            with open(os.path.join(work, "reply"), "rb") as f:
                answer = f.read()
            self.server.answered += 1
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


def package(out, **sign):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ENVOI_SIGN_")}
    env.update(sign)
    return subprocess.run([os.path.join(SOURCE, "scripts", "package-windows"), BUILD, out], env=env,
                          capture_output=True, text=True, timeout=900, stdin=subprocess.DEVNULL)


def is_pe(name):
    return name.lower().endswith((".exe", ".dll"))


certificates = None
authority = None
made = None


def setUpModule():
    global certificates, authority, made
    private_dev.ensure("the signed packages' test")
    certificates = tempfile.mkdtemp(prefix="certificates-", dir=os.path.dirname(OUT))
    make_certificates(certificates)
    authority = TimestampAuthority(certificates)
    shutil.rmtree(OUT, ignore_errors=True)
    start = time.monotonic()
    made = package(OUT, ENVOI_SIGN_PKCS12=os.path.join(certificates, "signer.p12"), ENVOI_SIGN_PASSWORD=PASSWORD,
                   ENVOI_SIGN_TIMESTAMP=authority.url)
    print("  scripts/package-windows BUILD OUT, signing: status %d after %.1f s" % (made.returncode,
                                                                                    time.monotonic() - start),
          flush=True)


def tearDownModule():
    if authority:
        authority.shutdown()
        authority.server_close()
    if certificates:
        shutil.rmtree(certificates, ignore_errors=True)


class Signed(unittest.TestCase):
    def verify(self, path):
        """osslsigncode's verdict on path against the test's CA: (verified, what it said)."""
        ca = os.path.join(certificates, "ca.pem")
        result = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-TSA-CAfile", ca, "-in", path],
                                capture_output=True, text=True, timeout=60)
        said = result.stdout + result.stderr
        return result.returncode == 0 and re.search(r"^Succeeded", said, re.M) is not None, said

    def assertSigned(self, path, what=None):
        verified, said = self.verify(path)
        self.assertTrue(verified, "%s: %s" % (what or path, said[-1500:]))
        self.assertIn("Subject: /CN=%s" % SIGNER, said, what or path)
        # Timestamped by the server named, so that the signature outlives the certificate.
        self.assertRegex(said, r"Timestamp Server Signature verification: ok|Timestamp Verified by", what or path)

    def outputs(self):
        self.assertEqual(made.returncode, 0, made.stdout[-3000:] + made.stderr[-3000:])
        return made.stdout.split()

    def test_1_every_file_verifies_wherever_it_ends_up(self):
        setup, zip_path, msi = self.outputs()
        stage = glob.glob(os.path.join(OUT, "stage", "envoi-*"))[0]
        places = {"setup": setup, "msi": msi, "uninstall.exe in the stage": os.path.join(OUT, "stage", "uninstall.exe")}
        for d, _, names in os.walk(stage):
            for n in names:
                if is_pe(n):
                    places["stage: " + os.path.relpath(os.path.join(d, n), stage)] = os.path.join(d, n)
        unpacked = tempfile.mkdtemp(dir=OUT)
        with zipfile.ZipFile(zip_path) as z:
            for name in z.namelist():
                if is_pe(name):
                    places["zip: " + name] = z.extract(name, os.path.join(unpacked, "zip"))
        subprocess.run(["msiextract", "-C", os.path.join(unpacked, "msi"), msi], check=True, capture_output=True)
        for d, _, names in os.walk(os.path.join(unpacked, "msi")):
            for n in names:
                if is_pe(n):
                    places["msi: " + n] = os.path.join(d, n)
        # Each of the stage's exe and DLL in the zip and in the MSI too.
        pe = sorted(k[len("stage: "):] for k in places if k.startswith("stage: "))
        self.assertIn("envoi.exe", pe)
        self.assertEqual(sorted(k.split("/", 1)[1] for k in places if k.startswith("zip: ")), pe)
        self.assertEqual(sorted(k[len("msi: "):] for k in places if k.startswith("msi: ")),
                         sorted(os.path.basename(p) for p in pe))
        for what, path in sorted(places.items()):
            with self.subTest(what):
                self.assertSigned(path, what)
        print("  %d files verified; the timestamp server answered %d requests" % (len(places), authority.answered),
              flush=True)

        # What signing costs, file by file (packaging/windows/sign as package-windows runs it).
        copies = tempfile.mkdtemp(dir=OUT)
        unsigned = [os.path.join(d, n) for d, _, names in os.walk(os.path.join(BUILD, "stage")) for n in names
                    if is_pe(n)]
        env = dict(os.environ, ENVOI_SIGN_PKCS12=os.path.join(certificates, "signer.p12"),
                   ENVOI_SIGN_PASSWORD_FILE=os.path.join(copies, "password"))
        with open(env["ENVOI_SIGN_PASSWORD_FILE"], "w") as f:
            f.write(PASSWORD)
        for timestamp in ("", authority.url):
            env["ENVOI_SIGN_TIMESTAMP"] = timestamp
            times = []
            for path in unsigned:
                copy = shutil.copy(path, os.path.join(copies, os.path.basename(path)))
                start = time.monotonic()
                subprocess.run([os.path.join(SOURCE, "packaging", "windows", "sign"), copy], env=env, check=True,
                               timeout=60)
                times.append((time.monotonic() - start) * 1000)
            print("  signing %s: %d files, %.0f to %.0f ms a file, %.0f ms in all"
                  % ("with the local timestamp server" if timestamp else "without a timestamp", len(times),
                     min(times), max(times), sum(times)), flush=True)

    def test_2_the_signed_setup_and_msi_install_and_envoi_runs(self):
        setup, _, msi = self.outputs()
        wine = Wine(os.path.join(os.path.dirname(OUT), "signed-prefix"))
        wine.make(TEMPLATE)
        wine.start_display()
        self.addCleanup(wine.stop)
        wine.serve()

        def run_line(line):
            result = wine.run(RUN_LINE, line, check=False, timeout=300)
            match = re.search(r"^exit (\d+)", result.stdout, re.M)
            self.assertTrue(match, "%s: %r %r" % (line, result.stdout, result.stderr))
            return int(match.group(1))

        self.assertEqual(run_line('"%s" /S' % wine.run("winepath", "-w", setup).stdout.strip()), 0)
        folder = wine.unix(INSTALLED)
        # What the setup wrote, the uninstaller it writes at install time included.
        for name in ("envoi.exe", "Qt6Core.dll", "platforms/qwindows.dll", "uninstall.exe", "uninstall.dat"):
            with self.subTest(name):
                self.assertSigned(os.path.join(folder, name), "installed " + name)
        program = subprocess.Popen(["wine", INSTALLED + r"\envoi.exe"], env=wine.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(wait_for(lambda: wine.windows("Setup"), timeout=SLOW), "the signed envoi.exe did not start")
        finally:
            program.kill()
            program.wait(timeout=30)
        wait_for(lambda: not wine.windows("Setup"), timeout=SLOW)
        # The signed uninstaller runs too.
        found, text = wine.reg_query(UNINSTALL_KEY)
        self.assertTrue(found)
        quiet = re.search(r"QuietUninstallString\s+REG_SZ\s+(.*)$", text, re.M).group(1).strip()
        self.assertEqual(run_line(quiet), 0)
        self.assertFalse(os.path.exists(folder))

        # The signed MSI, as msiexec reads it.
        msi = wine.run("winepath", "-w", msi).stdout.strip()
        self.assertEqual(run_line('msiexec /i "%s" /qn' % msi), 0)
        self.assertSigned(os.path.join(folder, "envoi.exe"), "envoi.exe installed by the MSI")
        self.assertEqual(run_line('msiexec /x "%s" /qn' % msi), 0)
        self.assertFalse(os.path.exists(folder))

    def test_3_a_wrong_password_stops_before_anything_is_built(self):
        out = tempfile.mkdtemp(dir=os.path.dirname(OUT))
        self.addCleanup(shutil.rmtree, out, True)
        wrong = os.path.join(out, "password")
        with open(wrong, "w") as f:
            f.write("not " + PASSWORD + "\n")
        result = package(out, ENVOI_SIGN_PKCS12=os.path.join(certificates, "signer.p12"),
                         ENVOI_SIGN_PASSWORD_FILE=wrong)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("cannot open the certificate", result.stdout)
        self.assertEqual(sorted(os.listdir(out)), ["password"])

    def test_4_without_a_certificate_nothing_is_signed(self):
        """The build's own packages, made without one."""
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            version = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", f.read(), re.M).group(1)
        for path in [os.path.join(BUILD, "envoi-%s-setup.exe" % version), os.path.join(BUILD, "envoi-%s.msi" % version),
                     os.path.join(BUILD, "stage", "envoi-" + version, "envoi.exe")]:
            with self.subTest(os.path.basename(path)):
                verified, said = self.verify(path)
                self.assertFalse(verified, path)
                self.assertRegex(said, r"No signature found|Unable to extract existing signature|"
                                       r"No digital signature", path)


if __name__ == "__main__":
    unittest.main(verbosity=2)
