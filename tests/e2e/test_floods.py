"""Floods that once took the service: request bodies sent almost whole and
then one byte at a time (their memory is held within the body budget, and
other clients are served), heads of long queries waiting for their bodies
(a head holds its text, not its pairs split), and idle connections that
filled the connection caps (they give way to a client with a request to
make). The limits are generous, so a busy machine never makes them flake;
the benchmark scripts (bench/front_door_floods.py, bench/head_floods.py)
measure the real figures."""
import socket
import threading
import time
import unittest

from front_door_load import HOSTILE_ADDRESS, OTHER_ADDRESS, LongQueryHeads, open_idle, timed_request
from service_fixture import ServiceTestCase

MB = 1024 * 1024
SERVED_WITHIN = 5.0  # seconds, while attacked
STATIC = "/plandoru.css"


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class ResidentPeak:
    """The highest resident size of a process, sampled until stopped."""

    def __init__(self, pid):
        self.pid = pid
        self.before = rss_kb(pid)
        self.peak = self.before
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.done.wait(0.05):
            self.peak = max(self.peak, rss_kb(self.pid))

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.peak


class SlowBodies:
    """count connections from `address` that each declare a body of
    `declared` bytes, send `sent` of them at once, then one byte every
    `interval` seconds until closed or stopped."""

    def __init__(self, port, count, declared, sent, interval=3.0, address=HOSTILE_ADDRESS):
        self.stop_event = threading.Event()
        self.sent_whole = threading.Barrier(count + 1)
        self.threads = [threading.Thread(target=self._one, args=(port, declared, sent, interval, address),
                                         daemon=True) for _ in range(count)]
        for t in self.threads:
            t.start()

    def _one(self, port, declared, sent, interval, address):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.settimeout(60)
            s.bind((address, 0))
            s.connect(("127.0.0.1", port))
            s.sendall(b"POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                      b"Content-Length: %d\r\n\r\n" % declared)
            piece = b"a" * MB
            for _ in range(sent // MB):
                s.sendall(piece)
        except OSError:
            pass  # the server dropped this one
        try:
            self.sent_whole.wait()
        except threading.BrokenBarrierError:
            pass
        try:
            while not self.stop_event.wait(interval):
                s.sendall(b"a")
        except OSError:
            pass
        finally:
            s.close()

    def wait_sent(self, timeout):
        """Waits until every sender has sent its part or been dropped (a
        sender may stay blocked a while on a connection being closed)."""
        try:
            self.sent_whole.wait(timeout)
        except threading.BrokenBarrierError:
            pass

    def close(self):
        self.stop_event.set()
        self.sent_whole.abort()
        for t in self.threads:
            t.join(timeout=10)


class FloodTest(ServiceTestCase):
    def assert_served(self, what, address=OTHER_ADDRESS):
        seconds, status, _ = timed_request(self.service.port, STATIC, address=address)
        self.assertEqual(status, 200, what)
        self.assertLess(seconds, SERVED_WITHIN, what)

    def test_slow_bodies_are_held_within_the_budget(self):
        # 16 bodies of 31 MB, then one byte every 3 s: without a budget the
        # service would hold about 500 MB of them; its budget is 64 MB.
        self.service = self.start_service()
        pid = self.service.process.pid
        before = rss_kb(pid)
        peak = [before]
        sampling = threading.Event()

        def sample():
            while not sampling.wait(0.05):
                peak[0] = max(peak[0], rss_kb(pid))
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        bodies = SlowBodies(self.service.port, 16, 32 * MB, 31 * MB)
        try:
            bodies.wait_sent(timeout=20)
            time.sleep(1)
            self.assert_served("16 slow bodies of 31 MB")
            self.assert_served("16 slow bodies of 31 MB, from their address", address=HOSTILE_ADDRESS)
        finally:
            sampling.set()
            sampler.join()
            bodies.close()
        self.assertLess(peak[0] - before, 160 * 1024, "resident size grew from %d KB to %d KB" % (before, peak[0]))

    def test_heads_of_long_queries_hold_their_text_alone(self):
        # 150 heads of 3,500 query pairs each wait for a body of 1 MB: split
        # into pairs as they arrived, they took about 1 MB each (far more in
        # the sanitizer build); as text, under 100 KB each.
        self.service = self.start_service()
        resident = ResidentPeak(self.service.process.pid)
        heads = LongQueryHeads(self.service.port, 150)
        try:
            self.assertGreater(len(heads.sockets), 100)
            self.assertTrue(heads.wait_read(timeout=120), "the service did not read the heads")
            self.assert_served("150 heads of long queries")
        finally:
            resident.stop()
            heads.close()
        self.assertLess(resident.peak - resident.before, 64 * 1024,
                        "resident size grew from %d KB to %d KB" % (resident.before, resident.peak))

    def test_idle_connections_give_way_to_a_request(self):
        self.service = self.start_service()
        port = self.service.port
        idle = open_idle(port, 100)
        try:
            time.sleep(0.3)
            self.assert_served("100 idle connections from the same address", address=HOSTILE_ADDRESS)
            self.assert_served("100 idle connections from another address")
        finally:
            for s in idle:
                s.close()
        # 1,000 idle connections from 16 addresses fill the service's cap.
        idle = []
        try:
            for n in range(16):
                idle += open_idle(port, 63, address="127.0.1.%d" % (n + 1))
            time.sleep(0.3)
            self.assert_served("1,000 idle connections from 16 addresses")
        finally:
            for s in idle:
                s.close()


if __name__ == "__main__":
    unittest.main()
