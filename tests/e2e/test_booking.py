"""Booking over HTTP: the entry actions with their refusals, the weekly page
and its asynchronous reply (rows, day totals, result text), the time sheet
actions, the calendar and the two status pages, against one service with the
sample data. Each test books in a week of its own, far from the sample
entries, so the tests do not see each other's entries."""
import concurrent.futures
import datetime
import json
import re
import sqlite3
import unittest
from urllib.parse import urlencode

from service_fixture import Browser, SharedServiceTestCase

SAMPLE_PASSWORD = "demo"
DAY_ZERO = datetime.date(1899, 12, 30)
PARAM_ERROR = "One or more action parameters are incorrect or missing."
CODE_MINUS_ONE = "An error occured, code: -1"
ACCESS_DENIED = "Access denied."
LOCKED = "Weeks with spendings that are accepted by the manager are locked."
NO_SUCH_ITEM = "The specified item does not exist."
SUPER_ADMIN = "No spendings can be booked on the super administrator."
DISABLED = "Spendings of disabled projects cannot be edited."
HOSTILE = "</script><b>x</b> \"q\" 'a' \\ & >"

# Sample data: lchen (5) is managed by jkowalski (4), who sits in the
# Management group (right 1041 on the root); asmith (6) is another member of
# the Development group, which may book on Development (11) and Internal (16).
LCHEN, JKOWALSKI, ASMITH, ADMIN = 5, 4, 6, 1
BACKEND, HARBOR = 13, 3   # Backend lies below Development; Harbor Logistics belongs to the consultants


def ymd(day):
    """The form the service writes dates in: no leading zeros."""
    return "%d-%d-%d" % (day.year, day.month, day.day)


def sunday_of(day):
    return day - datetime.timedelta(days=(day.weekday() + 1) % 7)


def parse_reply(text):
    """The asynchronous reply: escaped for a script (\\> \\' \\xNN), which is
    turned into JSON the way the page script does it."""
    def fix(match):
        escaped = match.group(1)
        if len(escaped) == 3:
            return "\\u00" + escaped[1:]
        return escaped if escaped in "><'" else match.group(0)
    return json.loads(re.sub(r"\\(x[0-9a-fA-F]{2}|[\s\S])", fix, text))


def logged_call_stacks(lines, exception_class):
    """The call stacks logged with the exceptions of that class: the lines
    that follow each one's entry."""
    stacks, current = [], None
    for _, level, text in lines:
        if level is not None:
            current = [] if text.startswith("Exception of type %s " % exception_class) else None
            if current is not None:
                stacks.append(current)
        elif current is not None:
            current.append(text.strip())
    return stacks


