"""A fresh installation of the staged service, run as a real process.

ServiceInstance copies the staged tree (PLANDORU_STAGE, made by
`cmake --install <build> --prefix <build>/stage`) into a private temporary
folder, writes data/config.ini, starts bin/PlandoruService on a loopback port
claimed for the test (loopback_ports.py), waits until its start has finished,
and stops it with SIGTERM.
ServiceTestCase gives each test its own instance and always stops it;
SharedServiceTestCase runs one instance for a whole class. Browser keeps the
cookies of one user's browser.
"""
import http.client
import os
import re
import shutil
import signal
import socket
import sqlite3
import ssl
import subprocess
import tempfile
import time
import unittest
from urllib.parse import urlencode

from loopback_ports import claim_port

START_TIMEOUT = 90  # seconds; the sanitizer build starts slowly
STOP_TIMEOUT = 90
# Starts on a port some other program took meanwhile are tried this often.
PORT_ATTEMPTS = 4

# Leak reports of third-party libraries that are not ours (the sanitizer
# build checks for leaks when the service ends).
LSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                 "lsan_suppressions.txt")

# A sanitizer's report, wherever it lands: UndefinedBehaviorSanitizer's
# "runtime error:" lines (this build writes them to standard error whatever
# log_path says) and the ERROR and SUMMARY lines of the others. A start that
# is meant to fail exits 1, as a sanitizer does after its report, so the exit
# code alone never tells them apart.
SANITIZER_REPORT = re.compile(r"runtime error:|==\d+==ERROR: |SUMMARY: \w*Sanitizer")

# The key text for secrets in config.ini ("CryptKey"): the tests set their
# own, so they never depend on the built-in one.
TEST_CRYPT_KEY = "e2e-test-key"


def stage_dir():
    stage = os.environ.get("PLANDORU_STAGE")
    if not stage:
        raise unittest.SkipTest("PLANDORU_STAGE is not set")
    if not os.path.isfile(os.path.join(stage, "bin", "PlandoruService")):
        # A missing program is a failure, never a silent pass.
        raise AssertionError("no staged service in %s (build it, then cmake --install <build> "
                             "--prefix <build>/stage)" % stage)
    return stage


def sanitizer_findings(text):
    """The lines of a program's output that belong to a sanitizer report."""
    return [line for line in text.splitlines() if SANITIZER_REPORT.search(line)]


def sanitizer_env(extra=None):
    """The environment of the service under test: the suppressions of leaks
    that are not ours, on top of the test's own."""
    env = dict(os.environ)
    if extra:
        env.update(extra)
    env["LSAN_OPTIONS"] = ":".join(filter(None, [env.get("LSAN_OPTIONS"), "suppressions=" + LSAN_SUPPRESSIONS]))
    return env


def free_port():
    """A port claimed for this test process (see loopback_ports.py)."""
    return claim_port()


def write_utf16_ini(path, sections):
    """Writes an INI file as the control panel does: UTF-16LE with BOM, CR LF."""
    lines = []
    for section, values in sections.items():
        lines.append("[%s]" % section)
        for key, value in values.items():
            lines.append("%s=%s" % (key, value))
    text = "\r\n".join(lines) + "\r\n"
    with open(path, "wb") as f:
        f.write(b"\xff\xfe" + text.encode("utf-16-le"))


def read_ini(path):
    """Reads an 8-bit or UTF-16LE INI file into {section: {key: value}}."""
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xff\xfe"):
        text = data[2:].decode("utf-16-le")
    else:
        text = data.decode("utf-8", errors="replace")
    sections, current = {}, None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1], {})
        elif "=" in line and current is not None:
            key, value = line.split("=", 1)
            current[key.strip()] = value.strip()
    return sections


