"""A week booked in a real browser (headless Chromium): a user books time on
two days and an expense with a category with the keyboard, edits and deletes
an entry, submits the week; his manager accepts it; the user then finds the
week locked and his change refused with what he typed kept; the calendar
shows the day and week totals. Screenshots of every booking page go to
PLANDORU_SCREENSHOTS when that names a folder."""
import datetime
import os
import signal
import sqlite3
import time
import unittest
from urllib.parse import urlencode

from service_fixture import Browser
import test_browser

try:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support import expected_conditions as EC
    from selenium.webdriver.support.ui import Select
except ImportError:  # BrowserTest.setUp reports it
    pass

STOPPING = "The service is stopping. Please try again in a moment."
LOCKED = "Weeks with spendings that are accepted by the manager are locked."


class BookingBrowserTest(test_browser.BrowserTest):
    # the first visit is tested on its own; this class only books
    test_first_visit_set_up_and_log_out = None

    def setUp(self):
        super().setUp()
        admin = Browser(self.service)
        self.assertEqual(admin.login("admin", "qurbexo").status, 303)
        self.assertEqual(admin.post(urlencode({"act": "init", "sample": "1"})).status, 303)
        self.shots = os.environ.get("PLANDORU_SCREENSHOTS", "")

    # ---- helpers ----
    def shot(self, name):
        if self.shots:
            os.makedirs(self.shots, exist_ok=True)
            self.driver.set_window_size(1400, 1100)
            self.driver.save_screenshot(os.path.join(self.shots, name + ".png"))

    def open(self, **params):
        self.driver.get(self.base + "/?" + urlencode(params))

    def login_as(self, user, password="demo"):
        self.driver.delete_all_cookies()
        self.driver.get(self.base + "/")
        self.wait_for(EC.presence_of_element_located((By.ID, "passwrd")), "the login page")
        self.log_in(user, password)
        self.wait_for_title("Spendings calendar", "the calendar after logging in as " + user)

    def open_week(self, day, **params):
        self.open(page="spendings_weekly", seldate=day.isoformat(), **params)
        self.wait_for(EC.presence_of_element_located((By.CSS_SELECTOR, "#time-form select[name=project]")),
                      "the weekly page's forms")
        self.assert_page_sound("Week of")

    def time_field(self, name):
        return self.driver.find_element(By.CSS_SELECTOR, "#time-form [name=%s]" % name)

    def cost_field(self, name):
        return self.driver.find_element(By.CSS_SELECTOR, "#cost-form [name=%s]" % name)

    def rows(self, table):
        return self.driver.find_elements(By.CSS_SELECTOR, "#%s-table tbody tr" % table)

    def wait_rows(self, table, count, what):
        self.wait_for(lambda d: len(self.rows(table)) == count and not d.find_elements(By.CSS_SELECTOR, ".is-busy"),
                      what)

    def day_tab(self, ix):
        return self.driver.find_element(By.CSS_SELECTOR, "#day-tabs [data-ix='%d']" % ix)

    def day_text(self, ix):
        """The tab's text, read in one step: the tabs are redrawn after every save."""
        return self.driver.execute_script(
            "var tab = document.querySelector(\"#day-tabs [data-ix='\" + arguments[0] + \"']\");"
            "return tab ? tab.innerText : '';", ix)

    def status_text(self, form):
        return self.driver.find_element(By.CSS_SELECTOR, "#%s-form [data-role=status]" % form).text

    def book_time(self, day_ix, hours, comment):
        self.day_tab(day_ix).click()
        Select(self.time_field("project")).select_by_value("13")  # Backend
        Select(self.time_field("custom1")).select_by_index(1)
        self.time_field("custom2").send_keys(comment)
        amount = self.time_field("amount")
        amount.send_keys(hours)
        amount.send_keys(Keys.ENTER)

    def query(self, sql, *args):
        return self.service.query(sql, *args)

    def stored_hours(self, sunday):
        first = (sunday - datetime.date(1899, 12, 30)).days
        return [row[0] for row in self.query("SELECT amount FROM spendings WHERE user=5 AND spendingtype=1 "
                                             "AND date>=? AND date<? ORDER BY date, id", first, first + 7)]

    def editor_field(self, name):
        return self.driver.find_element(By.CSS_SELECTOR, "#entry-form [name=%s]" % name)

    def list_new_entry(self, day, hours):
        """Types a new time entry into the list's editor and saves it."""
        driver = self.driver
        driver.find_element(By.ID, "new-entry").click()
        self.wait_for(lambda d: d.find_element(By.ID, "entry-editor").is_displayed(), "the editor")
        driver.execute_script("arguments[0].value = arguments[1];", self.editor_field("date"), day.isoformat())
        Select(self.editor_field("project")).select_by_value("13")
        Select(self.editor_field("custom1")).select_by_index(1)
        amount = self.editor_field("amount")
        amount.clear()
        amount.send_keys(hours)
        amount.send_keys(Keys.ENTER)

    def list_status(self):
        return self.driver.execute_script("var s = document.getElementById('e-status'); return s ? s.textContent : '';")

    # ---- hours, however typed ----
    def test_hours_typed_as_decimals_or_h_mm_are_stored_alike_on_every_page(self):
        driver = self.driver
        # the decimal comma
        self.query("DELETE FROM configs WHERE name='NumberFmt'")
        self.query("INSERT INTO configs(name, value) VALUES('NumberFmt', '1')")
        today = datetime.date.today()
        sunday = today - datetime.timedelta(days=(today.weekday() + 1) % 7) + datetime.timedelta(weeks=3)
        self.login_as("lchen")

        # The weekly page.
        self.open_week(sunday + datetime.timedelta(days=1))
        self.assertEqual(self.time_field("amount").get_attribute("placeholder"), "e.g. 1,5 or 1:30")
        # The hint is read in full: the field is wide enough for it.
        self.assertTrue(driver.execute_script(
            "var i = document.querySelector('#time-form [name=amount]'), s = getComputedStyle(i);"
            "var c = document.createElement('canvas').getContext('2d'); c.font = s.font;"
            "return c.measureText(i.placeholder).width <= i.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);"))
        for ix, typed in ((1, "0:45"), (2, "1:30"), (3, "8,5")):
            self.book_time(ix, typed, "typed " + typed)
            self.wait_rows("time", 1, "the entry typed as " + typed)
        for typed in ("1 1/2", "8,5 Std."):
            amount = self.time_field("amount")
            amount.clear()
            amount.send_keys(typed)
            amount.send_keys(Keys.ENTER)
            self.wait_for(lambda d: self.status_text("time") == "Enter the hours, for example 1,5 or 1:30.",
                          "the refusal of " + typed)
            self.assertEqual(self.time_field("amount").get_attribute("value"), typed)
        self.assertEqual(self.stored_hours(sunday), [0.75, 1.5, 8.5])
        self.shot("weekly_hours")

        # The list editor, a week later: the same rules, the same message.
        later = sunday + datetime.timedelta(weeks=1)
        self.open(page="time_entry_list", range="1", sd=later.isoformat(),
                  ed=(later + datetime.timedelta(days=6)).isoformat(), sortkey="date", sortdir="asc")
        self.wait_for_title("Time entries", "the time entry list")
        self.assert_page_sound("Time entries")
        for ix, typed in ((1, "0:45"), (2, "1:30"), (3, "8,5")):
            self.list_new_entry(later + datetime.timedelta(days=ix), typed)
            self.wait_for(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#list-table tbody tr")) == ix and
                          d.execute_script("return document.readyState") == "complete", "the list with " + typed)
            self.assert_page_sound("Time entries")
        for typed in ("1 1/2", "8,5 Std."):
            self.list_new_entry(later + datetime.timedelta(days=4), typed)
            self.wait_for(lambda d: self.list_status() == "Enter the hours, for example 1,5 or 1:30.",
                          "the editor's refusal of " + typed)
            self.assertTrue(driver.find_element(By.ID, "entry-editor").is_displayed())
            driver.find_element(By.ID, "e-cancel").click()
        self.assertEqual(self.stored_hours(later), [0.75, 1.5, 8.5])
        shown = [row.find_elements(By.TAG_NAME, "td")[-2].text
                 for row in driver.find_elements(By.CSS_SELECTOR, "#list-table tbody tr")]
        self.assertEqual(shown, ["0,75", "1,50", "8,50"])
        # The row's button cell is a table cell (its borders line up with the
        # row's), and a date never breaks.
        self.assertEqual(driver.execute_script(
            "var a = document.querySelector('#list-table tbody td.col-actions'),"
            "    d = document.querySelector('#list-table tbody td.col-date');"
            "return [getComputedStyle(a).display, getComputedStyle(d).whiteSpace];"), ["table-cell", "nowrap"])

        # Refused by the service (the week is accepted meanwhile): the entry
        # stays in the editor with the reason.
        manager = Browser(self.service)
        self.assertEqual(manager.login("jkowalski", "demo").status, 303)
        user = Browser(self.service)
        self.assertEqual(user.login("lchen", "demo").status, 303)
        monday = later + datetime.timedelta(days=1)
        self.assertEqual(user.post(urlencode({"act": "edit_sheet", "newstate": "1", "date": monday.isoformat()})).status, 303)
        self.assertEqual(manager.post(urlencode({"act": "edit_sheet", "newstate": "3", "date": monday.isoformat(),
                                                 "user": "5"})).status, 303)
        self.list_new_entry(later + datetime.timedelta(days=5), "2:15")
        self.wait_for(lambda d: self.list_status() == LOCKED, "the service's refusal in the editor")
        self.assertTrue(driver.find_element(By.ID, "entry-editor").is_displayed())
        self.assertEqual(self.editor_field("amount").get_attribute("value"), "2:15")
        self.assertEqual(self.editor_field("date").get_attribute("value"), (later + datetime.timedelta(days=5)).isoformat())
        self.shot("time_entries_refused")
        self.assertEqual(self.stored_hours(later), [0.75, 1.5, 8.5])

        # Opened again, the accepted week's rows are read-only.
        driver.refresh()
        self.wait_for_title("Time entries", "the list again")
        self.assertEqual(len(driver.find_elements(By.CSS_SELECTOR, "#list-table tbody tr")), 3)
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "#list-table [data-edit], #list-table .row-select"), [])
        self.assertEqual(len(driver.find_elements(By.CSS_SELECTOR, "#list-table tr.is-locked")), 3)
        self.shot("time_entries_locked")

    # ---- the service stops under a save ----
    def test_an_entry_saved_as_the_service_stops_is_kept_with_the_services_reason(self):
        """Another program holds the database's write lock, so the save waits
        on its worker; the stop then turns it away: the editor shows the
        service's own reason, keeps what was typed, and nothing is stored."""
        driver = self.driver
        today = datetime.date.today()
        sunday = today - datetime.timedelta(days=(today.weekday() + 1) % 7) + datetime.timedelta(weeks=5)
        monday = sunday + datetime.timedelta(days=1)
        self.login_as("lchen")
        self.open(page="time_entry_list", range="1", sd=sunday.isoformat(),
                  ed=(sunday + datetime.timedelta(days=6)).isoformat(), sortkey="date", sortdir="asc")
        self.wait_for_title("Time entries", "the time entry list")

        snapshot = self.service.read_data_file("usrlog.txt")
        holder = sqlite3.connect(self.service.path("data", "quillbook.db"), timeout=30, isolation_level=None)
        holder.execute("BEGIN IMMEDIATE")
        try:
            self.list_new_entry(monday, "2:15")
            # Logged on its worker, before it waits for the lock.
            deadline = time.monotonic() + test_browser.WAIT
            while not any("act=add_spending" in text
                          for _, _, text in self.service.log_lines_added("usrlog.txt", snapshot)):
                self.assertEqual(self.list_status(), "", "answered before the stop")
                self.assertLess(time.monotonic(), deadline, "the save never reached the service")
                time.sleep(0.05)
            self.assertEqual(self.service.stop(signal.SIGTERM), 0)
        finally:
            holder.execute("ROLLBACK")
            holder.close()

        self.wait_for(lambda d: self.list_status() != "", "the editor's message")
        self.assertEqual(self.list_status(), STOPPING)
        self.assertTrue(driver.find_element(By.ID, "entry-editor").is_displayed())
        self.assertEqual(self.editor_field("amount").get_attribute("value"), "2:15")
        self.assertEqual(self.editor_field("date").get_attribute("value"), monday.isoformat())
        self.assertEqual(self.editor_field("project").get_attribute("value"), "13")
        self.shot("time_entries_service_stopping")
        self.assertEqual(self.stored_hours(sunday), [])

    # ---- the week ----
    def test_reject_prompt_names_the_week_as_the_page_shows_it(self):
        """A sheet is keyed by its Monday, but the pages show the week from its
        Sunday: the manager's prompt names the week he sees, and the Monday is
        still what is posted and stored."""
        driver = self.driver
        today = datetime.date.today()
        sunday = today - datetime.timedelta(days=(today.weekday() + 1) % 7) + datetime.timedelta(weeks=2)
        monday = sunday + datetime.timedelta(days=1)
        user = Browser(self.service)
        self.assertEqual(user.login("lchen", "demo").status, 303)
        self.assertEqual(user.post(urlencode({"act": "edit_sheet", "newstate": "1", "date": monday.isoformat()})).status,
                         303)
        self.login_as("jkowalski")
        week = driver.execute_script(
            "return FormatDateConfigured(MakeDate(arguments[0])) + ' \u2013 ' + FormatDateConfigured(MakeDate(arguments[1]));",
            sunday.isoformat(), (sunday + datetime.timedelta(days=6)).isoformat())
        expected = "Reject the time sheet of the week of %s.\nNote for the user (optional):" % week

        def prompted(link):
            link.click()
            prompt = driver.switch_to.alert
            text = prompt.text
            prompt.dismiss()
            return text

        self.open_week(monday, user=5, wk=1)
        self.assertTrue(driver.find_element(By.ID, "week-title").text.startswith("Week of " + week), week)
        self.assertEqual(prompted(driver.find_element(By.LINK_TEXT, "Reject")), expected)

        self.open(page="spendings", seldate=monday.isoformat(), user=5)
        self.wait_for_title("Spendings calendar", "the user's calendar")
        row = driver.find_element(By.CSS_SELECTOR, "td.week[date='%s']" % monday.isoformat()).find_element(By.XPATH, "..")
        self.assertEqual(row.find_element(By.CSS_SELECTOR, "td").get_attribute("date"), sunday.isoformat())
        reject = row.find_element(By.LINK_TEXT, "Reject")
        self.assertEqual(prompted(reject), expected)
        reject.click()
        driver.switch_to.alert.accept()
        self.wait_for(EC.text_to_be_present_in_element((By.CSS_SELECTOR, "td.week[date='%s'] .shstate" % monday.isoformat()),
                                                       "timesheet declined"), "the declined week")
        key = (monday - datetime.date(1899, 12, 30)).days
        self.assertEqual(self.query("SELECT date, state FROM spendingsheets WHERE user=5 AND date>=? AND date<?",
                                    key - 1, key + 6), [(key, 2)])
        self.shot("calendar_declined")

    def test_book_submit_accept_lock_and_calendar(self):
        driver = self.driver
        today = datetime.date.today()
        sunday = today - datetime.timedelta(days=(today.weekday() + 1) % 7) + datetime.timedelta(weeks=1)
        monday = sunday + datetime.timedelta(days=1)

        self.login_as("lchen")
        self.open_week(monday)
        driver.execute_script("window.notReloaded = true;")
        self.assertEqual(self.day_tab(1).get_attribute("aria-selected"), "true")

        # Time on Monday and Tuesday, typed and saved with Enter.
        # Text that must come back as typed through the reply's escapes.
        comment = "Design \"review\" </script><b>x</b> \\ 'Ä' >"
        self.book_time(1, "1:30", comment)
        self.wait_rows("time", 1, "Monday's entry")
        self.assertIn(comment, self.rows("time")[0].text)
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "#time-table b"), [])
        self.assertEqual(self.status_text("time"), "")
        self.assertEqual(self.time_field("amount").get_attribute("value"), "")
        self.assertIn("1.5", self.day_text(1))
        self.book_time(2, "6", "Implementation")
        self.wait_rows("time", 1, "Tuesday's entry")
        self.assertIn("6.0", self.day_text(2))

        # An expense with its category on Tuesday.
        Select(self.cost_field("project")).select_by_value("13")
        Select(self.cost_field("custom3")).select_by_index(1)
        category = Select(self.cost_field("custom3")).first_selected_option.text.strip()
        self.cost_field("amount").send_keys("12,50")
        self.cost_field("amount").send_keys(Keys.ENTER)
        self.wait_rows("cost", 1, "the expense")
        self.assertIn(category, self.rows("cost")[0].text)
        self.assertIn("12.5", self.day_text(2))

        # Whole week: both time entries; an entry that cannot be booked keeps
        # what was typed, and Esc clears it.
        self.day_tab(-1).click()
        self.wait_rows("time", 2, "the week's time entries")
        self.assertIn("7.5 h", self.day_text(-1))
        self.time_field("custom2").send_keys("kept")
        self.time_field("amount").send_keys("-3")
        self.time_field("amount").send_keys(Keys.ENTER)
        self.wait_for(lambda d: self.status_text("time").startswith("Enter the hours"), "the refused amount")
        self.assertEqual(self.time_field("amount").get_attribute("value"), "-3")
        self.assertEqual(self.time_field("custom2").get_attribute("value"), "kept")
        self.assertEqual(len(self.rows("time")), 2)
        self.time_field("amount").send_keys(Keys.ESCAPE)
        self.assertEqual(self.time_field("amount").get_attribute("value"), "")
        self.shot("weekly_week")

        # Edit Tuesday's entry to 5 hours; delete Monday's.
        self.rows("time")[1].find_element(By.CSS_SELECTOR, "[data-role=edit]").click()
        amount = self.time_field("amount")
        self.assertEqual(amount, driver.switch_to.active_element)
        amount.send_keys("5")  # the old value is selected and replaced
        amount.send_keys(Keys.ENTER)
        self.wait_for(lambda d: "5.0 h" in self.day_text(2), "the edited total")
        self.assertIn("6.5 h", self.day_text(-1))
        self.rows("time")[0].find_element(By.CSS_SELECTOR, "[data-role=delete]").click()
        driver.switch_to.alert.accept()
        self.wait_rows("time", 1, "the week after the delete")
        self.assertIn("5.0 h", self.day_text(-1))
        self.assertTrue(driver.execute_script("return window.notReloaded === true;"))
        self.assert_page_sound("Week of")

        # Submit the week.
        driver.find_element(By.LINK_TEXT, "Submit").click()
        self.wait_for(EC.text_to_be_present_in_element((By.CSS_SELECTOR, ".sheet-box .shstate"), "timesheet submitted"),
                      "the submitted week")
        self.shot("weekly_submitted")

        # The manager rejects it from the user's week, with a note for him.
        self.login_as("jkowalski")
        self.open_week(monday, user=5, wk=1)
        self.assertIn("Li Chen", driver.find_element(By.ID, "week-title").text)
        self.assertEqual(len(self.rows("time")), 1)
        driver.find_element(By.LINK_TEXT, "Reject").click()
        prompt = driver.switch_to.alert
        self.assertIn("Note for the user", prompt.text)
        note = "Book the <review> on Monday"
        prompt.send_keys(note)
        prompt.accept()
        self.wait_for(EC.text_to_be_present_in_element((By.CSS_SELECTOR, ".sheet-box .shstate"), "timesheet declined"),
                      "the declined week")
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, ".msgbox_ERR"), [])

        # The user reads the note on the week and on his status page, and submits again.
        self.login_as("lchen")
        self.open_week(monday, wk=1)
        self.assertEqual(driver.find_element(By.CSS_SELECTOR, ".sheet-box .shnote").text, "Note from the manager: " + note)
        self.shot("weekly_declined")
        self.open(page="timesheet_status_personal", fromdate=monday.isoformat())
        self.wait_for_title("My time sheets", "the personal status page")
        self.assert_page_sound("My time sheets")
        self.assertEqual(driver.find_element(By.CSS_SELECTOR, "#tstab .shnote").text, "Note from the manager: " + note)
        self.shot("timesheet_status_declined")
        self.open_week(monday, wk=1)
        driver.find_element(By.LINK_TEXT, "Submit again").click()
        self.wait_for(EC.text_to_be_present_in_element((By.CSS_SELECTOR, ".sheet-box .shstate"), "timesheet submitted"),
                      "the week submitted again")
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, ".sheet-box .shnote"), [])

        # The manager accepts it while the user still has the week open:
        # his change is refused and what he typed is kept.
        manager = Browser(self.service)
        self.assertEqual(manager.login("jkowalski", "demo").status, 303)
        self.assertEqual(manager.post(urlencode({"act": "edit_sheet", "newstate": "3", "date": monday.isoformat(),
                                                 "user": "5"})).status, 303)
        self.rows("time")[0].find_element(By.CSS_SELECTOR, "[data-role=edit]").click()
        self.time_field("amount").send_keys("9")
        self.time_field("amount").send_keys(Keys.ENTER)
        self.wait_for(lambda d: self.status_text("time") == LOCKED, "the refusal in the locked week")
        self.assertEqual(self.time_field("amount").get_attribute("value"), "9")
        self.assertIn("5.0 h", self.day_text(-1))

        # Opened again, the accepted week is read-only: no forms, no Edit or Delete.
        self.open_week(monday, wk=1)
        self.assertTrue(driver.find_element(By.ID, "week-locked").is_displayed())
        self.assertFalse(driver.find_element(By.ID, "time-form").is_displayed())
        self.assertFalse(driver.find_element(By.ID, "cost-form").is_displayed())
        self.assertEqual(len(self.rows("time")), 1)
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "[data-role=edit], [data-role=delete]"), [])
        self.shot("weekly_locked")

        # The calendar shows the day and week totals of what was booked.
        self.open(page="spendings", seldate=monday.isoformat())
        self.wait_for_title("Spendings calendar", "the calendar")
        self.assert_page_sound("Spendings calendar")
        tuesday_cell = driver.find_element(By.CSS_SELECTOR, "td[date='%s']" % (monday + datetime.timedelta(days=1)).isoformat())
        self.assertIn("5 h.", tuesday_cell.text)
        self.assertRegex(tuesday_cell.text, r"\b13\b")  # 12.50 shown as a whole amount
        week_cell = driver.find_element(By.CSS_SELECTOR, "td.week[date='%s']" % monday.isoformat())
        self.assertIn("5 h.", week_cell.text)
        self.assertIn("timesheet accepted", week_cell.text)
        self.shot("calendar")

        # A day of the calendar opens that day's week.
        tuesday_cell.click()
        self.wait_for(EC.presence_of_element_located((By.CSS_SELECTOR, "#day-tabs [data-ix='2'][aria-selected=true]")),
                      "the day opened from the calendar")

        for page, title in (("timesheet_status_personal", "My time sheets"),):
            self.open(page=page)
            self.wait_for_title(title, page)
            self.assert_page_sound(title)
            self.shot(page)
        self.login_as("jkowalski")
        self.open(page="timesheet_status_users")
        self.wait_for_title("Time sheets of users", "the users' time sheets")
        self.assert_page_sound("Time sheets of users")
        self.shot("timesheet_status_users")


if __name__ == "__main__":
    unittest.main()
