"""The statistics page in headless Chromium with the sample data: the filter
form shows a table, then switching the rows to users and the columns to
sub-projects and asking for the chart loads the chart image; switching the
rows back to periods loads a new one. No script error on the way;
PLANDORU_SCREENSHOTS=<folder> keeps a picture of each view."""
import os
import time
import unittest

import test_browser
from test_browser import ERROR_BOX
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select



class StatisticsBrowserTest(test_browser.BrowserTest):
    # The first visit is test_browser's own test.
    test_first_visit_set_up_and_log_out = None

    def show(self, button_id, what):
        self.driver.find_element(By.ID, button_id).click()
        self.wait_for(lambda d: d.execute_script("return document.readyState") == "complete"
                      and "cf=0" in d.current_url, what)
        self.assert_page_sound("Statistics")
        self.assertEqual(self.driver.find_elements(*ERROR_BOX), [], self.driver.page_source[:3000])

    def downloaded(self, folder, name):
        path = os.path.join(folder, name)
        deadline = time.time() + test_browser.WAIT
        while time.time() < deadline:
            if os.path.exists(path) and not os.path.exists(path + ".crdownload"):
                with open(path, "rb") as f:
                    data = f.read()
                if data:
                    return data.decode("utf-8")
            time.sleep(0.1)
        self.fail("%s was not downloaded; folder holds %s" % (name, os.listdir(folder)))

    def loaded_chart(self, what):
        """The chart image once the browser has decoded it: its address."""
        chart = self.wait_for(EC.presence_of_element_located((By.CSS_SELECTOR, "#s-result img")), what)
        self.wait_for(lambda d: d.execute_script(
            "var i = document.querySelector('#s-result img'); return i.complete && i.naturalWidth === 700"
            " && i.naturalHeight === 480;"), what + " decoded")
        return chart.get_attribute("src")

    def test_table_then_chart_by_another_grouping(self):
        driver = self.driver
        self.set_up_with_sample_data()
        self.open("page=stats", "Statistics")
        self.assertTrue(driver.find_element(By.ID, "s-hint").is_displayed())
        self.shot("stats-empty")

        self.show("s-show-table", "the table")
        rows = driver.find_elements(By.CSS_SELECTOR, "table.stattable td.l.i0")
        self.assertGreaterEqual(len(rows), 2, driver.page_source[:3000])
        self.assertFalse(driver.find_element(By.ID, "s-hint").is_displayed())
        self.shot("stats-table")

        Select(driver.find_element(By.ID, "s-grp1")).select_by_visible_text("User")
        Select(driver.find_element(By.ID, "s-fspl")).select_by_visible_text("Sub-projects")
        self.show("s-show-chart", "the chart by user")
        self.assertIn("format=graph", driver.current_url)
        by_user = self.loaded_chart("the chart by user")
        self.assertIn("grp=-2.", by_user)
        self.assertIn("fspl=0", by_user)
        # The form shows what the chart shows.
        self.assertEqual(Select(driver.find_element(By.ID, "s-grp1")).first_selected_option.text, "User")
        self.shot("stats-chart-users")

        Select(driver.find_element(By.ID, "s-grp1")).select_by_visible_text("Period")
        Select(driver.find_element(By.ID, "s-gran")).select_by_visible_text("Weeks")
        self.show("s-show-chart", "the chart by week")
        by_week = self.loaded_chart("the chart by week")
        self.assertIn("grp=-3.", by_week)
        self.assertIn("gran=4", by_week)
        self.shot("stats-chart-weeks")

        # The download links carry the same statistics.
        csv = driver.find_element(By.ID, "s-csv").get_attribute("href")
        self.assertIn("format=csv", csv)
        self.assertIn("grp=-3.", csv)

        # A download is of the form as it stands, even when it was not shown:
        # rows by user, without pressing a button, give a file by user.
        downloads = self.temp_folder("plandoru-downloads-")
        driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
        Select(driver.find_element(By.ID, "s-grp1")).select_by_visible_text("User")
        Select(driver.find_element(By.ID, "s-fspl")).select_by_visible_text("(one column)")
        driver.find_element(By.ID, "s-csv").click()
        by_user = self.downloaded(downloads, "data.csv")
        self.assertIn("Li Chen", by_user)
        self.assertIn("grp=-2.", driver.find_element(By.ID, "s-xls").get_attribute("href"))

        # Two grouping levels: group lines across the table, users as columns.
        self.open("page=stats&cf=0&grp=0.-2.&lvl=1&fspl=0", "Statistics")
        self.assertTrue(driver.find_elements(By.CSS_SELECTOR, "table.stattable td.grp[colspan]"))
        self.assertEqual(Select(driver.find_element(By.ID, "s-grp2")).first_selected_option.text, "User")
        self.shot("stats-grouped")

    def test_refused_download_says_why_on_the_page_and_saves_nothing(self):
        driver = self.driver
        self.set_up_with_sample_data()
        downloads = self.temp_folder("plandoru-downloads-")
        driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
        self.open("page=stats&cf=0", "Statistics")
        address = driver.current_url
        Select(driver.find_element(By.ID, "s-range")).select_by_value("1")

        def from_date(ymd):
            # As the date field hands over a year typed with one digit too many.
            driver.execute_script("var f = document.getElementById('s-sd'); f.value = arguments[0];"
                                  " f.dispatchEvent(new Event('change', {bubbles: true}));", ymd)
            self.assertEqual(driver.find_element(By.ID, "s-sd").get_attribute("value"), ymd)

        from_date("12026-05-01")
        for link in ("s-csv", "s-xls"):
            driver.find_element(By.ID, link).click()
            box = self.wait_for(EC.visibility_of_element_located(ERROR_BOX), "the refusal of " + link)
            self.assertEqual(box.text, "An error occured, code: 306")
            self.assertEqual(len(driver.find_elements(*ERROR_BOX)), 1, "one message for the last download")
            self.assertEqual(driver.current_url, address)
            self.assert_page_sound("Statistics")
        self.shot("stats-download-refused")

        # A date the service reads downloads, and clears what the refusal said;
        # the refused downloads left no file behind.
        from_date("2026-05-01")
        driver.find_element(By.ID, "s-csv").click()
        self.assertTrue(self.downloaded(downloads, "data.csv").startswith(",\"Internal\""))
        self.assertEqual(os.listdir(downloads), ["data.csv"])
        self.assertEqual(driver.find_elements(*ERROR_BOX), [])


if __name__ == "__main__":
    unittest.main()
