"""Slow, idle and flooding clients cannot take the service: with 300 idle
and 40 slowloris connections, or 200 parallel wrong passwords, from one
address, another client is still answered, and a stop ends the service
quickly whatever the clients do. The faults these guard against cost many
seconds (answers held up behind the flood, stops that wait for every
client), so the limits sit well above what a busy two-core machine needs
and well below those; the benchmark reports the real figures."""
import signal
import socket
import time
import unittest

from front_door_load import LoginFlood, OTHER_ADDRESS, Slowloris, open_idle, timed_request
from service_fixture import ServiceTestCase, SharedServiceTestCase, form

QUICK = 5.0  # seconds: served while attacked
STATIC = "/plandoru.css"


def read_reply_status(s):
    """The status of the next reply on a keep-alive connection (read whole),
    or None when the connection ends without one."""
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                return None
            data += chunk
        head, body = data.split(b"\r\n\r\n", 1)
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        while len(body) < length:
            chunk = s.recv(65536)
            if not chunk:
                return None
            body += chunk
    except OSError:
        return None
    return int(head.split(b" ")[1]) if head.startswith(b"HTTP/1.") else None


class SlowClientsTest(SharedServiceTestCase):
    def assert_served_quickly(self, what):
        for path, method, body, status in ((STATIC, "GET", None, 200), ("/", "GET", None, 200)):
            seconds, got, _ = timed_request(self.service.port, path, method, body)
            self.assertEqual(got, status, "%s: %s" % (what, path))
            self.assertLess(seconds, QUICK, "%s: %s took %.2f s" % (what, path, seconds))

    def test_idle_and_slowloris_connections(self):
        idle = open_idle(self.service.port, 300)
        slow = Slowloris(self.service.port, 40, interval=0.5)
        try:
            time.sleep(0.5)
            self.assert_served_quickly("300 idle and 40 slowloris connections")
        finally:
            slow.close()
            for s in idle:
                s.close()

    def test_a_request_head_that_never_ends_is_dropped(self):
        # Header lines keep coming, each well within the idle time, but the
        # head as a whole has its deadline (10 s); without it the
        # connection would stay open as long as the lines keep coming.
        slow = Slowloris(self.service.port, 1, interval=0.5)
        try:
            s = slow.sockets[0]
            s.settimeout(60)
            started = time.monotonic()
            try:
                closed = s.recv(1) == b""
            except socket.timeout:
                closed = False
            except OSError:
                closed = True
            self.assertTrue(closed, "the head was still awaited after 60 s")
            self.assertLess(time.monotonic() - started, 30)
        finally:
            slow.close()

    def test_idle_keep_alive_connection_is_closed(self):
        # Closed after its idle time (5 s), never kept for good.
        with socket.create_connection(("127.0.0.1", self.service.port), timeout=60) as s:
            s.sendall(b"GET " + STATIC.encode() + b" HTTP/1.1\r\nHost: h\r\n\r\n")
            started = time.monotonic()
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            self.assertTrue(data.startswith(b"HTTP/1.1 200"))
            self.assertLess(time.monotonic() - started, 30)

    def test_login_flood(self):
        flood = LoginFlood(self.service.port, 200)
        try:
            time.sleep(0.3)
            self.assert_served_quickly("200 parallel wrong passwords")
            seconds, status, _ = timed_request(self.service.port, "/", "POST",
                                               form(userlogin="admin", passwrd="qurbexo"))
            self.assertEqual(status, 303)
            self.assertLess(seconds, QUICK, "a good login took %.2f s" % seconds)
        finally:
            results = flood.join()
        # Each wrong password was answered after its pause, or told to come
        # back when the address's checks could wait no more (or its
        # connection gave way), never with a session.
        answered = [r for r in results if r[1] is not None]
        self.assertTrue(answered)
        for seconds, status, body in answered:
            if status == 503:
                self.assertIn(b"Please try again in a moment.", body)
                continue
            self.assertEqual(status, 200)
            self.assertGreaterEqual(seconds, 1.9)


class StallOfTheServiceTest(ServiceTestCase):
    # Longer than the idle time (5 s): the clock of a stopped service runs
    # on, and what clients wrote meanwhile waits unread in its sockets.
    STALL = 6.0

    def test_requests_written_while_the_service_stood_still_are_answered(self):
        service = self.start_service()
        request = b"GET /datetest HTTP/1.1\r\nHost: h\r\n\r\n"
        fresh = socket.create_connection(("127.0.0.1", service.port), timeout=60)
        kept = socket.create_connection(("127.0.0.1", service.port), timeout=60)
        kept.sendall(request)
        self.assertEqual(read_reply_status(kept), 200)
        half_closed = socket.create_connection(("127.0.0.1", service.port), timeout=60)
        clients = {"fresh": fresh, "kept alive after its first reply": kept, "half-closed": half_closed}
        try:
            time.sleep(0.5)  # each is known to the service before it stops
            service.process.send_signal(signal.SIGSTOP)
            try:
                for s in clients.values():
                    s.sendall(request)
                half_closed.shutdown(socket.SHUT_WR)
                time.sleep(self.STALL)
            finally:
                service.process.send_signal(signal.SIGCONT)
            for what, s in clients.items():
                self.assertEqual(read_reply_status(s), 200, what)
        finally:
            for s in clients.values():
                s.close()


class StopWithHostileClientsTest(ServiceTestCase):
    def test_stop_is_quick_whatever_the_clients_do(self):
        service = self.start_service()
        idle = open_idle(service.port, 300)
        slow = Slowloris(service.port, 40, interval=0.5)
        flood = LoginFlood(service.port, 50, address=OTHER_ADDRESS)
        try:
            time.sleep(0.5)
            started = time.monotonic()
            self.assert_clean_stop(service)
            # A stop that waits for the clients takes a minute.
            self.assertLess(time.monotonic() - started, 15)
        finally:
            slow.close()
            for s in idle:
                s.close()
            flood.join()


if __name__ == "__main__":
    unittest.main()
