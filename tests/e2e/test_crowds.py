"""Crowds of anonymous clients, from one address or many, cannot lock other
clients out: a wrong answer held back keeps no request body, every kind of
connection gives way at the connection caps, a right password always logs
in however many arrive at once (a login turned away is shown the login page
with why), and a stop does not wait for the password checks that are
queued. Loopback addresses 127.0.0.x are distinct clients; nothing here is
timed: the tests count answers and wait for conditions."""
import signal
import socket
import threading
import time
import unittest

from front_door_load import timed_request
from service_fixture import ServiceTestCase, SharedServiceTestCase, form

MB = 1024 * 1024
FAILED = "Failed login attempt for: admin"
WRONG = "Invalid username and/or password."
TOO_MANY = "Too many login attempts at once. Please try again in a moment."
BUSY = "The server is busy. Please try again in a moment."


def connect(port, address, timeout=120):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((address, 0))
    s.connect(("127.0.0.1", port))
    return s


def post_head(length, keep_alive=True):
    return (b"POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            + (b"" if keep_alive else b"Connection: close\r\n")
            + b"Content-Length: %d\r\n\r\n" % length)


class Requests:
    """One request per connection from `address`, all sent at once (after a
    barrier), each waiting for its answer: statuses (None: reset or closed
    without an answer) and bodies, in the order the answers came."""

    def __init__(self, port, address, bodies):
        self.answers = []
        self.sent = 0
        self.lock = threading.Lock()
        self.barrier = threading.Barrier(len(bodies))
        self.threads = [threading.Thread(target=self._one, args=(port, address, body), daemon=True)
                        for body in bodies]
        for t in self.threads:
            t.start()

    def _one(self, port, address, body):
        status, text = None, b""
        try:
            s = connect(port, address)
            self.barrier.wait()
            s.sendall(post_head(len(body), keep_alive=False) + body)
            with self.lock:
                self.sent += 1
            while True:
                data = s.recv(65536)
                if not data:
                    break
                text += data
            s.close()
            status = read_status_of(text)
        except (OSError, threading.BrokenBarrierError):
            pass
        with self.lock:
            self.answers.append((status, text))

    def count_answers(self):
        with self.lock:
            return len(self.answers)

    def join(self):
        for t in self.threads:
            t.join()
        return self.answers


def read_status_of(answer):
    return int(answer.split(b" ")[1]) if answer.startswith(b"HTTP/1.") else None


def wrong_login(pad=0):
    return form(userlogin="admin", passwrd="wrong", pad="a" * pad).encode()


def assert_login_page_with(test, answer, message):
    """A 503 a browser shows as the login page, its message in the error
    box, to try again from."""
    head, _, body = answer.partition(b"\r\n\r\n")
    test.assertIn(b"\r\nRetry-After: 2\r\n", head)
    test.assertIn(b"\r\nContent-Type: text/html; charset=utf-8\r\n", head)
    test.assertIn(b"\r\nX-Frame-Options: DENY\r\n", head)
    test.assertIn(b'id="login-form"', body)
    test.assertIn(b'name="passwrd"', body)
    test.assertIn(("<div class='msgbox_ERR'>%s</div>" % message).encode(), body)


