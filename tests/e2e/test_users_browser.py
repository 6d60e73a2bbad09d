"""An administrator in headless Chromium adds a user on the users page, puts
it into a group on the group's member page, and the new user logs in with
the password it was given."""
import sqlite3
import unittest

import test_browser
from test_browser import LOGIN_FIELD, ERROR_BOX

try:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as EC
    from selenium.webdriver.support.ui import Select
except ImportError:  # BrowserTest.setUp reports the missing module
    pass


class UserAdministrationBrowserTest(test_browser.BrowserTest):
    # the first visit is tested on its own
    test_first_visit_set_up_and_log_out = None

    def query(self, sql):
        db = sqlite3.connect(self.service.path("data", "quillbook.db"), timeout=30)
        try:
            return db.execute(sql).fetchall()
        finally:
            db.close()

    def text_of(self, element_id):
        """The text of an element of the page shown now ("" while there is none):
        read in one step, so a page that is being replaced cannot go stale under it."""
        return self.driver.execute_script(
            "var e = document.getElementById(arguments[0]); return e ? e.textContent : '';", element_id)

    def test_add_a_user_put_it_in_a_group_and_log_in_as_it(self):
        driver = self.driver
        self.set_up_with_sample_data()

        driver.get(self.base + "/?page=users")
        self.wait_for_title("Users", "the users page")
        self.assert_page_sound("Users - Merrow Plandoru")
        driver.find_element(By.ID, "new-user").click()
        self.wait_for(EC.visibility_of_element_located((By.ID, "user-editor")), "the new user form")
        driver.find_element(By.ID, "u-username").send_keys("ella")
        driver.find_element(By.ID, "u-name").send_keys("Ella Example")
        driver.find_element(By.ID, "u-email").send_keys("ella@example.com")
        driver.find_element(By.ID, "u-password").send_keys("ella-pass-1")
        Select(driver.find_element(By.ID, "u-manager")).select_by_visible_text("Maria Meyer")
        driver.find_element(By.CSS_SELECTOR, "#user-form button[type=submit]").click()
        self.wait_for(lambda d: "ella" in self.text_of("user-rows"), "the new user in the list")
        self.assert_page_sound("Users - Merrow Plandoru")
        self.assertEqual(driver.find_elements(*ERROR_BOX), [])
        row = [r for r in driver.find_elements(By.CSS_SELECTOR, "#user-rows tr") if r.text.startswith("ella")][0]
        self.assertIn("Ella Example", row.text)
        self.assertIn("Maria Meyer", row.text)

        # The Consulting group's member page, from the groups list.
        driver.get(self.base + "/?page=groups")
        self.wait_for_title("Groups", "the groups page")
        self.assert_page_sound("Groups - Merrow Plandoru")
        consulting = [r for r in driver.find_elements(By.CSS_SELECTOR, "#group-rows tr") if r.text.startswith("Consulting")]
        consulting[0].find_element(By.LINK_TEXT, "Members").click()
        self.wait_for_title("Group members", "the member page of Consulting")
        self.assert_page_sound("Group members - Merrow Plandoru")
        Select(driver.find_element(By.ID, "add-candidates")).select_by_visible_text("Ella Example")
        driver.find_element(By.ID, "add-members").click()
        self.wait_for(lambda d: "Ella Example" in self.text_of("member-rows"), "Ella among the members")
        self.assert_page_sound("Group members - Merrow Plandoru")
        self.assertEqual(self.query("SELECT COUNT(*) FROM groupmembers JOIN users ON memberacc = users.accessor "
                                    "JOIN groups ON groupacc = groups.accessor "
                                    "WHERE usr = 'ella' AND groups.name = 'Consulting'"), [(1,)])

        driver.find_element(By.CSS_SELECTOR, "form[data-logout] button[type=submit]").click()
        self.wait_for(EC.presence_of_element_located(LOGIN_FIELD), "the login page after logging out")
        self.log_in("ella", "ella-pass-1")
        self.wait_for(lambda d: d.execute_script(
            "var e = document.querySelector('.user-name'); return e ? e.textContent : '';") == "Ella Example",
            "the page of the new user")
        self.assertEqual(driver.find_elements(*ERROR_BOX), [])
        self.collect_console()
        self.assertEqual([e for e in self.console if e.get("level") == "SEVERE"], [])

        self.quit_browser()
        self.assert_clean_stop(self.service)


if __name__ == "__main__":
    unittest.main()
