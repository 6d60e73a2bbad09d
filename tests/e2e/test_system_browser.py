"""The administration pages in a real browser (headless Chromium): the
administrator adds a list field with a category on the field pages, and a
user then books an entry with that category on the weekly page."""
import datetime
import sqlite3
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


class SystemBrowserTest(test_browser.BrowserTest):
    # the first visit is tested on its own
    test_first_visit_set_up_and_log_out = None

    def setUp(self):
        super().setUp()
        admin = Browser(self.service)
        self.assertEqual(admin.login("admin", "qurbexo").status, 303)
        self.assertEqual(admin.post(urlencode({"act": "init", "sample": "1"})).status, 303)

    def query(self, sql, *args):
        db = sqlite3.connect(self.service.path("data", "quillbook.db"), timeout=30)
        try:
            return db.execute(sql, args).fetchall()
        finally:
            db.close()

    def login_as(self, user, password, title):
        self.driver.delete_all_cookies()
        self.driver.get(self.base + "/")
        self.wait_for(EC.presence_of_element_located((By.ID, "passwrd")), "the login page")
        self.log_in(user, password)
        self.wait_for_title(title, "the first page of " + user)

    def test_a_new_list_field_and_its_category_are_used_for_booking(self):
        driver = self.driver
        self.login_as("admin", "qurbexo", "Spendings calendar")
        driver.get(self.base + "/?page=fields")
        self.assert_page_sound("Custom fields")
        driver.find_element(By.ID, "new-field").click()
        driver.find_element(By.ID, "f-name").send_keys("Meeting room")
        Select(driver.find_element(By.ID, "f-datatype")).select_by_value("2")
        Select(driver.find_element(By.ID, "f-spendingtype")).select_by_value("1")
        driver.find_element(By.ID, "f-name").send_keys(Keys.ENTER)
        self.wait_for(EC.text_to_be_present_in_element((By.ID, "field-rows"), "Meeting room"), "the new field")
        (field,), = self.query("SELECT id FROM logfields WHERE name='Meeting room'")

        row = [r for r in driver.find_elements(By.CSS_SELECTOR, "#field-rows tr") if "Meeting room" in r.text][0]
        row.find_element(By.LINK_TEXT, "Categories").click()
        self.wait_for_title("Categories", "the categories page")
        self.assertEqual(driver.find_element(By.ID, "field-name").text, "Meeting room")
        driver.find_element(By.ID, "new-cat").click()
        driver.find_element(By.ID, "c-name").send_keys("Blue room")
        driver.find_element(By.ID, "c-name").send_keys(Keys.ENTER)
        self.wait_for(EC.text_to_be_present_in_element((By.ID, "cat-rows"), "Blue room"), "the new category")
        self.assert_page_sound("Categories")
        (category,), = self.query("SELECT id FROM categories WHERE name='Blue room'")

        # A user books on the weekly page with the new choice.
        self.login_as("lchen", "demo", "Spendings calendar")
        monday = datetime.date.today() - datetime.timedelta(days=datetime.date.today().weekday()) \
            + datetime.timedelta(weeks=3)
        driver.get(self.base + "/?" + urlencode({"page": "spendings_weekly", "seldate": monday.isoformat()}))
        room = self.wait_for(EC.presence_of_element_located((By.CSS_SELECTOR, "#time-form [name=custom%d]" % field)),
                             "the new field on the weekly page")
        Select(driver.find_element(By.CSS_SELECTOR, "#time-form select[name=project]")).select_by_value("13")
        Select(driver.find_element(By.CSS_SELECTOR, "#time-form [name=custom1]")).select_by_index(1)
        Select(room).select_by_value(str(category))
        amount = driver.find_element(By.CSS_SELECTOR, "#time-form [name=amount]")
        amount.send_keys("1.5")
        amount.send_keys(Keys.ENTER)
        self.wait_for(lambda d: self.query("SELECT COUNT(*) FROM spendings WHERE custom%d=?" % field, category)[0][0] == 1,
                      "the entry with the new category")
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, ".msgbox_ERR"), [])

    def test_field_rows_run_straight_through_the_action_cell(self):
        """Every cell of a row of the fields table, the one with the buttons too,
        has the row's top and bottom, so the row borders are one line."""
        driver = self.driver
        self.login_as("admin", "qurbexo", "Spendings calendar")
        driver.get(self.base + "/?page=fields")
        self.assert_page_sound("Custom fields")
        rows = driver.execute_script(
            "return Array.prototype.map.call(document.querySelectorAll('#field-table tr'), function (row) {"
            "  return Array.prototype.map.call(row.cells, function (cell) {"
            "    var box = cell.getBoundingClientRect();"
            "    return [cell.textContent, box.top, box.bottom];"
            "  });"
            "});")
        self.assertGreaterEqual(len(rows), 3, "the header and the sample's fields")
        for cells in rows:
            self.assertEqual(len(cells), 6)
            _, top, bottom = cells[0]
            for text, cell_top, cell_bottom in cells[1:]:
                self.assertEqual((cell_top, cell_bottom), (top, bottom), "%r in the row of %r" % (text, cells[0][0]))
        self.shot("fields")

    def test_the_reminder_delay_says_what_it_does(self):
        """The delay is taken from the day of the check before the week is
        chosen, so 1 on a Tuesday reminds of the week in progress: the field
        must not promise days after the week's end."""
        driver = self.driver
        self.login_as("admin", "qurbexo", "Spendings calendar")
        self.open("page=settings", "Settings")
        delay = driver.find_element(By.ID, "s-delay")
        self.assertEqual(delay.get_attribute("value"), "8")
        self.assertEqual(delay.accessible_name, "Days to look back")
        hint = driver.find_element(By.ID, delay.get_attribute("aria-describedby"))
        self.assertTrue(hint.is_displayed())
        self.assertNotIn("after the week's end", hint.text)
        self.assertIn("With 8, a week's reminders begin on the Tuesday after it ends", hint.text)
        self.assertIn("with 0, the week in progress is reminded", hint.text)
        self.shot("settings")

    def test_test_email_address_and_the_fixed_system_grant(self):
        driver = self.driver
        self.login_as("admin", "qurbexo", "Spendings calendar")
        self.open("page=emailqueue", "E-mail queue")
        addr = driver.find_element(By.ID, "t-addr")
        addr.clear()
        addr.send_keys("anna.smith+test@example.com")
        addr.send_keys(Keys.ENTER)
        self.wait_for(EC.text_to_be_present_in_element((By.ID, "email-rows"), "anna.smith+test@example.com"),
                      "the queued test e-mail")
        self.assert_page_sound("E-mail queue")
        # The address is offered again as it was typed, not as it travelled.
        self.assertEqual(driver.find_element(By.ID, "t-addr").get_attribute("value"), "anna.smith+test@example.com")
        # A date and time stays on one line, however narrow the column.
        self.assertEqual(driver.execute_script(
            "var c = document.querySelector('#email-rows td.col-date'); return getComputedStyle(c).whiteSpace;"), "nowrap")
        self.shot("emailqueue")

        # The grant that came with the installation offers no change.
        self.open("page=systempm", "System rights")
        rows = driver.find_elements(By.CSS_SELECTOR, "#grant-rows tr")
        fixed = [r for r in rows if "fixed" in r.text]
        self.assertEqual(len(fixed), 1)
        self.assertIn("Administrator", fixed[0].text)
        self.assertEqual(fixed[0].find_elements(By.CSS_SELECTOR, "button, input"), [])
        others = [r for r in rows if r not in fixed]
        self.assertTrue(others)
        self.assertTrue(all(r.find_elements(By.CSS_SELECTOR, "button[data-edit]") for r in others))
        self.shot("systempm")


if __name__ == "__main__":
    unittest.main()
