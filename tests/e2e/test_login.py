"""The front door over HTTP: login as the default administrator, a wrong
password (its message and pause), the session cookie and its flags (also
under HTTPS), keep-alive expiry, logout, a disabled user losing the session,
and the page-not-found page."""
import concurrent.futures
import re
import socket
import sqlite3
import time
import unittest

from service_fixture import (Browser, ServiceTestCase, SharedServiceTestCase, form, make_pkcs12,
                             set_cookie_lines)

LOGIN_PAGE_MARK = 'name="passwrd"'
TIMING_COMMENT = re.compile(r"<!-- [0-9]+ ms [0-9]{2}:[0-9]{2}:[0-9]{2}-->$")


class LoginTest(SharedServiceTestCase):
    """One service for the tests that do not change its settings."""

    def test_default_administrator_logs_in_and_out(self):
        browser = Browser(self.service)
        start = browser.get("/")
        self.assertEqual(start.status, 200)
        self.assertIn(LOGIN_PAGE_MARK, start.text)

        login = browser.login("admin", "qurbexo")
        self.assertEqual(login.status, 303, login.text)
        self.assertEqual(login.header("Location"), "/")
        self.assertEqual(login.text, "We should redirect")
        session_id = browser.cookies["session"]
        self.assertRegex(session_id, r"^[0-9a-f]{32}$")
        self.assertEqual(set_cookie_lines(login), ["session=%s; Path=/; HttpOnly; SameSite=Lax" % session_id])

        # A new installation shows its administrator the first-time page.
        page = browser.get("/")
        self.assertEqual(page.status, 200)
        self.assertIn("First-time set-up", page.text)
        self.assertIn("Logged in as", page.text)
        self.assertRegex(page.text, TIMING_COMMENT)
        self.assertEqual(page.header("Cache-Control"), "no-cache, no-store, must-revalidate")

        logout = browser.post("act=logout")
        self.assertEqual(logout.status, 200)
        self.assertIn(LOGIN_PAGE_MARK, logout.text)
        self.assertEqual(set_cookie_lines(logout), ["session=-; Path=/; HttpOnly; SameSite=Lax"])
        self.assertIn(LOGIN_PAGE_MARK, browser.get("/").text)

        # The old id names no session any more.
        browser.cookies["session"] = session_id
        self.assertIn("Session has expired (or is invalid).", browser.get("/").text)

        # The activity log names the session only by a short digest.
        texts = self.service.log_texts()
        self.assertTrue(any(t.startswith("login user 1 admin sessionid: ") for t in texts), texts)
        self.assertFalse(any(session_id in t for t in texts))
        self.assertFalse(any("qurbexo" in t for t in texts))

    def test_wrong_password_gives_the_message_after_the_pause(self):
        browser = Browser(self.service)
        started = time.monotonic()
        reply = browser.login("admin", "not-the-password")
        elapsed = time.monotonic() - started
        self.assertEqual(reply.status, 200)
        self.assertIn("<div class='msgbox_ERR'>Invalid username and/or password.</div>", reply.text)
        self.assertIn(LOGIN_PAGE_MARK, reply.text)
        self.assertEqual(set_cookie_lines(reply), [])
        self.assertGreaterEqual(elapsed, 1.9)
        self.assertIn("Failed login attempt for: admin", self.service.log_texts(level=5))

    def test_a_right_login_whose_client_half_closes_logs_in(self):
        # Sending its whole request and closing its side is not leaving: the
        # password is checked and the client is logged in, also many at once.
        body = form(userlogin="admin", passwrd="qurbexo").encode()
        request = (b"POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                   b"Content-Length: %d\r\n\r\n" % len(body)) + body

        def half_closed_login():
            with socket.create_connection(("127.0.0.1", self.service.port), timeout=60) as s:
                s.sendall(request)
                s.shutdown(socket.SHUT_WR)
                answer = b""
                while b"\r\n" not in answer:
                    data = s.recv(4096)
                    if not data:
                        break
                    answer += data
                return answer.split(b"\r\n", 1)[0]

        with concurrent.futures.ThreadPoolExecutor(max_workers=10) as pool:
            statuses = list(pool.map(lambda _: half_closed_login(), range(10)))
        self.assertEqual(statuses, [b"HTTP/1.1 303 See Other"] * 10)

    def test_browser_without_cookies_gets_the_session_in_the_address(self):
        browser = Browser(self.service, keeps_cookies=False)
        page = browser.get("/")
        self.assertIn("<input type='hidden' name='ct' value='1'>", page.text)
        login = browser.post(form(userlogin="user1", passwrd="lodvyk", ct="1"))
        self.assertEqual(login.status, 303)
        match = re.match(r"^/\?session=([0-9a-f]{32})$", login.header("Location"))
        self.assertIsNotNone(match, login.header("Location"))
        page = browser.get("/?session=" + match.group(1))
        self.assertIn("Spendings calendar", page.text)
        self.assertIn("<input type='hidden' name='session' value='%s'>" % match.group(1), page.text)

    def test_unknown_page_gives_the_page_not_found_page(self):
        browser = Browser(self.service)
        self.assertEqual(browser.login("user1", "lodvyk").status, 303)
        reply = browser.get("/?page=no_such_page")
        self.assertEqual(reply.status, 200)
        self.assertIn("<title>Page not found - Merrow Plandoru</title>", reply.text)
        self.assertIn("<div class='msgbox_ERR'>The requested page was not found</div>", reply.text)
        self.assertRegex(reply.text, TIMING_COMMENT)
        # A path other than "/" and "/main" is no page at all.
        self.assertEqual(browser.get("/no_such_page").status, 404)

    def test_action_redirects_and_carries_no_password(self):
        browser = Browser(self.service)
        self.assertEqual(browser.login("user1", "lodvyk").status, 303)
        reply = browser.post(form(act="no_such_action", page="project_list", password="pw-secret", keep="1"))
        self.assertEqual(reply.status, 303)
        self.assertEqual(reply.header("Location"),
                         "/?page=project_list&keep=1")
        self.assertFalse(any("pw-secret" in t for t in self.service.log_texts()))
        page = browser.get("/?page=project_list&keep=1")
        self.assertIn("<h1>Project list</h1>", page.text)


class SessionLifeTest(ServiceTestCase):
    def test_session_ends_after_its_keep_alive(self):
        service = self.make_service()
        keep_alive = 4
        service.start(env={"PLANDORU_SESSION_KEEPALIVE": str(keep_alive)})
        # The session begins during the login, so the page surely finds it
        # alive when login and page took less than its keep-alive together;
        # a busy machine may take longer, and then both are tried again.
        deadline = time.monotonic() + 120
        while True:
            browser = Browser(service)
            sent = time.monotonic()
            self.assertEqual(browser.login("user1", "lodvyk").status, 303)
            page = browser.get("/")
            answered = time.monotonic()
            if answered - sent < keep_alive:
                break
            self.assertLess(answered, deadline, "never a login and a page within %d s" % keep_alive)
        self.assertIn("Spendings calendar", page.text)
        # The page used the session last: from here on it has surely expired.
        time.sleep(max(0.0, answered + keep_alive + 1 - time.monotonic()))
        reply = browser.get("/")
        self.assertIn(LOGIN_PAGE_MARK, reply.text)
        self.assertIn("<div class='msgbox_ERR'>Session has expired (or is invalid).</div>", reply.text)
        self.assert_clean_stop(service)

    def test_disabled_user_loses_the_session_at_the_next_request(self):
        service = self.start_service()
        browser = Browser(service)
        self.assertEqual(browser.login("user1", "lodvyk").status, 303)
        self.assertIn("Spendings calendar", browser.get("/").text)
        db = sqlite3.connect(service.path("data", "quillbook.db"), timeout=30)
        try:
            with db:
                db.execute("UPDATE users SET enabled=0 WHERE usr='user1'")
        finally:
            db.close()
        reply = browser.get("/")
        self.assertIn(LOGIN_PAGE_MARK, reply.text)
        self.assertIn("<div class='msgbox_ERR'>User does not exist in the system.</div>", reply.text)
        self.assertEqual(browser.cookies["session"], "-")
        # And it cannot log in again.
        self.assertIn("Invalid username and/or password.", browser.login("user1", "lodvyk").text)
        self.assert_clean_stop(service)

    def test_session_cookie_is_secure_under_https(self):
        pfx = make_pkcs12(self.temp_folder(), "pw")
        service = self.make_https_service(pfx, "pw")
        service.start()
        browser = Browser(service)
        login = browser.login("admin", "qurbexo")
        self.assertEqual(login.status, 303)
        self.assertEqual(login.header("Location"), "/")
        self.assertEqual(set_cookie_lines(login),
                         ["session=%s; Path=/; HttpOnly; SameSite=Lax; Secure" % browser.cookies["session"]])
        self.assert_clean_stop(service)


if __name__ == "__main__":
    unittest.main()
