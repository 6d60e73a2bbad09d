"""Login forgery in a real browser: a page of another site that submits the
login form by itself logs nobody in; the service's own form still does."""
import http.server
import os
import threading
import unittest

from service_fixture import ServiceTestCase
from test_browser import CHROMEDRIVER, CHROMIUM, CHROMIUM_ARGS, MISSING, SELENIUM_ERROR, WAIT

if SELENIUM_ERROR is None:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service as DriverService
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

ATTACK_PAGE = """<!DOCTYPE html><html><body>
<form id="f" method="POST" action="http://127.0.0.1:%d/">
<input name="userlogin" value="admin"><input name="passwrd" value="qurbexo">
</form><script>document.getElementById("f").submit();</script></body></html>"""


class OtherSite:
    """A site on another origin (localhost and its own port) serving one page."""

    def __init__(self, page):
        body = page.encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://localhost:%d/attack.html" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class CrossSiteFormTest(ServiceTestCase):
    def setUp(self):
        for program in (CHROMIUM, CHROMEDRIVER):
            if not os.access(program, os.X_OK):
                self.fail(MISSING % program)
        if SELENIUM_ERROR is not None:
            self.fail(MISSING % ("python3-selenium (%s)" % SELENIUM_ERROR))
        self.service = self.start_service()
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in CHROMIUM_ARGS:
            options.add_argument(arg)
        options.add_argument("--user-data-dir=" + self.temp_folder("plandoru-chromium-"))
        self.driver = webdriver.Chrome(service=DriverService(CHROMEDRIVER), options=options)
        self.addCleanup(self.driver.quit)
        self.driver.set_page_load_timeout(WAIT)

    def wait_for(self, condition):
        return WebDriverWait(self.driver, WAIT).until(condition)

    def test_auto_submitted_login_of_another_site_logs_nobody_in(self):
        site = OtherSite(ATTACK_PAGE % self.service.port)
        self.addCleanup(site.close)
        base = "http://127.0.0.1:%d" % self.service.port
        self.driver.get(site.url)
        self.wait_for(lambda d: d.current_url.startswith(base))
        self.wait_for(lambda d: "The form was sent from another site." in d.page_source)
        self.assertIsNone(self.driver.get_cookie("session"))

        # The victim then opens the service: the login page, nobody logged in.
        self.driver.get(base + "/")
        self.wait_for(lambda d: d.find_elements(By.ID, "passwrd"))
        self.assertNotIn("Logged in as", self.driver.page_source)
        self.assertIsNone(self.driver.get_cookie("session"))
        self.assertFalse(any(t.startswith("login user ") for t in self.service.log_texts()))

        # The service's own form, sent with its own origin, still logs in.
        self.driver.find_element(By.ID, "userlogin").send_keys("admin")
        self.driver.find_element(By.ID, "passwrd").send_keys("qurbexo")
        self.driver.find_element(By.CSS_SELECTOR, "#login-form button[type=submit]").click()
        self.wait_for(lambda d: "Logged in as" in d.page_source)
        self.assertIsNotNone(self.driver.get_cookie("session"))
        # No page may be framed by another site.
        self.assertEqual(self.service.request("/").header("X-Frame-Options"), "DENY")


if __name__ == "__main__":
    unittest.main()
