"""Requests to the running service: static files with their headers, the
path rules (version prefix, traversal refused), 404, the date test page and
the local-only switch."""
import email.utils
import os
import socket
import time
import unittest

from service_fixture import ServiceTestCase, SharedServiceTestCase

LIB_JS = b"var fromLib = 1;\n"
BOTH_LIB = b"/* lib copy */"
BOTH_WEB = b"/* webfiles copy */"
WEB_CSS = b"body { color: black; }\n"


def prepare_static_files(service):
    os.makedirs(service.path("lib", "e2e"), exist_ok=True)
    os.makedirs(service.path("webfiles", "e2e"), exist_ok=True)
    with open(service.path("lib", "e2e", "only_lib.js"), "wb") as f:
        f.write(LIB_JS)
    with open(service.path("lib", "e2e", "both.css"), "wb") as f:
        f.write(BOTH_LIB)
    with open(service.path("webfiles", "e2e", "both.css"), "wb") as f:
        f.write(BOTH_WEB)
    with open(service.path("webfiles", "e2e", "site.css"), "wb") as f:
        f.write(WEB_CSS)
    with open(service.path("webfiles", "e2e", "page.htm"), "wb") as f:
        f.write(b"<p>plain</p>")
    with open(service.path("webfiles", "e2e", "IMG.PNG"), "wb") as f:
        f.write(b"not really a png")


def http_time(text):
    return email.utils.parsedate_to_datetime(text).timestamp()


class RequestTest(SharedServiceTestCase):
    @classmethod
    def prepare_service(cls, service):
        prepare_static_files(service)

    def get(self, path):
        return self.service.request(path)

    def test_library_file_with_its_type_and_fourteen_days(self):
        reply = self.get("/e2e/only_lib.js")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.body, LIB_JS)
        self.assertEqual(reply.header("Content-Type"), "text/javascript")
        self.assertEqual(reply.header_count("Content-Type"), 1)
        self.assertEqual(reply.header("Cache-control"), "public")
        expires = http_time(reply.header("Expires")) - time.time()
        self.assertAlmostEqual(expires / 86400, 14, delta=0.1)
        self.assertIsNotNone(reply.header("Date"))

    def test_library_copy_wins_over_the_web_copy(self):
        reply = self.get("/e2e/both.css")
        self.assertEqual(reply.body, BOTH_LIB)
        self.assertEqual(reply.header("Cache-control"), "public")

    def test_web_file_with_one_day_and_no_cache_control(self):
        reply = self.get("/e2e/site.css")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.body, WEB_CSS)
        self.assertEqual(reply.header("Content-Type"), "text/css")
        self.assertIsNone(reply.header("Cache-control"))
        expires = http_time(reply.header("Expires")) - time.time()
        self.assertAlmostEqual(expires / 86400, 1, delta=0.1)

    def test_unknown_extensions_have_no_html_type(self):
        for path in ("/e2e/page.htm", "/e2e/IMG.PNG"):
            reply = self.get(path)
            self.assertEqual(reply.status, 200, path)
            self.assertNotIn(reply.header("Content-Type") or "", ("text/html; charset=utf-8", "image/png"), path)

    def test_version_prefix_is_cut(self):
        self.assertEqual(self.get("/version155/e2e/only_lib.js").body, LIB_JS)
        self.assertEqual(self.get("/versionXYZ/e2e/site.css").body, WEB_CSS)
        # Fewer than twelve characters leave an empty path: not found.
        self.assertEqual(self.get("/version/").status, 404)
        # The cut must not reach sibling folders such as "../libX/".
        self.assertEqual(self.get("/version155X/e2e/only_lib.js").status, 404)

    def test_traversal_is_refused(self):
        secret = self.service.read_data_file("config.ini")
        for path in ("/../data/config.ini", "/e2e/../../data/config.ini", "/version155/../data/config.ini",
                     "/%2e%2e/data/config.ini", "/%2E%2E/data/config.ini", "/e2e/%2e%2e/%2e%2e/data/config.ini",
                     "/e2e/only_lib.js%00.png", "/..%2fdata/config.ini"):
            reply = self.get(path)
            self.assertNotIn(reply.status, (301, 302, 303), path)
            self.assertEqual(reply.body, b"", path)
            self.assertNotIn(secret[:20], reply.body, path)
        # A raw NUL byte in the request line never reaches a file either.
        answer = self.service.raw_request(b"GET /e2e/only_lib.js\x00.png HTTP/1.1\r\nHost: x\r\n"
                                          b"Connection: close\r\n\r\n")
        self.assertNotIn(LIB_JS, answer)

    def test_unknown_path_is_404_and_logged(self):
        for path in ("/nothing-here", "/Main", "/e2e"):
            reply = self.get(path)
            self.assertEqual(reply.status, 404, path)
            self.assertEqual(reply.body, b"<h1>404 Not Found</h1><p>The requested page was not found.")
            self.assertEqual(reply.header("Content-Type"), "text/html; charset=utf-8")
        deadline = time.monotonic() + 60
        while "404 Not Found: /nothing-here" not in self.service.log_texts(level=3):
            self.assertLess(time.monotonic(), deadline, self.service.log_texts())
            time.sleep(0.1)

    def test_date_test_page(self):
        before = time.time()
        reply = self.get("/datetest")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Content-Type"), "text/html; charset=utf-8")
        pieces = reply.text.split("<p>")
        self.assertEqual(pieces[0], "")
        self.assertEqual(len(pieces), 11)
        for days, piece in zip((0, 1, 2, 3, 4, 5, 6, 7, 14, 31), pieces[1:]):
            self.assertRegex(piece, r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep"
                                    r"|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT$")
            self.assertAlmostEqual(http_time(piece), before + days * 86400, delta=60)


class LocalOnlyTest(ServiceTestCase):
    def test_loopback_peers_are_served_and_others_refused(self):
        service = self.make_service({"OnlyLocal": "1"})
        prepare_static_files(service)
        service.start()
        self.assertEqual(service.request("/e2e/only_lib.js").body, LIB_JS)
        # The same over IPv6 loopback, where the system has it.
        try:
            with socket.create_connection(("::1", service.port), timeout=10) as s:
                s.sendall(b"GET /e2e/only_lib.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                answer = b""
                while True:
                    data = s.recv(65536)
                    if not data:
                        break
                    answer += data
            self.assertIn(LIB_JS, answer)
        except OSError:
            pass
        own = own_address()
        if own is not None:
            answer = service.raw_request(b"GET /e2e/only_lib.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                                         host=own)
            head, _, body = answer.partition(b"\r\n\r\n")
            self.assertTrue(head.startswith(b"HTTP/1.1 200"), head)
            self.assertEqual(body, b"Access Denied")
        self.assert_clean_stop(service)


def own_address():
    """This machine's own non-loopback IPv4 address (no packet is sent)."""
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.connect(("192.0.2.1", 9))
            address = s.getsockname()[0]
        return None if address.startswith("127.") else address
    except OSError:
        return None


if __name__ == "__main__":
    unittest.main()
