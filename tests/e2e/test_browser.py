"""A person's first visit in a real browser: Debian's headless Chromium,
driven through chromedriver, against the running service. The login page, a
wrong password's message, the default administrator's first-time set-up with
the sample data, the default page with its main menu, a menu entry's page,
the cookies (session HttpOnly, "a" set by the page script), no script errors
in the browser console, and logging out."""
import os
import unittest

from service_fixture import ServiceTestCase

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException, WebDriverException
    from selenium.webdriver.chrome.service import Service as DriverService
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as EC
    from selenium.webdriver.support.ui import WebDriverWait
    SELENIUM_ERROR = None
except ImportError as error:  # reported as a failure by the test itself
    SELENIUM_ERROR = error

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
CHROMIUM_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--no-first-run", "--disable-quic"]
WAIT = 60  # seconds, the most any one step may take (a busy two-core machine is slow)
MISSING = "%s is missing: install the packages of scripts/install-deps (chromium, chromium-driver, python3-selenium)"

LOGIN_FIELD = (By.ID, "passwrd")
ERROR_BOX = (By.CSS_SELECTOR, "#messages .msgbox_ERR")
MAIN_MENU_ITEMS = (By.CSS_SELECTOR, "nav[aria-label='Main menu'] .menuitem a")


class BrowserTest(ServiceTestCase):
    def setUp(self):
        for program in (CHROMIUM, CHROMEDRIVER):
            if not os.access(program, os.X_OK):
                self.fail(MISSING % program)
        if SELENIUM_ERROR is not None:
            self.fail(MISSING % ("python3-selenium (%s)" % SELENIUM_ERROR))
        self.service = self.start_service()
        self.base = "http://127.0.0.1:%d" % self.service.port
        self.driver = None
        self.driver = self.start_browser()
        self.console = []

    def start_browser(self):
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in CHROMIUM_ARGS:
            options.add_argument(arg)
        options.add_argument("--user-data-dir=" + self.temp_folder("plandoru-chromium-"))
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        try:
            driver = webdriver.Chrome(service=DriverService(CHROMEDRIVER), options=options)
        except WebDriverException as error:
            self.fail("Chromium did not start through %s: %s" % (CHROMEDRIVER, error))
        # Cleanups run last-in first-out: the browser goes before the service.
        self.addCleanup(self.quit_browser)
        driver.set_page_load_timeout(WAIT)
        driver.set_script_timeout(WAIT)
        return driver

    def quit_browser(self):
        if self.driver is not None:
            driver, self.driver = self.driver, None
            driver.quit()

    # ---- helpers ----
    def wait_for(self, condition, what):
        try:
            return WebDriverWait(self.driver, WAIT).until(condition)
        except TimeoutException:
            self.fail("%s did not happen within %d s; at %s:\n%s"
                      % (what, WAIT, self.driver.current_url, self.driver.page_source[:3000]))

    def wait_for_title(self, start, what):
        return self.wait_for(lambda d: d.title.startswith(start) and d.execute_script(
            "return document.readyState") == "complete", what)

    def collect_console(self):
        """Takes the browser console's entries so far (reading drains them)."""
        self.console.extend(self.driver.get_log("browser"))

    def assert_page_sound(self, title):
        """The page has its title, every placeholder filled and no script error so far."""
        self.assertTrue(self.driver.title.startswith(title), self.driver.title)
        self.assertNotIn("<%", self.driver.page_source)
        self.collect_console()
        errors = [entry for entry in self.console if entry.get("level") == "SEVERE"]
        self.assertEqual(errors, [], "browser console errors on the way to %r" % title)

    def document_cookie(self):
        return self.driver.execute_script("return document.cookie;")

    def log_in(self, user, password):
        field = self.driver.find_element(By.ID, "userlogin")
        field.clear()
        field.send_keys(user)
        field = self.driver.find_element(*LOGIN_FIELD)
        field.clear()
        field.send_keys(password)
        self.driver.find_element(By.CSS_SELECTOR, "#login-form button[type=submit]").click()

    # ---- the visit ----
    def shot(self, name):
        """A screenshot of the whole page into PLANDORU_SCREENSHOTS, when that names a folder."""
        shots = os.environ.get("PLANDORU_SCREENSHOTS", "")
        if shots:
            os.makedirs(shots, exist_ok=True)
            self.driver.set_window_size(1280, 900)
            height = self.driver.execute_script("return document.documentElement.scrollHeight")
            self.driver.set_window_size(1280, min(max(height, 700), 2400))
            self.driver.save_screenshot(os.path.join(shots, name + ".png"))

    def open(self, query, title):
        """A page by its address query, sound and without an error message."""
        self.driver.get(self.base + "/?" + query)
        self.wait_for_title(title, "the page " + query)
        self.assert_page_sound(title)
        self.assertEqual(self.driver.find_elements(*ERROR_BOX), [], self.driver.page_source[:3000])

    def set_up_with_sample_data(self):
        """The administrator's first login, choosing the sample data."""
        self.driver.get(self.base + "/")
        self.wait_for(EC.presence_of_element_located(LOGIN_FIELD), "the login page")
        self.log_in("admin", "qurbexo")
        self.wait_for_title("First-time set-up", "the first-time set-up page")
        self.driver.find_element(By.CSS_SELECTOR, "input[name=sample][value='1']").click()
        self.driver.find_element(By.XPATH, "//button[normalize-space()='Finish set-up']").click()
        self.wait_for_title("Spendings calendar", "the default page after the set-up")

    def test_first_visit_set_up_and_log_out(self):
        driver = self.driver
        driver.get(self.base + "/")
        self.wait_for(EC.presence_of_element_located(LOGIN_FIELD), "the login page")
        self.assert_page_sound("Log in - Merrow Plandoru")
        self.assertEqual(driver.find_elements(*ERROR_BOX), [])
        # The page script asks for cookies with "a"; nothing else is set yet.
        cookie_a = driver.get_cookie("a")
        self.assertIsNotNone(cookie_a, driver.get_cookies())
        self.assertEqual(cookie_a["value"], "1")
        self.assertEqual(self.document_cookie(), "a=1")

        self.log_in("admin", "not-the-password")
        box = self.wait_for(EC.visibility_of_element_located(ERROR_BOX), "the wrong-password message")
        self.assertEqual(box.text, "Invalid username and/or password.")
        self.assertIsNotNone(driver.find_element(*LOGIN_FIELD))
        self.assertIsNone(driver.get_cookie("session"))
        self.assert_page_sound("Log in - Merrow Plandoru")

        self.log_in("admin", "qurbexo")
        self.wait_for_title("First-time set-up", "the first-time set-up page after the login")
        self.assert_page_sound("First-time set-up - Merrow Plandoru")
        # The header names the person; the login name is its title.
        self.assertEqual(driver.find_element(By.CSS_SELECTOR, ".user-name").text, "Administrator")
        self.assertEqual(driver.find_element(By.CSS_SELECTOR, ".user-name").get_attribute("title"), "Login name: admin")
        # The session lives in a cookie the page's scripts cannot read.
        session = driver.get_cookie("session")
        self.assertIsNotNone(session, driver.get_cookies())
        self.assertRegex(session["value"], r"^[0-9a-f]{32}$")
        self.assertTrue(session["httpOnly"], session)
        self.assertNotIn("session", self.document_cookie())
        self.assertNotIn(session["value"], self.document_cookie())
        self.assertEqual(driver.find_elements(*MAIN_MENU_ITEMS), [])

        sample = driver.find_element(By.CSS_SELECTOR, "input[name=sample][value='1']")
        sample.click()
        self.assertTrue(sample.is_selected())
        driver.find_element(By.XPATH, "//button[normalize-space()='Finish set-up']").click()
        self.wait_for_title("Spendings calendar", "the default page after the set-up")
        self.assert_page_sound("Spendings calendar - Merrow Plandoru")
        self.assertEqual(driver.find_elements(*ERROR_BOX), [])
        menu = {item.text: item for item in driver.find_elements(*MAIN_MENU_ITEMS)}
        for label in ("Spendings calendar", "Project list", "Users", "System"):
            self.assertIn(label, menu)
            self.assertTrue(menu[label].is_displayed(), label)

        # A menu entry leads to its page through the page script.
        menu["Project list"].click()
        self.wait_for_title("Project list", "the project list from the main menu")
        self.assert_page_sound("Project list - Merrow Plandoru")
        self.assertTrue(driver.current_url.startswith(self.base + "/?page=project_list"), driver.current_url)
        self.assertTrue(driver.find_element(By.TAG_NAME, "h1").text.startswith("Project list"))

        driver.find_element(By.CSS_SELECTOR, "form[data-logout] button[type=submit]").click()
        self.wait_for(EC.presence_of_element_located(LOGIN_FIELD), "the login page after logging out")
        self.assert_page_sound("Log in - Merrow Plandoru")
        ended = driver.get_cookie("session")
        self.assertTrue(ended is None or ended["value"] == "-", ended)
        # The old page is no way back in.
        driver.get(self.base + "/?page=project_list")
        self.wait_for(EC.presence_of_element_located(LOGIN_FIELD), "the login page for a logged-out browser")
        self.assert_page_sound("Log in - Merrow Plandoru")

        self.quit_browser()
        self.assert_clean_stop(self.service)


if __name__ == "__main__":
    unittest.main()