class BookingTest(SharedServiceTestCase):
    week_offset = 0

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        admin = Browser(cls.service)
        assert admin.login("admin", "qurbexo").status == 303
        reply = admin.post(urlencode({"act": "init", "sample": "1"}))
        assert reply.status == 303, reply.text
        cls.admin = admin
        cls.users = {}
        for name in ("lchen", "jkowalski", "asmith"):
            browser = Browser(cls.service)
            assert browser.login(name, SAMPLE_PASSWORD).status == 303
            cls.users[name] = browser
        cls.activity = cls.query("SELECT id FROM categories WHERE field=1 AND supercat<>0 ORDER BY id LIMIT 1")[0][0]
        cls.expense_type = cls.query("SELECT id FROM categories WHERE field=3 AND supercat<>0 ORDER BY id LIMIT 1")[0][0]

    @classmethod
    def query(cls, sql, *args):
        db = sqlite3.connect(cls.service.path("data", "quillbook.db"), timeout=30)
        try:
            rows = db.execute(sql, args).fetchall()
            db.commit()
            return rows
        finally:
            db.close()

    def fresh_week(self):
        """The Sunday of a week with no entries: some years ahead, one per test."""
        BookingTest.week_offset += 1
        return sunday_of(datetime.date.today()) + datetime.timedelta(weeks=200 + BookingTest.week_offset)

    def entries_of(self, user, sunday):
        first = (sunday - DAY_ZERO).days
        return self.query("SELECT id, date, amount, project, custom2 FROM spendings WHERE user=? AND date>=? AND date<? "
                          "ORDER BY id", user, first, first + 7)

    # ---- requests ----
    def async_action(self, browser, sunday, fields, user=None):
        """An entry action in the background; returns (raw reply, parsed object)."""
        params = {"async": "1", "page": "spendings_weekly", "seldate": ymd(sunday)}
        if user is not None:
            params["user"] = str(user)
        params.update(fields)
        reply = browser.post(urlencode(params))
        self.assertEqual(reply.status, 200, reply.text[:500])
        self.assertTrue(reply.text.startswith("{"), reply.text[:500])
        return reply, parse_reply(reply.text)

    def book(self, browser, day, amount="2.5", project=BACKEND, comment="work", user=None, expect=""):
        fields = {"act": "add_spending", "date": day.isoformat(), "amount": amount, "project": str(project),
                  "sptype": "1", "custom1": str(self.activity), "custom2": comment}
        _, reply = self.async_action(browser, sunday_of(day), fields, user)
        self.assertEqual(reply["actres"], expect)
        return reply

    def sheet(self, browser, monday, newstate, user=None, note=""):
        """edit_sheet as the sheet buttons post it; returns the page after the redirect."""
        fields = {"act": "edit_sheet", "newstate": str(newstate), "date": monday.isoformat(), "note": note,
                  "page": "spendings_weekly", "seldate": monday.isoformat()}
        if user is not None:
            fields["user"] = str(user)
        reply = browser.post(urlencode(fields))
        self.assertEqual(reply.status, 303, reply.text[:500])
        location = reply.header("Location")
        self.assertNotIn("newstate", location)
        self.assertIn("seldate=", location)
        if user is not None:
            self.assertIn("user=%d" % user, location)
        return browser.get(location)

    def weekly_page(self, browser, day, **params):
        query = {"page": "spendings_weekly", "seldate": day.isoformat()}
        query.update({key: str(value) for key, value in params.items()})
        return browser.get("/?" + urlencode(query))

    # ---- the asynchronous reply ----
    def test_async_reply_carries_rows_day_totals_and_no_timing(self):
        lchen = self.users["lchen"]
        sunday = self.fresh_week()
        wednesday = sunday + datetime.timedelta(days=3)
        self.book(lchen, wednesday, "2.5", comment=HOSTILE)
        raw, reply = self.async_action(lchen, sunday, {
            "act": "add_spending", "date": ymd(wednesday + datetime.timedelta(days=1)), "amount": "1,25",
            "project": str(BACKEND), "sptype": "1", "custom1": "0", "custom2": ""})
        self.assertEqual(raw.header("Content-Type"), "text/html; charset=utf-8")
        self.assertTrue(raw.text.endswith("}"), raw.text[-200:])
        self.assertNotIn("<!--", raw.text)
        self.assertNotIn("</script>", raw.text)  # the hostile text stays escaped

        self.assertEqual(reply["actres"], "")
        rows = reply["datarows"]
        self.assertEqual([row["date"] for row in rows], [ymd(wednesday), ymd(wednesday + datetime.timedelta(days=1))])
        self.assertEqual(rows[0]["customs"], [{"id": self.activity}, HOSTILE])
        self.assertEqual(rows[1]["customs"], [0, ""])
        self.assertEqual(rows[0]["prj"], {"id": BACKEND})
        self.assertEqual([row["userid"] for row in rows], [LCHEN, LCHEN])
        self.assertIn('"amount": 2.50', raw.text)
        self.assertIn('"amount": 1.25', raw.text)
        self.assertEqual(reply["datarows_cost"], [])

        daily = reply["time_daily"]
        self.assertEqual([day["date"] for day in daily], [ymd(sunday + datetime.timedelta(days=i)) for i in range(7)])
        self.assertEqual([day["amount"] for day in daily], ["0.0", "0.0", "0.0", "2.5", "1.3", "0.0", "0.0"])
        self.assertEqual([day["damount"] for day in daily], [0, 0, 0, 2.5, 1.3, 0, 0])
        self.assertEqual(reply["time_weektotal"], "3.8")
        self.assertEqual(reply["cost_weektotal"], "0.0")
        self.assertEqual(len(reply["cost_daily"]), 7)

        # Without an action: the same week, an empty result text.
        _, plain = self.async_action(lchen, sunday, {})
        self.assertEqual(plain["actres"], "")
        self.assertEqual(len(plain["datarows"]), 2)

        # Edited and deleted in the background, each answered with the new week.
        first, second = rows[0]["id"], rows[1]["id"]
        _, edited = self.async_action(lchen, sunday, {
            "act": "edit_spending", "id": str(first), "date": ymd(wednesday), "amount": "4", "project": str(BACKEND),
            "sptype": "1", "custom1": str(self.activity), "custom2": "changed"})
        self.assertEqual(edited["actres"], "")
        self.assertEqual([(row["id"], row["customs"][1]) for row in edited["datarows"]], [(first, "changed"), (second, "")])
        self.assertEqual(edited["time_weektotal"], "5.3")
        _, deleted = self.async_action(lchen, sunday, {"act": "delete_spending", "ids": str(second)})
        self.assertEqual(deleted["actres"], "")
        self.assertEqual([row["id"] for row in deleted["datarows"]], [first])
        self.assertEqual(deleted["time_daily"][4]["amount"], "0.0")

    def test_expense_with_category_and_number_field(self):
        lchen = self.users["lchen"]
        sunday = self.fresh_week()
        monday = sunday + datetime.timedelta(days=1)
        _, reply = self.async_action(lchen, sunday, {
            "act": "add_spending", "date": monday.isoformat(), "amount": "12,50", "project": str(BACKEND),
            "sptype": "2", "custom3": str(self.expense_type), "custom4": "42"})
        self.assertEqual(reply["actres"], "")
        self.assertEqual(len(reply["datarows_cost"]), 1)
        self.assertEqual(reply["datarows_cost"][0]["customs"], [{"id": self.expense_type}, 42])
        self.assertEqual(reply["cost_daily"][1]["amount"], "12.5")
        self.assertEqual(reply["datarows"], [])

    # ---- refusals ----
    def test_refusals_write_nothing_and_answer_with_their_text(self):
        lchen, asmith = self.users["lchen"], self.users["asmith"]
        sunday = self.fresh_week()
        day = sunday + datetime.timedelta(days=2)
        self.book(lchen, day, "1")
        own = self.entries_of(LCHEN, sunday)[0][0]
        self.book(asmith, day, "1")
        others = self.entries_of(ASMITH, sunday)[0][0]
        entry = {"date": day.isoformat(), "amount": "2", "project": str(BACKEND), "sptype": "1",
                 "custom1": str(self.activity), "custom2": "x"}
        cases = [
            ("impossible date", lchen, dict(entry, act="add_spending", date="2024-13-01"), CODE_MINUS_ONE),
            ("no date at all", lchen, dict(entry, act="add_spending", date="5.3.2024"), CODE_MINUS_ONE),
            ("missing amount", lchen, {k: v for k, v in dict(entry, act="add_spending").items() if k != "amount"},
             CODE_MINUS_ONE),
            ("missing category value", lchen,
             {k: v for k, v in dict(entry, act="add_spending").items() if k != "custom1"}, CODE_MINUS_ONE),
            ("edit without id", lchen, dict(entry, act="edit_spending"), CODE_MINUS_ONE),
            # Hours as h:mm or with a word are no number: not their digits joined.
            ("hours as h:mm", lchen, dict(entry, act="add_spending", amount="1:30"), CODE_MINUS_ONE),
            ("hours with a word", lchen, dict(entry, act="add_spending", amount="8,5 Std."), CODE_MINUS_ONE),
            ("changed to h:mm", lchen, dict(entry, act="edit_spending", id=str(own), amount="0:45"), CODE_MINUS_ONE),
            ("project without the booking right", lchen, dict(entry, act="add_spending", project=str(HARBOR)),
             ACCESS_DENIED),
            ("another user's entry", lchen, dict(entry, act="edit_spending", id=str(others)), ACCESS_DENIED),
            ("another user's entry deleted", lchen, {"act": "delete_spending", "ids": str(others)}, ACCESS_DENIED),
            ("unknown entry", lchen, dict(entry, act="edit_spending", id="99999999"), NO_SUCH_ITEM),
            ("unknown entry deleted", lchen, {"act": "delete_spending", "ids": "99999999"}, NO_SUCH_ITEM),
            ("the protected user", self.admin, dict(entry, act="add_spending", user=str(ADMIN)), SUPER_ADMIN),
            ("all or nothing", lchen, {"act": "delete_spending", "ids": "%d.%d" % (own, others)}, ACCESS_DENIED),
        ]
        before = self.query("SELECT COUNT(*), SUM(amount) FROM spendings")[0]
        for name, browser, fields, expected in cases:
            with self.subTest(name):
                _, reply = self.async_action(browser, sunday, fields)
                self.assertEqual(reply["actres"], expected)
                self.assertEqual(self.query("SELECT COUNT(*), SUM(amount) FROM spendings")[0], before)
        self.assertEqual([row[0] for row in self.entries_of(LCHEN, sunday)], [own])

        # Booking for a colleague: refused, and the week shown with it (his)
        # is refused too, so the reply is the error page, not the object.
        reply = lchen.post(urlencode(dict(entry, act="add_spending", user=str(ASMITH), page="spendings_weekly",
                                          seldate=day.isoformat(), **{"async": "1"})))
        self.assertFalse(reply.text.startswith("{"))
        self.assertIn(ACCESS_DENIED, reply.text)
        self.assertEqual(self.query("SELECT COUNT(*), SUM(amount) FROM spendings")[0], before)
        # The administrator may book for him, and sees his week in the reply.
        _, reply = self.async_action(self.admin, sunday, dict(entry, act="add_spending"), user=ASMITH)
        self.assertEqual(reply["actres"], "")
        self.assertEqual([row["userid"] for row in reply["datarows"]], [ASMITH, ASMITH])
        self.assertEqual(len(self.entries_of(ASMITH, sunday)), 2)

        # A form post without "async" ends in the redirect, with the message on the next page.
        reply = lchen.post(urlencode(dict(entry, act="add_spending", project=str(HARBOR), page="spendings_weekly",
                                          seldate=day.isoformat())))
        self.assertEqual(reply.status, 303)
        location = reply.header("Location")
        self.assertNotIn("amount=", location)
        page = lchen.get(location)
        self.assertIn("<div class='msgbox_ERR'>%s</div>" % ACCESS_DENIED, page.text)

        # The same for hours typed as "1:30" in a plain form: the parameter error, nothing stored.
        before = self.query("SELECT COUNT(*), SUM(amount) FROM spendings")[0]
        reply = lchen.post(urlencode(dict(entry, act="add_spending", amount="1:30", page="spendings_weekly",
                                          seldate=day.isoformat())))
        self.assertEqual(reply.status, 303)
        page = lchen.get(reply.header("Location"))
        self.assertIn("<div class='msgbox_ERR'>One or more action parameters are incorrect or missing.</div>", page.text)
        self.assertEqual(self.query("SELECT COUNT(*), SUM(amount) FROM spendings")[0], before)

    def test_malformed_bookings_at_once_are_refused_and_logged_with_their_call_stacks(self):
        """Bookings whose project is no number, sent together: each gets its
        error and none is stored, and each error is logged with its call
        stack named from the debug information (function, file and line)."""
        lchen = self.users["lchen"]
        sunday = self.fresh_week()
        fields = {"act": "add_spending", "date": (sunday + datetime.timedelta(days=1)).isoformat(), "amount": "1",
                  "project": "None", "sptype": "1", "custom1": str(self.activity)}
        log_before = self.service.read_data_file("usrlog.txt")
        count = 12
        with concurrent.futures.ThreadPoolExecutor(count) as pool:
            replies = list(pool.map(lambda _: self.async_action(lchen, sunday, fields)[1], range(count)))
        self.assertEqual([reply["actres"] for reply in replies], [CODE_MINUS_ONE] * count)
        self.assertEqual(self.entries_of(LCHEN, sunday), [])
        stacks = logged_call_stacks(self.service.log_lines_added("usrlog.txt", log_before), "EConvertError")
        self.assertEqual(len(stacks), count)
        for stack in stacks:
            self.assertTrue(any(re.search(r"SaveSpending\b.* at \S*/entry_actions\.cpp:\d+$", line) for line in stack),
                            "\n".join(stack))

    def test_disabled_project_refuses_changes(self):
        lchen = self.users["lchen"]
        sunday = self.fresh_week()
        day = sunday + datetime.timedelta(days=1)
        self.book(lchen, day, "3", project=15)  # Maintenance
        entry = self.entries_of(LCHEN, sunday)[0][0]
        self.query("UPDATE projects SET enabled=0 WHERE id=15")
        try:
            _, reply = self.async_action(lchen, sunday, {"act": "delete_spending", "ids": str(entry)})
            self.assertEqual(reply["actres"], DISABLED)
            # the week shows the entry with its project's path, as the tree no longer holds it
            self.assertEqual(reply["datarows"][0]["prj"], {"id": 15, "disp": "Development \\ Maintenance"})
        finally:
            self.query("UPDATE projects SET enabled=1 WHERE id=15")
        self.assertEqual(len(self.entries_of(LCHEN, sunday)), 1)

    # ---- time sheets ----
    def test_submit_accept_locks_the_week(self):
        lchen, boss, asmith = self.users["lchen"], self.users["jkowalski"], self.users["asmith"]
        sunday = self.fresh_week()
        monday = sunday + datetime.timedelta(days=1)
        self.book(lchen, monday, "8")
        entry = self.entries_of(LCHEN, sunday)[0][0]

        page = self.sheet(lchen, monday, 1)
        self.assertIn("timesheet submitted", page.text)
        self.assertIn("OnSheetAction(0,'%s')\">Withdraw</a>" % monday.isoformat(), page.text)
        self.assertEqual(self.query("SELECT sheetstate FROM spendings WHERE id=?", entry), [(1,)])

        # Neither the user himself nor a colleague may accept; his manager may.
        for name, browser in (("own", lchen), ("colleague", asmith)):
            with self.subTest(name):
                page = self.sheet(browser, monday, 3, user=LCHEN)
                self.assertIn(ACCESS_DENIED, page.text)
                self.assertEqual(self.query("SELECT sheetstate FROM spendings WHERE id=?", entry), [(1,)])
        page = self.sheet(boss, monday, 3, user=LCHEN)
        self.assertNotIn("msgbox_ERR", page.text)
        self.assertIn("timesheet accepted", page.text)
        self.assertIn("OnSheetAction(1,'%s')\">Reopen</a>" % monday.isoformat(), page.text)
        self.assertEqual(self.query("SELECT sheetstate FROM spendings WHERE id=?", entry), [(3,)])

        # The week is locked for every change of its entries.
        fields = {"date": monday.isoformat(), "amount": "1", "project": str(BACKEND), "sptype": "1",
                  "custom1": str(self.activity), "custom2": ""}
        for name, action in (("add", dict(fields, act="add_spending")),
                             ("edit", dict(fields, act="edit_spending", id=str(entry))),
                             ("delete", {"act": "delete_spending", "ids": str(entry)})):
            with self.subTest(name):
                _, reply = self.async_action(lchen, sunday, action)
                self.assertEqual(reply["actres"], LOCKED)
        self.assertEqual(self.entries_of(LCHEN, sunday)[0][2], 8)
        own_page = self.weekly_page(lchen, monday).text
        self.assertIn('<div class="shstate"><img src="img/enabled.png"> timesheet accepted</div><div class="shbtns"></div>',
                      own_page)

        # Reopened by the manager, the user can withdraw it and change his entries again.
        self.sheet(boss, monday, 1, user=LCHEN)
        self.sheet(lchen, monday, 0)
        self.book(lchen, monday, "1")
        self.assertEqual(len(self.entries_of(LCHEN, sunday)), 2)

    def test_declined_week_shows_the_managers_note_and_accepted_rows_are_marked_locked(self):
        lchen, boss = self.users["lchen"], self.users["jkowalski"]
        sunday = self.fresh_week()
        monday = sunday + datetime.timedelta(days=1)
        self.book(lchen, monday, "8")
        entry = self.entries_of(LCHEN, sunday)[0][0]
        self.sheet(lchen, monday, 1)
        self.sheet(boss, monday, 2, user=LCHEN, note="Split the <b>meeting</b> & travel")
        note = ('<div class="shnote"><span class="shnote-label">Note from the manager:</span> '
                'Split the &lt;b&gt;meeting&lt;/b&gt; &amp; travel</div>')
        # Where the user meets his declined week: its weekly page and his status page.
        self.assertIn(note, self.weekly_page(lchen, monday).text)
        self.assertIn(note, lchen.get("/?page=timesheet_status_personal&fromdate=%s" % sunday.isoformat()).text)
        # Submitted again, the old note is gone.
        self.sheet(lchen, monday, 1)
        self.assertNotIn("shnote", self.weekly_page(lchen, monday).text)
        self.assertNotIn("shnote", lchen.get("/?page=timesheet_status_personal&fromdate=%s" % sunday.isoformat()).text)

        # The lists name the rows of accepted weeks, which nobody can change.
        listing = {"page": "time_entry_list", "range": "1", "sd": sunday.isoformat(),
                   "ed": (sunday + datetime.timedelta(days=6)).isoformat()}
        self.assertIn("var locked_rows = [];", lchen.get("/?" + urlencode(listing)).text)
        self.sheet(boss, monday, 3, user=LCHEN)
        self.assertIn("var locked_rows = [%d];" % entry, lchen.get("/?" + urlencode(listing)).text)

    def test_comment_filter_ignores_the_case_of_every_letter(self):
        lchen = self.users["lchen"]
        sunday = self.fresh_week()
        self.book(lchen, sunday + datetime.timedelta(days=2), "1", comment="\u00dcmlaute pr\u00fcfen")
        self.book(lchen, sunday + datetime.timedelta(days=3), "2", comment="other work")
        found = self.entries_of(LCHEN, sunday)[0][0]
        week = {"page": "time_entry_list", "range": "1", "sd": sunday.isoformat(),
                "ed": (sunday + datetime.timedelta(days=6)).isoformat()}
        for text, expected in (("\u00fcmlaute", [found]), ("\u00dcMLAUTE PR\u00dcFEN", [found]), ("umlaute", [])):
            with self.subTest(text):
                page = lchen.get("/?" + urlencode(dict(week, f2=text))).text
                self.assertEqual([int(i) for i in re.findall(r"DataObj\((\d+),", page)], expected)

    def test_sheet_parameters(self):
        lchen = self.users["lchen"]
        monday = self.fresh_week() + datetime.timedelta(days=1)
        first = (monday - DAY_ZERO).days

        def post(**fields):
            fields.setdefault("page", "spendings_weekly")
            reply = lchen.post(urlencode(dict(act="edit_sheet", **fields)))
            self.assertEqual(reply.status, 303)
            location = reply.header("Location")
            return location, lchen.get(location).text

        def stored():
            return self.query("SELECT state FROM spendingsheets WHERE user=? AND date>=? AND date<?",
                              LCHEN, first - 1, first + 6)

        # Refused before anything is stored; what was not read yet stays in the address.
        for name, fields in (("state no number", {"newstate": "x", "date": monday.isoformat()}),
                             ("no date", {"newstate": "1", "date": "7.1.2030"}),
                             ("impossible date", {"newstate": "1", "date": "2030-02-30"}),
                             ("user no number", {"newstate": "1", "date": monday.isoformat(), "user": "abc"})):
            with self.subTest(name):
                location, page = post(**fields)
                self.assertIn(PARAM_ERROR, page)
                self.assertEqual(stored(), [])
        location, _ = post(newstate="x", date=monday.isoformat(), note="n")
        self.assertIn("newstate=x", location)
        self.assertIn("note=n", location)

        # Only the low eight bits count: 257 submits; any day of the week names its sheet.
        location, page = post(newstate="257", date=(monday + datetime.timedelta(days=3)).isoformat())
        self.assertNotIn("msgbox_ERR", page)
        self.assertEqual(stored(), [(1,)])
        # A state outside 0..3 is refused.
        location, page = post(newstate="7", date=monday.isoformat())
        self.assertIn("msgbox_ERR", page)
        self.assertEqual(stored(), [(1,)])

    # ---- pages ----
    def test_weekly_page_values(self):
        lchen, boss, asmith = self.users["lchen"], self.users["jkowalski"], self.users["asmith"]
        sunday = self.fresh_week()
        wednesday = sunday + datetime.timedelta(days=3)
        self.book(lchen, wednesday, "2")
        page = self.weekly_page(lchen, wednesday).text
        self.assertIn("<input type='hidden' name='seldate' value='%s'>" % ymd(wednesday), page)
        self.assertIn('var active_date = MakeDate("%s");' % ymd(wednesday), page)
        self.assertIn("var dayselix = 4;", page)
        self.assertIn("DataObjTime(", page)
        self.assertIn("var datarows_cost = new Array(", page)
        self.assertIn('DayTotal("%s","2.0",2.0)' % ymd(wednesday), page)
        self.assertIn('var time_weektotal = "2.0";', page)
        self.assertIn("var fields_time = [", page)
        self.assertIn("var fields_cost = [", page)
        self.assertIn("tree_arrs[0] = new Array(", page)
        self.assertIn("var defprj_time = ", page)
        self.assertIn("OnSheetAction(1,'%s')\">Submit</a>" % (sunday + datetime.timedelta(days=1)).isoformat(), page)
        self.assertTrue(page.rstrip().endswith("-->"))
        self.assertIn("var dayselix = -1;", self.weekly_page(lchen, wednesday, wk=1).text)
        self.assertIn("var dayselix = 4;", self.weekly_page(lchen, wednesday, wk="abc").text)

        # The manager sees the week with the manager's buttons (none before a submit).
        managed = self.weekly_page(boss, wednesday, user=LCHEN).text
        self.assertIn('var username="Li Chen";', managed)
        self.assertIn('<div class="shbtns"></div>', managed)
        self.assertIn('DayTotal("%s","2.0",2.0)' % ymd(wednesday), managed)
        # A colleague without the right gets the error page.
        refused = self.weekly_page(asmith, wednesday, user=LCHEN)
        self.assertIn(ACCESS_DENIED, refused.text)
        self.assertNotIn("DataObjTime(", refused.text)
        bad = self.weekly_page(lchen, wednesday, user="abc")
        self.assertNotIn("DataObjTime(", bad.text)

    def test_calendar_shows_day_and_week_totals(self):
        lchen, boss = self.users["lchen"], self.users["jkowalski"]
        sunday = self.fresh_week()
        tuesday, thursday = sunday + datetime.timedelta(days=2), sunday + datetime.timedelta(days=4)
        self.book(lchen, tuesday, "7.5")
        self.book(lchen, thursday, "2")
        _, reply = self.async_action(lchen, sunday, {
            "act": "add_spending", "date": thursday.isoformat(), "amount": "30", "project": str(BACKEND),
            "sptype": "2", "custom3": str(self.expense_type), "custom4": ""})
        self.assertEqual(reply["actres"], CODE_MINUS_ONE)  # a number field must hold a number
        self.async_action(lchen, sunday, {
            "act": "add_spending", "date": thursday.isoformat(), "amount": "30", "project": str(BACKEND),
            "sptype": "2", "custom3": str(self.expense_type), "custom4": "0"})
        page = lchen.get("/?" + urlencode({"page": "spendings", "seldate": sunday.isoformat()})).text
        start = sunday - datetime.timedelta(days=14)
        self.assertIn("var from_date = new Date(%d,%d,%d);" % (start.year, start.month - 1, start.day), page)
        self.assertIn("var userid = -1;", page)
        self.assertIn("<input type='hidden' name='seldate' value='%s'>" % ymd(sunday), page)

        def cell(day):
            match = re.search(r'<td class="[a-z ]+" date="%s">(.*?)</td>' % day.isoformat(), page)
            self.assertIsNotNone(match, day)
            return match.group(1)
        self.assertIn('<div class="sptot">8 h.</div>', cell(tuesday))  # 7.5 shown whole, rounded half up
        self.assertIn('<div style="width:93%" class="daysizer">', cell(tuesday))
        self.assertIn('<div class="sptot">2 h.</div>', cell(thursday))
        self.assertRegex(cell(thursday), r'<div class="sptotc">[^<]* 30</div>')
        week = re.search(r'<td class="[on] selable week" date="%s">(.*?)</td>'
                         % (sunday + datetime.timedelta(days=1)).isoformat(), page)
        self.assertIsNotNone(week)
        self.assertIn('<div class="weektot">10 h.</div>', week.group(1))
        self.assertIn("OnSheetAction(1,'%s')\">Submit</a>" % (sunday + datetime.timedelta(days=1)).isoformat(),
                      week.group(1))
        self.assertEqual(page.count('<td class="we selable"'), 10)

        # The manager chooses lchen and sees the same totals, with his own buttons.
        managed = boss.get("/?" + urlencode({"page": "spendings", "seldate": sunday.isoformat(),
                                             "user": LCHEN})).text
        self.assertIn("var userid = %d;" % LCHEN, managed)
        self.assertIn('"Li Chen"', managed)
        self.assertIn('<div class="sptot">8 h.</div>', managed)

        # A colleague who may not read his entries sees neither his hours nor
        # the state of his time sheets.
        self.sheet(lchen, sunday + datetime.timedelta(days=1), 1)
        self.assertIn("timesheet submitted", lchen.get("/?" + urlencode({"page": "spendings",
                                                                         "seldate": sunday.isoformat()})).text)
        other = self.users["asmith"].get("/?" + urlencode({"page": "spendings", "seldate": sunday.isoformat(),
                                                           "user": LCHEN})).text
        self.assertNotIn("timesheet submitted", other)
        self.assertNotIn('<div class="sptot">8 h.</div>', other)
        self.assertEqual(other.count('<div class="sptot">0 h.</div>'), 35)

    def test_status_pages(self):
        lchen, boss = self.users["lchen"], self.users["jkowalski"]
        this_week = sunday_of(datetime.date.today())
        personal = lchen.get("/?page=timesheet_status_personal").text
        self.assertIn('<table id="tstab">', personal)
        self.assertEqual(personal.count("<td class=\"data\""), 15)
        self.assertIn('<tr date="%s">' % this_week.isoformat(), personal)
        self.assertIn('userid="%d"' % LCHEN, personal)
        users = boss.get("/?page=timesheet_status_users").text
        self.assertIn('userid="%d"' % LCHEN, users)
        self.assertIn('<a href="mailto:li.chen@example.com">Li Chen</a>', users)
        self.assertNotIn('userid="%d"' % ADMIN, users)
        first = this_week - datetime.timedelta(weeks=14)
        self.assertIn("var from_date = new Date(%d,%d,%d);" % (first.year, first.month - 1, first.day), users)
        shifted = boss.get("/?page=timesheet_status_users&fromdate=%s" % this_week.isoformat()).text
        self.assertIn('<tr date="%s">' % (this_week + datetime.timedelta(weeks=14)).isoformat(), shifted)


if __name__ == "__main__":
    unittest.main()
