"""The entry lists in a real browser (headless Chromium) on the sample data:
the administrator filters the time entries of all users by project, sorts
them, pages through them, downloads the list as Excel and CSV (both files
hold exactly the filtered rows), edits and deletes an expense, and opens the
reports page and a project report. Every download button shows a refused
download's message on its page and saves nothing, and a login from a
download's address lands on its page. Screenshots of every page go to
PLANDORU_SCREENSHOTS when that names a folder."""
import csv
import datetime
import fnmatch
import io
import os
import time
import unittest
from urllib.parse import urlencode

import xlrd

from service_fixture import Browser
import test_browser

try:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as EC
    from selenium.webdriver.support.ui import Select
except ImportError:  # BrowserTest.setUp reports it
    pass


class ListsBrowserTest(test_browser.BrowserTest):
    test_first_visit_set_up_and_log_out = None

    def setUp(self):
        super().setUp()
        admin = Browser(self.service)
        self.assertEqual(admin.login("admin", "qurbexo").status, 303)
        self.assertEqual(admin.post(urlencode({"act": "init", "sample": "1"})).status, 303)
        self.admin = admin
        self.shots = os.environ.get("PLANDORU_SCREENSHOTS", "")
        self.downloads = self.temp_folder("plandoru-downloads-")
        self.driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": self.downloads})

    def shot(self, name):
        if self.shots:
            os.makedirs(self.shots, exist_ok=True)
            self.driver.set_window_size(1400, 1000)
            self.driver.save_screenshot(os.path.join(self.shots, name + ".png"))

    def log_in_admin(self):
        self.driver.get(self.base + "/")
        self.wait_for(EC.presence_of_element_located((By.ID, "passwrd")), "the login page")
        self.log_in("admin", "qurbexo")
        self.wait_for(lambda d: not d.title.startswith("Log in") and d.execute_script("return document.readyState") == "complete",
                      "the login")

    def open_list(self, page, title):
        self.driver.get(self.base + "/?page=" + page)
        self.wait_for_title(title, "the list page " + page)
        self.assert_page_sound(title)

    def wait_url(self, *parts, what):
        self.wait_for(lambda d: all(p in d.current_url for p in parts) and
                      d.execute_script("return document.readyState") == "complete", what)

    # Read through a script: the page may be reloading while a wait polls.
    def first_row_text(self):
        return self.driver.execute_script(
            "var r = document.querySelector('#list-table tbody tr'); return r ? r.textContent : '';")

    def first_row_id(self):
        return self.driver.execute_script(
            "var r = document.querySelector('#list-table tbody tr'); return r ? r.getAttribute('data-id') : '';")

    def rows(self):
        return self.driver.find_elements(By.CSS_SELECTOR, "#list-table tbody tr")

    def downloaded(self, name):
        """The file saved under the name (a shell pattern for a name with the time in it)."""
        deadline = time.time() + test_browser.WAIT
        while time.time() < deadline:
            for saved in fnmatch.filter(os.listdir(self.downloads), name):
                path = os.path.join(self.downloads, saved)
                if os.path.exists(path + ".crdownload"):
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                if data:
                    os.remove(path)
                    return data
            time.sleep(0.1)
        self.fail("%s was not downloaded; folder holds %s" % (name, os.listdir(self.downloads)))

    def test_filter_sort_page_and_download(self):
        driver = self.driver
        self.log_in_admin()
        self.open_list("time_entry_list", "Time entries")
        self.shot("time_entries")
        self.assertEqual(len(self.rows()), 15)

        # All users' entries on "Product 2.0" and its sub-projects.
        Select(driver.find_element(By.ID, "f-prj")).select_by_value("12")
        box = driver.find_element(By.ID, "f-au")
        if not box.is_selected():
            box.click()
        driver.find_element(By.CSS_SELECTOR, "#list-filter button[type=submit]").click()
        self.wait_url("prj=12", what="the filtered list")
        self.assert_page_sound("Time entries")
        projects = {row.find_elements(By.TAG_NAME, "td")[2].text for row in self.rows()}
        self.assertTrue(projects, "no rows after filtering")
        self.assertTrue(all(p.startswith("Development \\ Product 2.0") for p in projects), projects)
        head = [th.text for th in driver.find_elements(By.CSS_SELECTOR, "#list-table thead th")]
        self.assertIn("User", head)

        # Sort by amount, ascending: the header turns the direction round.
        driver.find_element(By.CSS_SELECTOR, "button[data-sortkey=amount]").click()
        self.wait_url("sortkey=amount", "sortdir=asc", what="sorting")
        amounts = [float(r.find_elements(By.TAG_NAME, "td")[-2].text.replace(",", ".")) for r in self.rows()]
        self.assertEqual(amounts, sorted(amounts))
        self.shot("time_entries_filtered")

        # The next page through the page browser, then every row on one page.
        driver.find_element(By.XPATH, "//div[@class='pagebrowse']//a[text()='2']").click()
        self.wait_url("startfrom=15", what="the second page")
        self.assertEqual(driver.execute_script("return startfrom;"), 15)
        Select(driver.find_element(By.CSS_SELECTOR, ".PageSizeSelect")).select_by_visible_text("all")
        self.wait_url("pagesize=-1", what="all rows on one page")
        shown = len(self.rows())
        self.assertGreater(shown, 15)

        # Both downloads hold exactly the filtered rows, in the list's order.
        driver.find_element(By.ID, "download-csv").click()
        lines = list(csv.reader(io.StringIO(self.downloaded("time_entries.csv").decode("utf-8"), newline="")))
        self.assertEqual(lines[0][:2], ["Date", "Project"])
        self.assertEqual(lines[0][-2:], ["User", "Duration [h]"])
        self.assertEqual(len(lines) - 1, shown)
        csv_amounts = [float(line[-1].replace(",", ".")) for line in lines[1:]]
        self.assertEqual(csv_amounts, sorted(csv_amounts))
        driver.find_element(By.ID, "download-xls").click()
        sheet = xlrd.open_workbook(file_contents=self.downloaded("time_entries.xls")).sheet_by_index(0)
        self.assertEqual(sheet.nrows - 2, shown)
        self.assertEqual([sheet.cell_value(r, sheet.ncols - 1) for r in range(2, sheet.nrows)], csv_amounts)
        self.assertEqual([sheet.cell_value(r, 2) for r in range(2, sheet.nrows)], [line[1] for line in lines[1:]])

    def test_an_excel_download_too_big_says_so_beside_the_csv_download(self):
        """More rows or columns than an Excel sheet holds: the click on
        "Download Excel" leaves the user on the page, with the message next to
        the CSV download, and saves no file."""
        driver = self.driver
        # 65,535 expenses, more rows than a sheet below its header; 300 users
        # with an expense each, more columns when split by user.
        self.service.query("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 65535) "
                           "INSERT INTO spendings(project, date, amount, user, spendingtype) "
                           "SELECT 13, 20000 + i, 1, 5, 2 FROM n")
        self.service.query("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                           "INSERT INTO users(usr, name, accessor, manager) SELECT 'wide' || i, 'Wide ' || i, 100000 + i, 1 FROM n")
        self.service.query("INSERT INTO spendings(project, date, amount, user, spendingtype) "
                           "SELECT 13, 46000, 1, id, 2 FROM users WHERE usr LIKE 'wide%'")
        self.log_in_admin()
        for address, title, excel, csv_link in (
                ("page=cost_entry&au=1", "Expenses", "download-xls", "download-csv"),
                ("page=stats&cf=0&gran=2&sptype=2&grp=-3.&fspl=-2&range=1&sd=2025-01-01&ed=2025-12-31", "Statistics",
                 "s-xls", "s-csv")):
            with self.subTest(title):
                driver.get(self.base + "/?" + address)
                self.wait_for_title(title, title)
                driver.find_element(By.ID, excel).click()
                self.wait_for(EC.text_to_be_present_in_element(
                    (By.CSS_SELECTOR, "#messages .msgbox_ERR"),
                    "The list is too long for an Excel file. The CSV download holds all of it."), "the message")
                self.assertTrue(driver.title.startswith(title), driver.title)
                self.assertTrue(driver.find_element(By.ID, csv_link).is_displayed())
                self.assertEqual(os.listdir(self.downloads), [])
                self.shot(excel + "_too_big")

    def test_a_refused_download_says_why_on_the_page_and_saves_nothing(self):
        """The service answers a download it refuses with a page. The click
        leaves the user on his page, with that page's message (without one, a
        word on what to do), and saves no file."""
        driver = self.driver

        def end_the_session():
            driver.delete_cookie("session")

        def ask_for_a_five_digit_year():
            # As the date field hands over a year typed with one digit too many.
            Select(driver.find_element(By.ID, "r-range")).select_by_value("1")
            driver.execute_script("var f = document.getElementById('r-sd'); f.value = '12026-05-01';"
                                  " f.dispatchEvent(new Event('change', {bubbles: true}));")

        no_file = "The service sent no file. Try again in a moment; if the session has ended, log in again."
        for address, title, link, refuse, message in (
                ("page=time_entry_list", "Time entries", "download-csv", end_the_session, no_file),
                ("page=cost_entry&au=1", "Expenses", "download-xls", end_the_session, no_file),
                ("page=rproject&prj=-1", "Project report", "r-download", ask_for_a_five_digit_year,
                 "An error occured, code: 306"),
                ("page=users", "Users", "export-users", end_the_session, no_file),
                ("page=users_import", "Import users", "export-current-list", end_the_session, no_file),
                ("page=system", "System", "backup-link", end_the_session, no_file)):
            with self.subTest(link):
                driver.delete_all_cookies()
                self.log_in_admin()
                driver.get(self.base + "/?" + address)
                self.wait_for_title(title, title)
                refuse()
                driver.find_element(By.ID, link).click()
                box = self.wait_for(EC.visibility_of_element_located((By.CSS_SELECTOR, "#messages .msgbox_ERR")),
                                    "the refusal of " + link)
                self.assertEqual(box.text, message)
                self.assertEqual(driver.current_url, self.base + "/?" + address)
                self.assert_page_sound(title)
                self.shot(link + "_refused")
                self.assertEqual(os.listdir(self.downloads), [])

    def test_the_user_import_and_system_pages_save_their_downloads(self):
        driver = self.driver
        self.log_in_admin()
        for address, title, link, name, start in (
                ("page=users_import", "Import users", "export-current-list", "user_list.csv",
                 b"Username,Password (not exported),Name,Email,Manager (username)"),
                ("page=system", "System", "backup-link", "data_*.db", b"SQLite format 3\0")):
            with self.subTest(link):
                driver.get(self.base + "/?" + address)
                self.wait_for_title(title, title)
                self.assert_page_sound(title)
                self.shot(link)
                driver.find_element(By.ID, link).click()
                self.assertTrue(self.downloaded(name).startswith(start))
                self.assertEqual(driver.current_url, self.base + "/?" + address)

    def test_a_login_from_a_download_address_lands_on_its_page(self):
        """A download asked for without a session (a link opened in a new tab
        after the session ended) meets the login page; the login then leads
        to the download's page with the rest of its address, and saves
        nothing: a download would leave the browser on a spent login form."""
        driver = self.driver
        for address, title, landing in (
                ("page=system&do=backup", "System", "page=system"),
                ("page=users&expformat=csv&fe=0", "Users", "page=users&fe=0"),
                ("page=time_entry_list&format=csv&pagesize=5", "Time entries", "page=time_entry_list&pagesize=5"),
                ("page=stats&gran=2&format=xls", "Statistics", "page=stats&gran=2")):
            with self.subTest(address):
                driver.delete_all_cookies()
                driver.get(self.base + "/?" + address)
                self.wait_for(EC.presence_of_element_located((By.ID, "passwrd")), "the login page")
                self.log_in("admin", "qurbexo")
                self.wait_for_title(title, "the landing of the login from " + address)
                self.assertEqual(driver.current_url, self.base + "/?" + landing)
                self.assert_page_sound(title)
                self.assertEqual(os.listdir(self.downloads), [])

    def test_edit_and_delete_an_expense(self):
        driver = self.driver
        self.log_in_admin()
        # An expense of Li Chen next week, on a week nobody has accepted yet.
        day = (datetime.date.today() + datetime.timedelta(days=7)).isoformat()
        reply = self.admin.post(urlencode({"act": "add_spending", "date": day, "amount": "12,5", "project": "13",
                                           "sptype": "2", "custom3": "19", "custom4": "0", "user": "5"}))
        self.assertEqual(reply.status, 303)
        driver.get(self.base + "/?" + urlencode({"page": "cost_entry", "au": "1", "sortkey": "date", "sortdir": "desc"}))
        self.wait_for_title("Expenses", "the expense list")
        self.assert_page_sound("Expenses")
        self.shot("cost_entries")
        first = self.rows()[0]
        entry_id = first.get_attribute("data-id")
        first.find_element(By.CSS_SELECTOR, "[data-edit]").click()
        amount = driver.find_element(By.ID, "e-amount")
        self.wait_for(lambda d: amount.is_displayed(), "the editor")
        self.shot("cost_entry_editor")
        amount.clear()
        amount.send_keys("99999,5")
        driver.find_element(By.CSS_SELECTOR, "#entry-form button[type=submit]").click()
        self.wait_for(lambda d: "99999" in self.first_row_text(), "the changed amount on top of the list")
        self.assertEqual(self.rows()[0].get_attribute("data-id"), entry_id)
        self.assertIn("sortkey=date", driver.current_url)
        self.assert_page_sound("Expenses")

        # Delete it: asked once, then gone.
        self.rows()[0].find_element(By.CSS_SELECTOR, ".row-select").click()
        driver.find_element(By.ID, "delete-selected").click()
        driver.switch_to.alert.accept()
        self.wait_for(lambda d: self.first_row_id() not in ("", entry_id), "the list without the deleted entry")
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "#messages .msgbox_ERR"), [])

    def test_reports_and_project_report(self):
        driver = self.driver
        self.log_in_admin()
        driver.get(self.base + "/?page=reports")
        self.wait_for_title("Reports", "the reports page")
        self.assert_page_sound("Reports")
        self.shot("reports")
        driver.find_element(By.LINK_TEXT, "Project report").click()
        self.wait_for_title("Project report", "the project report")
        Select(driver.find_element(By.ID, "r-prj")).select_by_value("-1")
        driver.find_element(By.ID, "r-expdt").click()
        driver.find_element(By.CSS_SELECTOR, "#report-filter button[type=submit]").click()
        self.wait_for(EC.presence_of_element_located((By.ID, "rptab")), "the report table")
        self.assert_page_sound("Project report")
        self.assertEqual(driver.find_element(By.ID, "rptitle").text, "All projects")
        self.assertIn("Total expenses", driver.find_element(By.ID, "rptab").text)
        self.shot("rproject")
        driver.find_element(By.ID, "r-download").click()
        sheet = xlrd.open_workbook(file_contents=self.downloaded("data.xls")).sheet_by_index(0)
        self.assertEqual(sheet.cell_value(1, 1), "All projects")


if __name__ == "__main__":
    unittest.main()
