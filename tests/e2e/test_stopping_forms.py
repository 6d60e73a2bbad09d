"""Forms a browser posts without the page script, and pages it loads,
turned away by a stop of the service: each gets a page of the service's look
with the reason and the ways back (not a bare line of text), still a 503
with Retry-After, and nothing of it is stored; the page script's requests
keep the bare text, which the script shows."""
import datetime
import signal
import socket
import sqlite3
import threading
import time
from urllib.parse import urlencode

from service_fixture import Browser, Reply, ServiceTestCase
from test_booking import BACKEND, sunday_of

STOPPING = "The service is stopping. Please try again in a moment."
WAIT = 60  # seconds, the most a step may take on a busy machine


class FormsAtTheStopTest(ServiceTestCase):
    def sample_service(self):
        service = self.start_service()
        admin = Browser(service)
        self.assertEqual(admin.login("admin", "qurbexo").status, 303)
        self.assertEqual(admin.post(urlencode({"act": "init", "sample": "1"})).status, 303)
        return service

    def posted_at_the_stop(self, service, browser, fields, mark, stop=None):
        """Posts the form while another program holds the database's write
        lock, waits until the activity log names mark (the request is then
        on a worker, past its session, on its way to the lock), stops the
        service (stop(), which returns its exit code) and returns the reply.
        One form at a time: a second request would open a connection of its
        own, which waits for the lock before anything is logged."""
        reply = []

        def post():
            try:
                reply.append(browser.post(urlencode(fields)))
            except Exception as e:  # closed without a status line
                reply.append(e)

        snapshot = service.read_data_file("usrlog.txt")
        holder = sqlite3.connect(service.path("data", "quillbook.db"), timeout=30, isolation_level=None)
        holder.execute("BEGIN IMMEDIATE")
        thread = threading.Thread(target=post)
        thread.start()
        try:
            deadline = time.monotonic() + WAIT
            while not any(mark in text for _, _, text in service.log_lines_added("usrlog.txt", snapshot)):
                self.assertEqual(reply, [], "answered before the stop")
                self.assertLess(time.monotonic(), deadline, "the form never reached the service")
                time.sleep(0.05)
            self.assertEqual((stop or service.stop)(), 0)
        finally:
            thread.join()
            holder.execute("ROLLBACK")
            holder.close()
        return reply[0]

    def assert_error_page_of_the_stop(self, reply, back="/", after_a_save=False):
        """The error page with the reason and the ways back, which work
        without the page script (its script and style are turned away too);
        a page loaded with a session may follow a save, and says so."""
        self.assertEqual(getattr(reply, "status", reply), 503)
        self.assertIsNotNone(reply.header("Retry-After"))
        self.assertEqual(reply.header("Content-Type"), "text/html; charset=utf-8")
        page = reply.text
        self.assertIn("<title>Service unavailable - Merrow Plandoru</title>", page)
        self.assertIn("<div class='msgbox_ERR'>%s</div>" % STOPPING, page)
        self.assertRegex(page, r'<form method="get" action="/"[^>]*>\s*<button type="submit"[^>]*>Start page<')
        self.assertRegex(page, r'<a class="btn" href="%s" data-nav="back">Go back</a>' % back.replace("?", r"\?"))
        self.assertEqual("may be stored already" in page, after_a_save)
        self.assertNotIn("<%", page)

    def test_a_settings_form_at_the_stop_gets_the_error_page(self):
        service = self.sample_service()
        admin = Browser(service)
        self.assertEqual(admin.login("admin", "qurbexo").status, 303)
        currency = service.query("SELECT value FROM configs WHERE name='CurSym'")
        fields = {"act": "edit_settings", "page": "settings", "nf": "1", "cf": "XTS-stop", "df": "4",
                  "datedow": "0", "costf": "12,5"}
        self.assert_error_page_of_the_stop(self.posted_at_the_stop(service, admin, fields, "cf=XTS-stop"))
        self.assertEqual(service.query("SELECT value FROM configs WHERE name='CurSym'"), currency)

    def test_a_page_load_at_the_stop_gets_the_error_page_and_the_page_script_the_text(self):
        # The settings page loaded after a save, its request on its way when
        # the stop closes the port: requests read from then on are answered.
        # (A connection that had served a request would need a database
        # connection of its own, which waits for the held lock.) They are
        # opened before the form's: once the form is on a worker, the
        # service has taken them from the port's queue, which the stop's
        # close would reset.
        service = self.sample_service()
        admin = Browser(service)
        self.assertEqual(admin.login("admin", "qurbexo").status, 303)
        cookie = "; ".join("%s=%s" % item for item in admin.cookies.items())
        shapes = {
            "page load": b"Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\nAccept: text/html\r\n"
                         b"Referer: http://h/?page=projects\r\n",
            "page load over plain http": b"Accept: text/html,application/xhtml+xml,*/*;q=0.8\r\n",
            "page script": b"Sec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\nAccept: */*\r\n",
            "chart image": b"Accept: image/avif,image/webp,*/*;q=0.8\r\n",
        }
        begun = {}
        for shape in shapes:
            begun[shape] = socket.create_connection(("127.0.0.1", service.port), timeout=WAIT)
            self.addCleanup(begun[shape].close)
            begun[shape].sendall(b"GET /?page=settings HTTP/1.1\r\nHost: h\r\n")
        answers = {}

        def stop():
            service.process.send_signal(signal.SIGTERM)
            deadline = time.monotonic() + WAIT
            while True:
                self.assertLess(time.monotonic(), deadline, "the stop never closed the port")
                try:
                    socket.create_connection(("127.0.0.1", service.port), timeout=WAIT).close()
                except (ConnectionRefusedError, ConnectionResetError):  # reset: queued as the port closed
                    break
                time.sleep(0.01)
            for shape, connection in begun.items():
                connection.sendall(shapes[shape] + b"Cookie: " + cookie.encode() + b"\r\nConnection: close\r\n\r\n")
                answers[shape] = b"".join(iter(lambda: connection.recv(65536), b""))
            return service.stop()

        fields = {"act": "edit_settings", "page": "settings", "nf": "1", "cf": "XTS-load", "df": "4",
                  "datedow": "0", "costf": "12,5"}
        self.assert_error_page_of_the_stop(self.posted_at_the_stop(service, admin, fields, "cf=XTS-load", stop))
        for shape, answer in answers.items():
            with self.subTest(shape):
                head, _, body = answer.partition(b"\r\n\r\n")
                lines = head.decode("latin-1").split("\r\n")
                reply = Reply(int(lines[0].split(" ")[1]), "", [line.split(": ", 1) for line in lines[1:]], body)
                if shape.startswith("page load"):
                    self.assert_error_page_of_the_stop(reply, "/?page=projects" if "Referer" in str(shapes[shape])
                                                       else "/", after_a_save=True)
                else:
                    self.assertEqual((reply.status, reply.text), (503, STOPPING))
                    self.assertIsNotNone(reply.header("Retry-After"))

    def test_a_connection_kept_alive_is_told_of_the_stop_with_every_reply_header(self):
        service = self.start_service()
        kept = socket.create_connection(("127.0.0.1", service.port), timeout=WAIT)
        self.addCleanup(kept.close)
        kept.sendall(b"GET /datetest HTTP/1.1\r\nHost: h\r\n\r\n")
        first = kept.recv(65536)
        self.assertTrue(first.startswith(b"HTTP/1.1 200"), first)
        service.process.send_signal(signal.SIGTERM)
        farewell = b"".join(iter(lambda: kept.recv(65536), b""))
        self.assertEqual(service.stop(), 0)
        head, _, body = farewell.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        reply = Reply(int(lines[0].split(" ")[1]), "", [line.split(": ", 1) for line in lines[1:]], body)
        self.assertEqual((reply.status, reply.text), (503, STOPPING))
        for name in ("Date", "Retry-After", "X-Frame-Options", "Content-Security-Policy"):
            self.assertIsNotNone(reply.header(name), name)

    def test_a_booking_posted_without_the_page_script_at_the_stop_gets_the_error_page(self):
        service = self.sample_service()
        user = Browser(service)
        self.assertEqual(user.login("lchen", "demo").status, 303)
        activity = service.query(
            "SELECT id FROM categories WHERE field=1 AND supercat<>0 ORDER BY id LIMIT 1")[0][0]
        day = sunday_of(datetime.date.today()) + datetime.timedelta(weeks=300, days=1)
        fields = {"act": "add_spending", "page": "spendings_weekly", "date": day.isoformat(), "amount": "0.25",
                  "project": str(BACKEND), "sptype": "1", "custom1": str(activity), "custom2": "stop-form"}
        self.assert_error_page_of_the_stop(self.posted_at_the_stop(service, user, fields, "custom2=stop-form"))
        self.assertEqual(service.query("SELECT COUNT(*) FROM spendings WHERE custom2='stop-form'"), [(0,)])