def encrypt_setting(text, key_text=TEST_CRYPT_KEY, salt=b"saltss"):
    """The stored form of a secret setting (CertPW, EmailPwd): 6 salt bytes
    before every 10 text bytes, AES-256 on zero-padded 16-byte blocks (key:
    the key text zero-padded to 32 bytes), each byte written as two letters
    'A'..'P', low nibble first."""
    if text == "":
        return ""
    raw = text.encode("utf-8")
    salted = b"".join(salt + raw[i:i + 10] for i in range(0, len(raw), 10))
    key = key_text.encode("utf-8")[:32].ljust(32, b"\0")
    blocks = b"".join(salted[i:i + 16].ljust(16, b"\0") for i in range(0, len(salted), 16))
    cipher = subprocess.run(
        ["openssl", "enc", "-aes-256-ecb", "-nopad", "-K", key.hex()],
        input=blocks, stdout=subprocess.PIPE, check=True).stdout
    return "".join(chr(65 + (b & 15)) + chr(65 + (b >> 4)) for b in cipher)


class Reply:
    def __init__(self, status, reason, headers, body):
        self.status = status
        self.reason = reason
        self.headers = headers  # list of (name, value)
        self.body = body        # bytes

    def header(self, name, default=None):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return default

    def header_count(self, name):
        return sum(1 for key, _ in self.headers if key.lower() == name.lower())

    @property
    def text(self):
        return self.body.decode("utf-8", errors="replace")


