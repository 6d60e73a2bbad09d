"""A client address that floods the service with wrong passwords does not
lock the right password out (behind NAT or a proxy, many people share one
address): every password is checked, and only the wrong ones wait for their
pause."""
import threading
import time
import unittest

from front_door_load import timed_request
from service_fixture import SharedServiceTestCase, form

FLOODING_ADDRESS = "127.0.0.5"
FAILED = "Failed login attempt for: admin"


class WrongPasswords:
    """Threads that post wrong passwords for "admin" from one address, each
    waiting for its answer before the next, until stopped."""

    def __init__(self, port, threads, address):
        self.port = port
        self.address = address
        self.answers = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self._run, daemon=True) for _ in range(threads)]
        for t in self.threads:
            t.start()

    def _run(self):
        while not self.stopping.is_set():
            _, status, body = timed_request(self.port, "/", "POST", form(userlogin="admin", passwrd="guess"),
                                            address=self.address, timeout=120)
            with self.lock:
                self.answers.append((status, body))

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            t.join()
        return self.answers


class LoginFloodTest(SharedServiceTestCase):
    def wait_for_failures(self, count):
        deadline = time.monotonic() + 120
        while self.service.log_texts(level=5).count(FAILED) < count:
            self.assertLess(time.monotonic(), deadline, "the flood did not start")
            time.sleep(0.1)

    def test_right_password_logs_in_from_an_address_that_floods_wrong_ones(self):
        # 16 guessers keep more wrong answers in their pause than one
        # address may have at once.
        flood = WrongPasswords(self.service.port, 16, FLOODING_ADDRESS)
        try:
            self.wait_for_failures(16)
            for user, password in [("user1", "lodvyk"), ("admin", "qurbexo")] * 3:
                _, status, body = timed_request(self.service.port, "/", "POST",
                                                form(userlogin=user, passwrd=password),
                                                address=FLOODING_ADDRESS, timeout=120)
                self.assertEqual(status, 303, "%s: %s" % (user, body[-300:]))
        finally:
            answers = flood.stop()
        self.assertTrue(answers)
        for status, body in answers:
            self.assertEqual(status, 200)
            self.assertIn(b"Invalid username and/or password.", body)


if __name__ == "__main__":
    unittest.main()
