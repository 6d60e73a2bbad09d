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