class ServiceInstance:
    """One installation tree in a temporary folder and its service process."""

    def __init__(self, settings=None, port=None):
        self.stage = stage_dir()
        self.root = tempfile.mkdtemp(prefix="plandoru-e2e-")
        self.port = port or free_port()
        self.port_chosen_here = port is None
        self.process = None
        self.https = False
        self._copy_tree()
        self.data_dir = os.path.join(self.root, "data")
        self.settings = {"WebPort": str(self.port), "CryptKey": TEST_CRYPT_KEY}
        if settings:
            self.settings.update(settings)
        self.write_config()

    # ---- the installation tree ----
    def _copy_tree(self):
        for name in ("templates", "lib", "webfiles", "stdata"):
            source = os.path.join(self.stage, name)
            if os.path.isdir(source):
                shutil.copytree(source, os.path.join(self.root, name))
        os.makedirs(os.path.join(self.root, "bin"))
        program = os.path.join(self.stage, "bin", "PlandoruService")
        target = os.path.join(self.root, "bin", "PlandoruService")
        # The program finds its tree through its own path: a symbolic link
        # would point it back at the stage, so link or copy the file itself.
        try:
            os.link(program, target)
        except OSError:
            shutil.copy2(program, target)

    def write_config(self, fresh_data_dir=False):
        """data/config.ini with [Main] = settings (data/ is made when missing,
        unless fresh_data_dir leaves it to the service)."""
        if fresh_data_dir:
            return
        os.makedirs(os.path.join(self.root, "data"), exist_ok=True)
        write_utf16_ini(os.path.join(self.root, "data", "config.ini"), {"Main": self.settings})

    def query(self, sql, *args):
        """Rows of a statement on the service's database (committed, so a
        test may also write with it)."""
        db = sqlite3.connect(self.path("data", "quillbook.db"), timeout=30)
        try:
            rows = db.execute(sql, args).fetchall()
            db.commit()
            return rows
        finally:
            db.close()

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    # ---- process ----
    @property
    def program(self):
        return self.path("bin", "PlandoruService")

    def launch(self, env=None):
        """Starts the process without waiting for its start to finish."""
        startlog = os.path.join(self.data_dir, "startlog.txt")
        if os.path.exists(startlog):
            os.remove(startlog)
        run_env = sanitizer_env(env)
        # Sanitizer reports (the test build's leak check at exit) go to
        # files of the tree, which stop() reads with the process's output.
        run_env["ASAN_OPTIONS"] = ":".join(filter(None, [run_env.get("ASAN_OPTIONS"),
                                                          "log_path=" + self.sanitizer_log_prefix]))
        self.stdout = open(self.path("service.out"), "ab")
        self.process = subprocess.Popen([self.program], cwd=self.root, env=run_env,
                                        stdout=self.stdout, stderr=subprocess.STDOUT)

    def wait_started(self, expect_ok=True):
        """Waits until the start has finished (its result is written) and
        returns the start result {"OK", "ErrorMsg"}."""
        startlog = os.path.join(self.data_dir, "startlog.txt")
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if os.path.exists(startlog):
                result = read_ini(startlog).get("StartUp", {})
                if "OK" in result:
                    if expect_ok and result["OK"] != "1":
                        raise AssertionError("start failed: %r\n%s" % (result, self.output()))
                    return result
            if self.process.poll() is not None:
                raise AssertionError("service ended during start (%s):\n%s"
                                     % (self.process.returncode, self.output()))
            time.sleep(0.05)
        raise AssertionError("service did not finish its start:\n" + self.output())

    def start(self, expect_ok=True, env=None):
        """Starts the service and waits until its start has finished. A start
        that found the port this fixture chose taken (by a program outside
        the tests) is tried again on another one."""
        for attempt in range(1, PORT_ATTEMPTS + 1):
            self.launch(env)
            result = self.wait_started(expect_ok=False)
            if attempt == PORT_ATTEMPTS or not self._lost_its_port(result):
                break
            self.process.wait(timeout=STOP_TIMEOUT)
            self.stdout.close()
            self.process = None
            self._move_to_port(free_port())
        if expect_ok and result["OK"] != "1":
            raise AssertionError("start failed: %r\n%s" % (result, self.output()))
        return result

    def _config_port(self):
        try:
            return read_ini(self.path("data", "config.ini")).get("Main", {}).get("WebPort")
        except OSError:
            return None

    def _lost_its_port(self, result):
        return (self.port_chosen_here and result.get("OK") != "1"
                and "Cannot listen on port %d" % self.port in result.get("ErrorMsg", "")
                and self._config_port() == str(self.port))

    def _move_to_port(self, port):
        config = self.path("data", "config.ini")
        sections = read_ini(config)
        sections["Main"]["WebPort"] = str(port)
        write_utf16_ini(config, sections)
        self.settings["WebPort"] = str(port)
        self.port = port

    @property
    def sanitizer_log_prefix(self):
        return self.path("sanitizer")

    def sanitizer_reports(self):
        """The sanitizer reports the service wrote, to the log files (a leak
        report at its exit) or to its output; the list of suppressions used,
        written beside, is no report."""
        folder = os.path.dirname(self.sanitizer_log_prefix)
        reports = []
        for name in sorted(os.listdir(folder)):
            if name.startswith(os.path.basename(self.sanitizer_log_prefix) + "."):
                with open(os.path.join(folder, name), "rb") as f:
                    text = f.read().decode("utf-8", errors="replace")
                if sanitizer_findings(text):
                    reports.append(text)
        output = self.output()
        if sanitizer_findings(output):
            reports.append("in its output:\n" + output)
        return reports

    def run_program(self, args=(), program=None, env=None, **kwargs):
        """Runs the program of the tree (or another) to its end, with its
        output captured, as a test that starts it by hand does; fails when
        the output holds a sanitizer report. Returns the finished process."""
        done = subprocess.run([program or self.program, *args], env=sanitizer_env(env), capture_output=True,
                              **kwargs)
        output = (done.stdout + done.stderr).decode("utf-8", "replace")
        if sanitizer_findings(output):
            raise AssertionError("the program's sanitizer report:\n" + output)
        return done

    def stop(self, sig=signal.SIGTERM):
        """Sends the stop signal and returns the exit code; fails when the
        stopped service reported a leak (or any other sanitizer finding)."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            code = self.process.wait(timeout=STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("service did not stop:\n" + self.output())
        finally:
            self.stdout.close()
        self.process = None
        reports = self.sanitizer_reports()
        if reports:
            raise AssertionError("the service's sanitizer report:\n" + "\n".join(reports))
        return code

    def output(self):
        try:
            with open(self.path("service.out"), "rb") as f:
                return f.read().decode("utf-8", errors="replace")
        except OSError:
            return ""

    def cleanup(self):
        """Stops a service still running with the stop signal (so its leak
        check runs and is read), then removes the tree."""
        try:
            if self.process is not None:
                self.stop()
        finally:
            if self.process is not None:
                self.process.kill()
                self.process.wait()
                self.stdout.close()
                self.process = None
            shutil.rmtree(self.root, ignore_errors=True)

    # ---- files of the data folder ----
    def read_data_file(self, name):
        with open(os.path.join(self.data_dir, name), "rb") as f:
            return f.read()

    def log_lines(self, name="usrlog.txt", data=None):
        """The lines of a log file (or of data, bytes of one) as
        [(date text, level, text)]; the header line comes as (None, None, line)."""
        if data is None:
            data = self.read_data_file(name)
        lines = []
        for line in data.decode("utf-8", errors="replace").split("\r\n"):
            if not line:
                continue
            parts = line.split(" ", 3)
            if len(parts) == 4 and parts[2].isdigit():
                lines.append((parts[0] + " " + parts[1], int(parts[2]), parts[3]))
            else:
                lines.append((None, None, line))
        return lines

    def log_lines_added(self, name, snapshot):
        """The lines a log file gained since snapshot (its bytes read earlier
        while the service ran). Fails unless the file still starts with every
        complete line of the snapshot: a line being written when it was read
        counts as added."""
        kept = snapshot[:snapshot.rfind(b"\r\n") + 2]
        data = self.read_data_file(name)
        if not data.startswith(kept):
            raise AssertionError("%s was changed, not appended to:\n%r\n%r" % (name, kept, data))
        return self.log_lines(data=data[len(kept):])

    def log_texts(self, name="usrlog.txt", level=None):
        return [text for _, lvl, text in self.log_lines(name)
                if lvl is not None and (level is None or lvl == level)]

    def wait_for_file(self, name, timeout=60):
        path = os.path.join(self.data_dir, name)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(path):
                return path
            time.sleep(0.1)
        raise AssertionError(name + " did not appear")

    # ---- HTTP ----
    def connection(self, timeout=30, context=None):
        if self.https:
            if context is None:
                context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
                context.check_hostname = False
                context.verify_mode = ssl.CERT_NONE
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout, context=context)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, path, method="GET", body=None, headers=None, context=None):
        """One request with the path sent exactly as given."""
        conn = self.connection(context=context)
        try:
            conn.putrequest(method, path, skip_accept_encoding=True)
            all_headers = dict(headers or {})
            if body is not None:
                if isinstance(body, str):
                    body = body.encode("utf-8")
                all_headers.setdefault("Content-Type", "application/x-www-form-urlencoded")
                all_headers["Content-Length"] = str(len(body))
            for name, value in all_headers.items():
                conn.putheader(name, value)
            conn.endheaders(body)
            response = conn.getresponse()
            return Reply(response.status, response.reason, response.getheaders(), response.read())
        finally:
            conn.close()

    def raw_request(self, request_bytes, host="127.0.0.1"):
        """Sends raw bytes (for request lines http.client refuses to send) and
        returns the whole answer as bytes."""
        with socket.create_connection((host, self.port), timeout=30) as s:
            s.sendall(request_bytes)
            chunks = []
            while True:
                data = s.recv(65536)
                if not data:
                    break
                chunks.append(data)
            return b"".join(chunks)


def make_pkcs12(folder, password, legacy=False):
    """A self-signed certificate with its key in a PKCS#12 file of the folder
    (legacy: the old-style encryption that needs OpenSSL's legacy module)."""
    key = os.path.join(folder, "key.pem")
    cert = os.path.join(folder, "cert.pem")
    pfx = os.path.join(folder, "legacy.pfx" if legacy else "server.pfx")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=localhost"], check=True, capture_output=True)
    command = ["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx,
               "-passout", "pass:" + password]
    if legacy:
        command.insert(2, "-legacy")
    subprocess.run(command, check=True, capture_output=True)
    return pfx


def form(**fields):
    return urlencode(fields)


def set_cookie_lines(reply):
    return [value for name, value in reply.headers if name.lower() == "set-cookie"]


class Browser:
    """Keeps the cookies the service sets; sends the cookie "a" that the page
    script sets in a browser that keeps cookies."""

    def __init__(self, service, keeps_cookies=True):
        self.service = service
        self.cookies = {"a": "1"} if keeps_cookies else {}
        self.keeps_cookies = keeps_cookies

    def _headers(self):
        if not self.cookies:
            return {}
        return {"Cookie": "; ".join("%s=%s" % item for item in self.cookies.items())}

    def _take(self, reply):
        if self.keeps_cookies:
            for name, value in reply.headers:
                if name.lower() == "set-cookie":
                    pair = value.split(";", 1)[0]
                    key, _, val = pair.partition("=")
                    self.cookies[key.strip()] = val.strip()
        return reply

    def get(self, path="/"):
        return self._take(self.service.request(path, headers=self._headers()))

    def post(self, body, path="/"):
        return self._take(self.service.request(path, method="POST", body=body, headers=self._headers()))

    def login(self, user, password):
        return self.post(form(userlogin=user, passwrd=password))


class ServiceTestCase(unittest.TestCase):
    """Gives each test a fresh installation; the service is always stopped."""

    def make_service(self, settings=None, port=None):
        service = ServiceInstance(settings=settings, port=port)
        self.addCleanup(service.cleanup)
        return service

    def start_service(self, settings=None):
        service = self.make_service(settings)
        service.start()
        return service

    def temp_folder(self, prefix="plandoru-e2e-"):
        """A private folder, removed after the test."""
        folder = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def make_https_service(self, pfx, password):
        """An installation that serves HTTPS with the PKCS#12 file (not started)."""
        service = self.make_service({"HTTPS": "1", "PfxFile": pfx, "CertPW": encrypt_setting(password)})
        service.https = True
        return service

    def assert_clean_stop(self, service, sig=signal.SIGTERM):
        """Stops the service and checks the exit code and the stop lines."""
        self.assertEqual(service.stop(sig), 0, service.output())
        self.assert_stop_lines(service)

    def assert_failed_start_exit(self, service, stop_lines=True):
        """A failed start ends the process by itself, with exit code 1 (after
        the same orderly stop, whose lines are checked when the logs were
        open)."""
        try:
            code = service.process.wait(timeout=STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError("a failed start left the process running:\n" + service.output())
        self.assertEqual(service.stop(), 1, service.output())
        self.assertEqual(code, 1)
        if stop_lines:
            self.assert_stop_lines(service)

    def assert_stop_lines(self, service):
        texts = service.log_texts(level=4)
        order = ["Stopping", "Stopping background worker", "Background worker stopped", "End"]
        positions = [len(texts) - 1 - texts[::-1].index(t) if t in texts else -1 for t in order]
        self.assertNotIn(-1, positions, texts)
        self.assertEqual(positions, sorted(positions), texts)
        self.assertEqual(texts[-1], "End", texts)


class SharedServiceTestCase(unittest.TestCase):
    """One started service for all tests of the class, for tests that do not
    change its settings; it must stop cleanly at the end."""

    @classmethod
    def prepare_service(cls, service):
        """Runs before the start: files the tests need in the tree."""

    @classmethod
    def setUpClass(cls):
        cls.service = ServiceInstance()
        try:
            cls.prepare_service(cls.service)
            cls.service.start()
        except BaseException:
            cls.service.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            code = cls.service.stop()
            assert code == 0, cls.service.output()
        finally:
            cls.service.cleanup()