class CrowdTest(SharedServiceTestCase):
    def wait_until(self, condition, what, timeout=180):
        deadline = time.monotonic() + timeout
        while not condition():
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.05)

    def failures(self):
        return self.service.log_texts(level=5).count(FAILED)

    def test_large_wrong_logins_leave_forms_to_others_and_are_never_reset(self):
        # 100 wrong passwords padded to 1 MB from two addresses: more than
        # the memory of all bodies together. Once a password is checked its
        # body is free (also while the wrong answer is held back); what has
        # no room is answered 503, never reset, and the forms of others are
        # always taken.
        before = self.failures()
        attacks = [Requests(self.service.port, address, [wrong_login(pad=MB)] * 50)
                   for address in ("127.0.0.11", "127.0.0.12")]
        self.wait_until(lambda: self.failures() - before + sum(a.count_answers() for a in attacks) >= 80,
                        "the wrong passwords were not checked")
        _, status, body = timed_request(self.service.port, "/", "POST",
                                        form(userlogin="admin", passwrd="qurbexo"),
                                        headers={"Cookie": "a=1"}, address="127.0.0.13", timeout=120)
        self.assertEqual(status, 303, body[-300:])
        for attack in attacks:
            for status, text in attack.join():
                self.assertIn(status, (200, 503), text[:300])
                if status == 503:
                    self.assertIn(b"Retry-After: 2", text)

    def test_busy_connections_give_way_at_the_per_address_cap(self):
        # The address's 64 connections are all busy: bodies that stall after
        # their first byte, and wrong passwords whose answers are held back
        # (no more than the address's checks that may wait, so each is
        # checked).
        port = self.service.port
        for kind, address, guesses in (("stalled bodies", "127.0.0.21", 0),
                                       ("held wrong answers", "127.0.0.22", 30)):
            with self.subTest(kind):
                before = self.failures()
                crowd = []
                try:
                    for n in range(64):
                        s = connect(port, address)
                        if n < guesses:
                            s.sendall(post_head(len(wrong_login())) + wrong_login())
                        else:
                            s.sendall(post_head(1000) + b"a")
                        crowd.append(s)
                    self.wait_until(lambda: self.failures() - before >= guesses, "the guesses were not checked")
                    # One of them gives way to the newcomer.
                    _, status, _ = timed_request(port, "/datetest", address=address)
                    self.assertEqual(status, 200)
                finally:
                    for s in crowd:
                        s.close()

    def test_twenty_right_logins_at_once_from_one_address_all_log_in(self):
        logins = Requests(self.service.port, "127.0.0.31",
                          [form(userlogin="admin", passwrd="qurbexo").encode()] * 20)
        answers = logins.join()
        self.assertEqual(sorted(status for status, _ in answers), [303] * 20,
                         [text[-200:] for status, text in answers if status != 303])

    def test_right_logins_beyond_the_address_cap_are_all_answered(self):
        # More at once than one address may hold connections: the ones that
        # find no room, or give way for a newcomer before their request was
        # read, wait at the door in turn, and those it cannot hold are
        # answered 503 with Retry-After; none is closed silently, and a login
        # waiting for its check never gives way.
        logins = Requests(self.service.port, "127.0.0.32",
                          [form(userlogin="admin", passwrd="qurbexo").encode()] * 100)
        answers = logins.join()
        self.assertEqual(len(answers), 100)
        for status, text in answers:
            self.assertIn(status, (303, 503), text[-300:])
            if status == 503:
                self.assertIn(b"Retry-After: 2", text)
        self.assertGreaterEqual([status for status, _ in answers].count(303), 1)

    def test_logins_turned_away_at_the_caps_get_the_login_page(self):
        # Far more logins at once than the address may hold and keep at its
        # door: those beyond are turned away at once, and a browser shows
        # the login page with why, not a bare text, its form still holding
        # the name typed and where to go after the login.
        logins = Requests(self.service.port, "127.0.0.33",
                          [form(userlogin="admin", passwrd="qurbexo", returnurl="page=stats&gran=2").encode()]
                          * 200)
        answers = logins.join()
        turned_away = [text for status, text in answers if status == 503]
        self.assertTrue(turned_away, "no login was turned away")
        for text in turned_away:
            assert_login_page_with(self, text, BUSY if BUSY.encode() in text else TOO_MANY)
            self.assertIn(b'name="userlogin" value="admin"', text)
            self.assertIn(b"<input type='hidden' name='returnurl' value='page=stats&amp;gran=2'>", text)
        self.assertTrue(any(BUSY.encode() in text for text in turned_away))


class StopTest(ServiceTestCase):
    def test_a_stop_answers_queued_password_checks_instead_of_making_them(self):
        service = self.start_service()
        before = service.log_texts(level=5).count(FAILED)
        guesses = [Requests(service.port, address, [wrong_login()] * 30)
                   for address in ("127.0.0.41", "127.0.0.42")]
        deadline = time.monotonic() + 180
        while service.log_texts(level=5).count(FAILED) == before:
            self.assertLess(time.monotonic(), deadline, "no guess was checked")
            time.sleep(0.02)
        self.assertEqual(service.stop(signal.SIGTERM), 0, service.output())
        answers = [answer for crowd in guesses for answer in crowd.join()]
        stopping = [text for status, text in answers if status == 503]
        self.assertTrue(stopping, "every queued check was made before the stop ended")
        for text in stopping:
            assert_login_page_with(self, text, "The service is stopping. Please try again in a moment.")
            self.assertNotIn(WRONG.encode(), text)


if __name__ == "__main__":
    unittest.main()
