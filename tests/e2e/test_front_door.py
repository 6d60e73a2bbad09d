"""The front door against hostile requests: each row sends one request that
is too big, too long, too many or not allowed, checks the answer, and checks
that another client is served quickly meanwhile; then the framing headers,
the cross-site POST refusal and what such requests leave in the log."""
import socket
import threading
import time
import unittest

from front_door_load import read_status, timed_request
from service_fixture import SharedServiceTestCase, form

# Seconds: the faults guarded against (a client held up behind a hostile
# request, a parse that grows with the square of the fields) cost many
# seconds; a busy two-core machine needs far less.
QUICK = 5.0
STATIC = "/plandoru.css"
MB = 1024 * 1024


def head(lines, body=b""):
    return "\r\n".join(lines).encode() + b"\r\n\r\n" + body


def chunked(total, piece=64 * 1024):
    data = b"a" * piece
    sent = 0
    while sent < total:
        yield b"%x\r\n" % piece + data + b"\r\n"
        sent += piece
    yield b"0\r\n\r\n"


class HostileRequestTest(SharedServiceTestCase):
    def exchange(self, parts, timeout=30):
        """Sends the request (bytes, or an iterable of byte pieces) and returns
        (status or None when the connection was closed without one, seconds)."""
        started = time.monotonic()
        with socket.create_connection(("127.0.0.1", self.service.port), timeout=timeout) as s:
            try:
                for part in ([parts] if isinstance(parts, bytes) else parts):
                    s.sendall(part)
            except OSError:
                pass  # the server may close before the whole request is sent
            status = read_status(s)
        return status, time.monotonic() - started

    def rss_kb(self):
        with open("/proc/%d/status" % self.service.process.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def test_hostile_requests(self):
        many_fields = "&".join("f%d=%d" % (i, i) for i in range(200000))
        allowed_fields = "&".join("f%d=%d" % (i, i) for i in range(15000))
        rows = [
            # (what, request, expected statuses, at most seconds)
            ("200,000 form fields", head(["POST / HTTP/1.1", "Host: h", "Content-Type: application/x-www-form-urlencoded",
                                          "Content-Length: %d" % len(many_fields)], many_fields.encode()), {413}, QUICK),
            ("15,000 form fields, parsed in linear time",
             head(["POST /nothing HTTP/1.1", "Host: h", "Content-Type: application/x-www-form-urlencoded",
                   "Content-Length: %d" % len(allowed_fields), "Connection: close"], allowed_fields.encode()), {404}, QUICK),
            ("80,000 Cookie header lines", head(["GET / HTTP/1.1", "Host: h"] + ["Cookie: c%d=1" % i for i in range(80000)]),
             {431, None}, QUICK),
            ("150 header lines", head(["GET / HTTP/1.1", "Host: h"] + ["X-H%d: 1" % i for i in range(150)]), {431}, QUICK),
            # The size is counted as the body arrives: at the limit the
            # client is told 413 on its socket and the connection ends (the
            # server library cannot answer in mid-body); its close lingers
            # for a while, not for 200 MB.
            ("a 200 MB chunked body",
             [head(["POST / HTTP/1.1", "Host: h", "Transfer-Encoding: chunked"])] + list(chunked(200 * MB)),
             {413, None}, 20),
            ("Content-Length of 2 GB", head(["POST / HTTP/1.1", "Host: h", "Content-Length: 2147483648"]), {413}, QUICK),
            ("PUT", head(["PUT / HTTP/1.1", "Host: h", "Content-Length: 1"], b"x"), {405}, QUICK),
            ("DELETE", head(["DELETE / HTTP/1.1", "Host: h"]), {405}, QUICK),
            ("PATCH", head(["PATCH / HTTP/1.1", "Host: h", "Content-Length: 1"], b"x"), {405}, QUICK),
            ("OPTIONS", head(["OPTIONS * HTTP/1.1", "Host: h"]), {405}, QUICK),
            ("a NUL byte in the request line", b"GET /plandoru.css\x00.png HTTP/1.1\r\nHost: h\r\n\r\n", {400}, QUICK),
        ]
        rss_before = self.rss_kb()
        for what, request, statuses, limit in rows:
            with self.subTest(what):
                outcome = {}
                sender = threading.Thread(target=lambda: outcome.update(result=self.exchange(request)))
                sender.start()
                time.sleep(0.05)
                seconds, status, _ = timed_request(self.service.port, STATIC)
                sender.join()
                self.assertEqual(status, 200, what)
                self.assertLess(seconds, QUICK, "%s: another client waited" % what)
                got, took = outcome["result"]
                self.assertIn(got, statuses, what)
                self.assertLess(took, limit, what)
        # The big bodies were not kept (the sanitizer build keeps freed
        # memory a while, so the bound is loose).
        self.assertLess(self.rss_kb() - rss_before, 150 * 1024)
        # The refusals leave nothing in the log.
        self.assertFalse(any("Cookie" in t or "f19999" in t for t in self.service.log_texts()))

    def test_long_queries_are_served_and_ambiguous_framing_is_refused(self):
        pairs = "&".join("f%d=%d" % (i, i) for i in range(2000))
        rows = [
            # (what, request, status, connection closed after the answer)
            ("a query of 2,000 pairs", head(["GET /?" + pairs + " HTTP/1.1", "Host: h"]), 200, False),
            ("a transfer coding besides chunked",
             head(["POST / HTTP/1.1", "Host: h", "Transfer-Encoding: gzip, chunked"], b"5\r\nabcde\r\n0\r\n\r\n"),
             501, True),
            ("both Transfer-Encoding and Content-Length",
             head(["POST / HTTP/1.1", "Host: h", "Transfer-Encoding: chunked", "Content-Length: 5"],
                  b"5\r\nabcde\r\n0\r\n\r\n"), 400, True),
            ("two different Content-Length values",
             head(["POST / HTTP/1.1", "Host: h", "Content-Length: 5", "Content-Length: 6"], b"abcdef"), 400, True),
            # A line that begins with a blank continues the line before
            # (obsolete line folding): a proxy that reads it as a header of
            # its own would frame this body as chunked, and the server not.
            ("Transfer-Encoding folded onto the line before",
             head(["POST / HTTP/1.1", "Host: h", "X-A: one", " Transfer-Encoding: chunked", "Content-Length: 3"],
                  b"abc"), 400, True),
            ("Transfer-Encoding folded with a tab, after the length",
             head(["POST / HTTP/1.1", "Host: h", "Content-Length: 3", "X-A: one", "\tTransfer-Encoding: chunked"],
                  b"abc"), 400, True),
            ("a folded word", head(["GET / HTTP/1.1", "Host: h", "X-A: one", " two"]), 400, True),
            ("a value folded onto an empty one", head(["GET / HTTP/1.1", "Host: h", "X-A:", "  chunked"]), 400, True),
            ("a first header line that begins with a blank",
             head(["POST / HTTP/1.1", " Transfer-Encoding: chunked", "Host: h", "Content-Length: 3"], b"abc"),
             400, True),
            ("a blank before the colon",
             head(["POST / HTTP/1.1", "Host: h", "Transfer-Encoding : chunked", "Content-Length: 3"], b"abc"),
             400, True),
            ("values with blanks and tabs within and around them, an empty value",
             head(["GET / HTTP/1.1", "Host:h", "X-A:", "X-B: \t one \t two \t", "X-C:\t", "Accept:  */*"]), 200, False),
            ("lines ended by a bare line feed", b"GET / HTTP/1.1\nHost: h\nX-A: one two\nX-B:\n\n", 200, False),
        ]
        for what, request, status, closed in rows:
            with self.subTest(what):
                with socket.create_connection(("127.0.0.1", self.service.port), timeout=30) as s:
                    s.sendall(request)
                    answer = b""
                    while b"\r\n\r\n" not in answer:
                        data = s.recv(65536)
                        if not data:
                            break
                        answer += data
                    self.assertTrue(answer.startswith(b"HTTP/1.1 %d " % status), answer[:200])
                    if closed:
                        # Nothing after the answer is read as another request.
                        s.settimeout(10)
                        rest = b""
                        while True:
                            data = s.recv(65536)
                            if not data:
                                break
                            rest += data
                        self.assertNotIn(b"HTTP/1.1", rest)

    def test_redirects_carry_no_host_the_client_sent(self):
        for host in ("evil.example", "127.0.0.1:%d" % self.service.port):
            reply = self.service.request("/", method="POST", body=form(userlogin="admin", passwrd="qurbexo"),
                                         headers={"Host": host, "Cookie": "a=1"})
            self.assertEqual(reply.status, 303)
            self.assertEqual(reply.header("Location"), "/")
            self.assertFalse(any("evil" in value for _, value in reply.headers), reply.headers)

    def test_methods_answer_405_with_the_allowed_ones(self):
        reply = self.service.request("/", method="DELETE")
        self.assertEqual(reply.status, 405)
        self.assertEqual(reply.header("Allow"), "GET, HEAD, POST")
        self.assertEqual(self.service.request(STATIC, method="HEAD").status, 200)

    def test_every_reply_forbids_framing(self):
        for path in ("/", STATIC, "/nothing-here"):
            reply = self.service.request(path)
            self.assertEqual(reply.header("X-Frame-Options"), "DENY", path)
            self.assertEqual(reply.header("Content-Security-Policy"), "frame-ancestors 'none'", path)
            self.assertIsNone(reply.header("Strict-Transport-Security"), path)  # plain HTTP

    def test_cross_site_posts_are_refused_and_change_nothing(self):
        port = self.service.port
        login = form(userlogin="admin", passwrd="qurbexo")
        rows = [
            # (headers, refused)
            ({"Origin": "http://evil.example"}, True),
            ({"Origin": "null"}, True),
            ({"Origin": "http://127.0.0.1:%d.evil.example" % port}, True),
            ({"Referer": "http://evil.example/page.html"}, True),
            ({"Origin": "http://127.0.0.1:%d" % port}, False),
            ({"Referer": "http://127.0.0.1:%d/?page=x" % port}, False),
            ({}, False),  # scripts and old clients send neither
        ]
        for headers, refused in rows:
            with self.subTest(headers=headers):
                reply = self.service.request("/", method="POST", body=login, headers=headers)
                if refused:
                    self.assertEqual(reply.status, 403)
                    self.assertEqual(reply.header("Set-Cookie"), None)
                    self.assertIn("The form was sent from another site.", reply.text)
                else:
                    self.assertEqual(reply.status, 303, reply.text)
                    self.assertIsNotNone(reply.header("Set-Cookie"))
        self.assertIn("Cross-site POST refused, from: http://evil.example", self.service.log_texts(level=3))

    def test_long_texts_cannot_erase_or_garble_the_log(self):
        start_lines = [t for t in self.service.log_texts() if t.startswith("Webserver started")]
        self.assertEqual(len(start_lines), 1)
        for _ in range(9):
            self.service.request("/" + "x" * 8000)
        reply = self.service.request("/", method="POST",
                                     body=form(userlogin="y" * MB + "\u202eevil", passwrd="wrong"))
        self.assertEqual(reply.status, 200)
        self.service.request("/", method="POST", body=form(userlogin="name\u202etxt.exe", passwrd="wrong"))
        raw = self.service.read_data_file("usrlog.txt").decode("utf-8")
        self.assertLessEqual(max(len(line) for line in raw.split("\r\n")), 2100)
        self.assertNotIn("\u202e", raw)
        self.assertIn("Failed login attempt for: name\\u202Etxt.exe", raw)
        self.assertIn("Failed login attempt for: " + "y" * 100, raw)
        # The lines of this start survive the trims.
        texts = self.service.log_texts()
        self.assertEqual([t for t in texts if t.startswith("Webserver started")], start_lines)
        self.assertIn("Merrow Plandoru 1.5.5 started", texts)


if __name__ == "__main__":
    unittest.main()
