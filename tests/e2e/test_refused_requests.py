"""Requests that the server library ends by itself, before our handler sees
them (a request line or head over its memory, broken framing, a version it
does not speak, a connection that ends mid-head), repeated many times: the
service answers each, its memory does not grow with their number, and the
leak check of the sanitizer build finds nothing when it stops (the fixture
fails the test on any report)."""
import os
import socket
import struct
import time
import unittest

from front_door_load import read_status
from service_fixture import ServiceTestCase

ROUNDS = 4
PER_ROUND = 150
# The test build keeps freed memory aside for a while to catch its reuse:
# without that the resident size shows what the service really keeps.
NO_QUARANTINE = {"ASAN_OPTIONS": "quarantine_size_mb=0"}


def head(*lines):
    return "\r\n".join(lines).encode() + b"\r\n\r\n"


# Most rows carry a long target, which the service copies when the request
# line has arrived: a copy kept per refusal would show at once.
LONG = "/" + "t" * 16000
MID_HEAD = ("GET %s HTTP/1.1\r\nHost: h\r\nX-A: b" % LONG).encode()
MID_BODY = head("POST %s HTTP/1.1" % LONG, "Host: h", "Content-Length: 100") + b"abc"
KINDS = [
    # (what, request bytes, statuses; None: closed without an answer, or
    # reset while the client was still sending what the server will not read)
    ("a request line over the head memory", head("GET /?" + "a=1&" * 10000 + " HTTP/1.1", "Host: h"), {414, None}),
    ("400 header lines", head("GET %s HTTP/1.1" % LONG, "Host: h", *(["a: b"] * 400)), {431, None}),
    ("a header over the head memory", head("GET %s HTTP/1.1" % LONG, "Host: h", "X-Big: " + "y" * 20000),
     {431, None}),
    ("a length that is no number", head("POST %s HTTP/1.1" % LONG, "Host: h", "Content-Length: 5x") + b"abcde",
     {400}),
    ("a broken chunk",
     head("POST %s HTTP/1.1" % LONG, "Host: h", "Transfer-Encoding: chunked") + b"zz\r\nab\r\n0\r\n\r\n", {400}),
    ("an unknown protocol version", head("GET %s HTTP/9.1" % LONG, "Host: h"), {505}),
    ("a request line without a version", b"GET /plandoru.css\r\n\r\n", {400, 505, None}),
    ("a connection reset mid-head", MID_HEAD, {None}),
    ("a connection reset mid-body", MID_BODY, {None}),
]


def send(port, request, wait_for_answer):
    """Sends the request; returns the answer's status, or None when there is
    none. Returns once the server has let the connection go, so that one
    connection at a time is open and the resident size shows what the
    service keeps, not how many ended connections a busy machine let pile
    up: a request that gets an answer is half-closed and read to its end;
    one that is to end mid-request is reset, which the server sees at once
    (a plain close is seen only at the connection's timeout, tested apart)."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        try:
            s.sendall(request)
            if not wait_for_answer:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return None
            s.shutdown(socket.SHUT_WR)
        except OSError:  # reset while sending what the server will not read
            pass
        status = read_status(s)
        try:
            while s.recv(65536):
                pass
        except OSError:
            pass
        return status


class RefusedRequestsTest(ServiceTestCase):
    def open_sockets(self, service):
        folder = "/proc/%d/fd" % service.process.pid
        count = 0
        for name in os.listdir(folder):
            try:
                count += os.readlink(os.path.join(folder, name)).startswith("socket:")
            except OSError:  # closed meanwhile
                pass
        return count

    def rss_kb(self, service):
        with open("/proc/%d/status" % service.process.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def test_refused_requests_leave_nothing_behind(self):
        service = self.make_service()
        service.start(env=NO_QUARANTINE)
        # A query of many pairs once made the library give up on the request
        # (no answer, its state never freed); now it is served. Its answers
        # warm the allocator's caches of many threads, so it stays out of the
        # rounds measured below; the leak check at the stop covers it.
        pairs = "&".join("f%d=%d" % (i, i) for i in range(1000))
        for _ in range(20):
            self.assertEqual(send(service.port, head("GET /plandoru.css?%s HTTP/1.1" % pairs, "Host: h",
                                                     "Connection: close"), True), 200)
        sizes = []
        for _ in range(ROUNDS):
            for what, request, statuses in KINDS:
                for _ in range(PER_ROUND):
                    status = send(service.port, request, wait_for_answer=statuses != {None})
                    self.assertIn(status, statuses, what)
            sizes.append(self.rss_kb(service))
        # After the first round (which fills the allocator's caches) the
        # memory stays: a request state kept per refusal would add 16 KB or
        # more each, 2.4 MB a row per round.
        self.assertLess(sizes[-1] - sizes[1], 4 * 1024, sizes)
        # Connections closed plainly mid-request (fewer than an address may
        # hold): the server sees their ends at the latest when they time out,
        # and lets every one of them go.
        at_rest = self.open_sockets(service)
        closed = []
        for request in (MID_HEAD, MID_BODY):
            for _ in range(30):
                s = socket.create_connection(("127.0.0.1", service.port), timeout=30)
                s.sendall(request)
                closed.append(s)
        for s in closed:
            s.close()
        deadline = time.monotonic() + 120
        while self.open_sockets(service) > at_rest:
            self.assertLess(time.monotonic(), deadline, "connections closed mid-request are still held")
            time.sleep(0.2)
        # Nothing in the way of other clients, and a clean stop (the fixture
        # reads the leak check).
        status = service.request("/plandoru.css").status
        self.assertEqual(status, 200)
        self.assert_clean_stop(service)


if __name__ == "__main__":
    unittest.main()
