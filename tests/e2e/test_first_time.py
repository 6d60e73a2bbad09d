"""The first-time set-up over HTTP: the default administrator finishes it
with or without the sample data; nobody else can, it never runs twice, and a
missing sample data file still ends it with the error shown."""
import datetime
import os
import sqlite3
import unittest
from urllib.parse import urlencode

from service_fixture import Browser, ServiceTestCase

FIRST_TIME_MARK = "First-time set-up"
SAMPLE_PASSWORD = "demo"
DAY_ZERO = datetime.date(1899, 12, 30)


class FirstTimeTest(ServiceTestCase):
    def setUp(self):
        self.service = self.start_service()

    def query(self, sql):
        """Rows read from the service's database while it runs."""
        db = sqlite3.connect("file:%s?mode=ro" % self.service.path("data", "quillbook.db"), uri=True, timeout=30)
        try:
            return db.execute(sql).fetchall()
        finally:
            db.close()

    def count(self, table):
        return self.query("SELECT COUNT(*) FROM " + table)[0][0]

    def init_done(self):
        return [row[0] for row in self.query("SELECT value FROM configs WHERE name='InitDone'")]

    def admin(self):
        browser = Browser(self.service)
        self.assertEqual(browser.login("admin", "qurbexo").status, 303)
        self.assertIn(FIRST_TIME_MARK, browser.get("/").text)
        return browser

    def post_init(self, browser, **fields):
        """Posts "init" and follows the redirect; returns (redirect, page)."""
        reply = browser.post(urlencode(dict(act="init", **fields)))
        self.assertEqual(reply.status, 303, reply.text)
        location = reply.header("Location")
        self.assertTrue(location.startswith("/"), location)
        return location, browser.get(location)

    def test_with_sample_data(self):
        browser = self.admin()
        users_before = self.count("users")
        # No "sample" posted: the sample data are loaded.
        location, page = self.post_init(browser, page="project_list")
        self.assertEqual(location, "/?page=project_list")
        self.assertNotIn(FIRST_TIME_MARK, page.text)
        self.assertIn("<h1>Project list</h1>", page.text)
        self.assertNotIn("msgbox_ERR", page.text)
        self.assertEqual(self.init_done(), ["1"])
        self.assertEqual(self.count("users"), users_before + 10)
        self.assertGreaterEqual(self.count("spendings"), 300)

        # The entries lie in the weeks up to this one; the totals match them.
        today = (datetime.date.today() - DAY_ZERO).days
        newest, oldest = self.query("SELECT MAX(date), MIN(date) FROM spendings")[0]
        self.assertLessEqual(newest, today)
        self.assertGreater(newest, today - 7)
        self.assertGreater(oldest, today - 70)
        stored, summed = self.query("SELECT timespent, (SELECT SUM(amount) FROM spendings WHERE spendingtype=1) "
                                    "FROM projects WHERE super=0")[0]
        self.assertAlmostEqual(stored, summed, places=6)
        self.assertEqual(self.query("SELECT COUNT(*) FROM spendings s WHERE sheetstate <> COALESCE((SELECT state "
                                    "FROM spendingsheets h WHERE h.user=s.user AND h.date="
                                    "CAST(s.date AS INTEGER) - ((CAST(s.date AS INTEGER) + 6) % 7) + 1), 0)")[0][0],
                         0)

        # A sample user logs in with the documented password and books on
        # his projects.
        colleague = Browser(self.service)
        self.assertEqual(colleague.login("lchen", SAMPLE_PASSWORD).status, 303)
        self.assertNotIn(FIRST_TIME_MARK, colleague.get("/").text)

        # Posted again (a second click, another connection): nothing more.
        entries = self.count("spendings")
        location, page = self.post_init(browser, sample="1")
        self.assertEqual(self.count("spendings"), entries)
        self.assertEqual(self.count("users"), users_before + 10)
        self.assertNotIn("msgbox_ERR", page.text)
        self.assertEqual(self.init_done(), ["1"])

    def test_without_sample_data(self):
        browser = self.admin()
        location, page = self.post_init(browser, sample="0", keep="x")
        self.assertEqual(location, "/?keep=x")
        self.assertNotIn(FIRST_TIME_MARK, page.text)
        self.assertNotIn("msgbox_", page.text)
        self.assertEqual(self.init_done(), ["1"])
        self.assertEqual(self.count("users"), 2)
        self.assertEqual(self.count("spendings"), 0)
        self.assertEqual(self.count("projects"), 1)

    def test_only_the_super_administrator_finishes_it(self):
        user = Browser(self.service)
        self.assertEqual(user.login("user1", "lodvyk").status, 303)
        location, page = self.post_init(user, sample="1")
        # "sample" is not consumed: the action did not run.
        self.assertEqual(location, "/?sample=1")
        self.assertNotIn("msgbox_", page.text)
        self.assertEqual(self.init_done(), [])
        self.assertEqual(self.count("users"), 2)
        self.admin()  # still shown the first-time page

    def test_missing_sample_file_still_ends_the_first_time_state(self):
        os.remove(self.service.path("stdata", "sampledata.sql"))
        browser = self.admin()
        location, page = self.post_init(browser)
        self.assertIn("<div class='msgbox_ERR'>An error occured, code: 306</div>", page.text)
        self.assertNotIn(FIRST_TIME_MARK, page.text)
        self.assertEqual(self.init_done(), ["1"])
        self.assertEqual(self.count("users"), 2)


if __name__ == "__main__":
    unittest.main()
