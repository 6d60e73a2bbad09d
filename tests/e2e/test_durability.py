"""A service killed with SIGKILL in the middle of a burst of bookings over
HTTP: after its restart the database is sound, the project totals agree with
the entries, and every booking that was answered as saved is there."""
import datetime
import signal
import sqlite3
import threading
import time
from urllib.parse import urlencode

from service_fixture import Browser, ServiceTestCase
from test_booking import BACKEND, parse_reply, sunday_of, ymd

CLIENTS = 4
ANSWERED_BEFORE_KILL = 60


class KillDuringBookingsTest(ServiceTestCase):
    def query(self, service, sql):
        db = sqlite3.connect(service.path("data", "quillbook.db"), timeout=30)
        try:
            return db.execute(sql).fetchall()
        finally:
            db.close()

    def test_no_answered_booking_is_lost(self):
        service = self.start_service()
        admin = Browser(service)
        self.assertEqual(admin.login("admin", "qurbexo").status, 303)
        self.assertEqual(admin.post(urlencode({"act": "init", "sample": "1"})).status, 303)
        activity = self.query(service, "SELECT id FROM categories WHERE field=1 AND supercat<>0 ORDER BY id LIMIT 1")[0][0]
        day = sunday_of(datetime.date.today()) + datetime.timedelta(weeks=300, days=1)
        browsers = []
        for _ in range(CLIENTS):
            browser = Browser(service)
            self.assertEqual(browser.login("lchen", "demo").status, 303)
            browsers.append(browser)

        answered = []
        lock = threading.Lock()

        def book(number, browser):
            for i in range(100000):
                comment = "burst-%d-%d" % (number, i)
                fields = {"async": "1", "page": "spendings_weekly", "seldate": ymd(sunday_of(day)),
                          "act": "add_spending", "date": day.isoformat(), "amount": "0.25",
                          "project": str(BACKEND), "sptype": "1", "custom1": str(activity), "custom2": comment}
                try:
                    reply = browser.post(urlencode(fields))
                except Exception:
                    return  # the service is gone
                if reply.status == 200 and parse_reply(reply.text)["actres"] == "":
                    with lock:
                        answered.append(comment)

        threads = [threading.Thread(target=book, args=(n, b)) for n, b in enumerate(browsers)]
        for thread in threads:
            thread.start()
        deadline = time.monotonic() + 120
        while len(answered) < ANSWERED_BEFORE_KILL and time.monotonic() < deadline:
            time.sleep(0.01)
        service.process.send_signal(signal.SIGKILL)
        for thread in threads:
            thread.join()
        self.assertEqual(service.stop(), -signal.SIGKILL)
        self.assertGreaterEqual(len(answered), ANSWERED_BEFORE_KILL)

        service.start()
        self.assertEqual(self.query(service, "PRAGMA integrity_check"), [("ok",)])
        stored = {row[0] for row in self.query(service, "SELECT custom2 FROM spendings WHERE custom2 LIKE 'burst-%'")}
        missing = [comment for comment in answered if comment not in stored]
        self.assertEqual(missing, [])
        # Every project's totals are the sums of its subtree's entries.
        parent = dict(self.query(service, "SELECT id, super FROM projects"))
        sums = {}
        for project, spendingtype, amount in self.query(
                service, "SELECT project, spendingtype, SUM(amount) FROM spendings GROUP BY project, spendingtype"):
            node = project
            while node in parent:
                key = (node, spendingtype)
                sums[key] = sums.get(key, 0) + amount
                node = parent[node]
        for project, time_total, expenses in self.query(service, "SELECT id, timespent, expenses FROM projects"):
            self.assertAlmostEqual(time_total, sums.get((project, 1), 0), places=6, msg=project)
            self.assertAlmostEqual(expenses, sums.get((project, 2), 0), places=6, msg=project)
        service.stop()


class StopDuringLockWaitTest(ServiceTestCase):
    """Another program holds the database's write lock for longer than the
    stop waits while bookings wait for it: the stop interrupts them, each is
    answered 503 "The service is stopping", none is stored, and the process
    ends cleanly (exit code 0, no sanitizer report)."""

    def test_bookings_waiting_for_a_lock_are_turned_away_at_the_stop(self):
        service = self.start_service()
        admin = Browser(service)
        self.assertEqual(admin.login("admin", "qurbexo").status, 303)
        self.assertEqual(admin.post(urlencode({"act": "init", "sample": "1"})).status, 303)
        activity = service.query(
            "SELECT id FROM categories WHERE field=1 AND supercat<>0 ORDER BY id LIMIT 1")[0][0]
        day = sunday_of(datetime.date.today()) + datetime.timedelta(weeks=300, days=1)
        browsers = [Browser(service) for _ in range(3)]
        for browser in browsers:
            self.assertEqual(browser.login("lchen", "demo").status, 303)

        holder = sqlite3.connect(service.path("data", "quillbook.db"), timeout=30, isolation_level=None)
        holder.execute("BEGIN IMMEDIATE")
        replies = [None] * len(browsers)

        def book(number):
            fields = {"async": "1", "page": "spendings_weekly", "seldate": ymd(sunday_of(day)),
                      "act": "add_spending", "date": day.isoformat(), "amount": "0.25",
                      "project": str(BACKEND), "sptype": "1", "custom1": str(activity),
                      "custom2": "stop-%d" % number}
            try:
                replies[number] = browsers[number].post(urlencode(fields))
            except Exception as e:  # closed without a status line
                replies[number] = e

        threads = [threading.Thread(target=book, args=(n,)) for n in range(len(browsers))]
        for thread in threads:
            thread.start()
        # Most likely on their workers by now, waiting for the lock; a
        # booking read later is turned away all the same.
        time.sleep(0.5)
        try:
            self.assertEqual(service.stop(), 0, service.output())
        finally:
            for thread in threads:
                thread.join()
            holder.execute("ROLLBACK")
            holder.close()
        for reply in replies:
            self.assertEqual(getattr(reply, "status", reply), 503)
            self.assertIn("The service is stopping", reply.text)
            self.assertIsNotNone(reply.header("Retry-After"))
        self.assertEqual(service.query("PRAGMA integrity_check"), [("ok",)])
        self.assertEqual(service.query("SELECT COUNT(*) FROM spendings WHERE custom2 LIKE 'stop-%'"),
                         [(0,)])
