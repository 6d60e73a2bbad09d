"""The project pages in headless Chromium with the sample data: an
administrator creates a sub-project in the project browser, moves it, grants
a group the booking right on it in the rights editor, and a member of that
group then books time on it (and is refused on a project without a grant); a
new project the service refuses comes back to its form as it was typed,
and a link naming the form's fields fills none of them. Every project page loads without a script error;
PLANDORU_SCREENSHOTS=<folder> keeps a picture of each."""
import datetime
import re
import sqlite3
import unittest

import test_browser
from test_browser import ERROR_BOX, LOGIN_FIELD
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select



class ProjectPagesBrowserTest(test_browser.BrowserTest):
    # The first visit is test_browser's own test.
    test_first_visit_set_up_and_log_out = None

    def click_and_wait_for_new_page(self, element, what):
        self.driver.execute_script("window.plandoruOldPage = true;")
        element.click()
        self.wait_for(lambda d: d.execute_script(
            "return !window.plandoruOldPage && document.readyState === 'complete';"), what)

    def tree_label(self, name):
        return self.wait_for(EC.element_to_be_clickable(
            (By.XPATH, "//ul[@id='tree']//a[contains(@class,'tree-label') and normalize-space()='%s']" % name)),
            "the tree entry " + name)

    def details_title(self):
        return self.driver.find_element(By.ID, "details-title").text

    def test_create_move_grant_and_book(self):
        driver = self.driver
        self.set_up_with_sample_data()

        # The list and the browser at the Development project.
        self.open("page=project_list&pmc=1", "Project list")
        self.shot("project_list")
        self.open("page=projects&id=11", "Project browser")
        self.assertTrue(self.details_title().startswith("Development"))
        self.shot("projects")

        # A new sub-project from the browser: the form starts below Development.
        driver.find_element(By.LINK_TEXT, "New sub-project").click()
        self.wait_for_title("New project", "the empty project form")
        self.assert_page_sound("New project")
        self.assertEqual(Select(driver.find_element(By.ID, "p-parent")).first_selected_option.get_attribute("value"),
                         "11")
        driver.find_element(By.ID, "p-name").send_keys("Harbor pilot")
        driver.find_element(By.ID, "p-progress").clear()
        driver.find_element(By.ID, "p-progress").send_keys("10")
        driver.find_element(By.ID, "p-descr").send_keys("Pilot for the harbor <customer>")
        self.shot("newproject")
        driver.find_element(By.ID, "save-project").click()
        self.wait_for_title("Project browser", "the browser after creating")
        self.assert_page_sound("Project browser")
        self.assertEqual(driver.find_elements(*ERROR_BOX), [])
        # Back at the parent, whose branch shows the new project.
        self.assertTrue(self.details_title().startswith("Development"))
        self.tree_label("Harbor pilot").click()
        self.wait_for(lambda d: self.details_title().startswith("Harbor pilot"), "the new project's details")
        self.assertIn("Pilot for the harbor <customer>", driver.find_element(By.ID, "browser-details").text)
        pid = int(re.search(r"[?&]id=(\d+)", driver.current_url).group(1))

        # Move it below Internal.
        driver.find_element(By.ID, "move-start").click()
        Select(driver.find_element(By.ID, "move-parent")).select_by_visible_text("Internal")
        self.click_and_wait_for_new_page(driver.find_element(By.CSS_SELECTOR, "#move-form button[type=submit]"),
                                         "the browser after the move")
        self.wait_for_title("Project browser", "the browser after the move")
        self.assert_page_sound("Project browser")
        self.assertEqual(driver.find_elements(*ERROR_BOX), [])
        crumbs = driver.find_element(By.CSS_SELECTOR, "#browser-details .crumbs").text
        self.assertIn("Internal", crumbs)
        self.assertNotIn("Development", crumbs)
        # The search finds it by a part of its name, with its new path.
        driver.find_element(By.CSS_SELECTOR, "#tree .tree-label[data-select='11']").click()
        driver.find_element(By.ID, "tree-search").send_keys("bor pil")
        found = self.wait_for(EC.visibility_of_element_located((By.CSS_SELECTOR, "#tree-results a")), "a search result")
        self.assertEqual(found.text, "Internal \\ Harbor pilot")
        found.click()
        self.wait_for(lambda d: self.details_title().startswith("Harbor pilot"), "the found project's details")
        self.shot("projects")

        # The form of the existing project and its view.
        self.open("page=project&id=%d" % pid, "Edit project")
        self.assertEqual(driver.find_element(By.ID, "p-name").get_attribute("value"), "Harbor pilot")
        self.shot("project")
        self.open("page=vproject&id=%d" % pid, "Harbor pilot")
        driver.find_element(By.ID, "note-text").send_keys("Kick-off on Monday")
        driver.find_element(By.CSS_SELECTOR, "#note-add-form button[type=submit]").click()
        self.wait_for(EC.presence_of_element_located((By.CSS_SELECTOR, "#notes .note")), "the added note")
        self.assert_page_sound("Harbor pilot")
        self.assertIn("Kick-off on Monday", driver.find_element(By.ID, "notes").text)
        # The note is changed in place.
        driver.find_element(By.CSS_SELECTOR, "#notes [data-edit-note]").click()
        text = driver.find_element(By.ID, "note-edit-text")
        text.clear()
        text.send_keys("Kick-off moved to Tuesday")
        self.click_and_wait_for_new_page(driver.find_element(By.CSS_SELECTOR, "#note-edit-form button[type=submit]"),
                                         "the page after editing the note")
        self.assert_page_sound("Harbor pilot")
        notes = driver.find_element(By.ID, "notes").text
        self.assertIn("Kick-off moved to Tuesday", notes)
        self.assertIn("edited by Administrator", notes)
        self.shot("vproject")

        # The rights editor: Consulting may book on it, on this project only.
        self.open("page=projectpm&id=%d" % pid, "Rights: Harbor pilot")
        Select(driver.find_element(By.ID, "g-accessor")).select_by_visible_text("Consulting")
        boxes = {int(b.get_attribute("value")): b for b in driver.find_elements(By.CSS_SELECTOR, "#rights-boxes input")}
        for bit, box in boxes.items():
            if box.is_selected() and box.is_enabled():
                box.click()
        boxes[0x4].click()
        # What booking implies is shown as included.
        self.assertTrue(boxes[0x1].is_selected())
        self.assertFalse(boxes[0x1].is_enabled())
        driver.find_element(By.CSS_SELECTOR, "input[name=applysub][value='0']").click()
        driver.find_element(By.ID, "grant-save").click()
        self.wait_for(EC.presence_of_element_located((By.CSS_SELECTOR, "#grant-rows tr")), "the new grant")
        self.assert_page_sound("Rights: Harbor pilot")
        self.assertEqual(driver.find_elements(*ERROR_BOX), [])
        row = driver.find_element(By.CSS_SELECTOR, "#grant-rows tr").text
        self.assertIn("Consulting", row)
        self.assertIn("book", row)
        self.assertIn("Management", driver.find_element(By.ID, "inherited-rows").text)
        # Editing the grant widens its reach.
        driver.find_element(By.CSS_SELECTOR, "#grant-rows [data-grant]").click()
        self.assertEqual(driver.find_element(By.ID, "grant-title").text, "Edit the grant")
        driver.find_element(By.CSS_SELECTOR, "input[name=applysub][value='1']").click()
        self.click_and_wait_for_new_page(driver.find_element(By.ID, "grant-save"), "the page after editing the grant")
        self.assert_page_sound("Rights: Harbor pilot")
        self.assertEqual(driver.find_elements(*ERROR_BOX), [])
        rows = driver.find_elements(By.CSS_SELECTOR, "#grant-rows tr")
        self.assertEqual(len(rows), 1)
        self.assertIn("With sub-projects", rows[0].text)
        self.shot("projectpm")
        self.open("page=projectspm", "Rights of my projects")
        self.shot("projectspm")

        # A member of Consulting logs in and finds the project among those she may book on.
        driver.find_element(By.CSS_SELECTOR, "form[data-logout] button[type=submit]").click()
        self.wait_for(EC.presence_of_element_located(LOGIN_FIELD), "the login page")
        self.log_in("egarcia", "demo")
        self.wait_for(lambda d: "Log in" not in d.title, "the login of egarcia")
        page = self.book(pid)
        self.assertNotIn("msgbox_ERR", page, page[:3000])
        self.assertEqual(self.entries(pid), [(10, 2.0)])
        # Without the grant she may not: Backend (13) belongs to the developers.
        page = self.book(13)
        self.assertIn("Access denied.", page)
        self.assertNotIn((10, 2.0), self.entries(13))

    def test_a_refused_new_project_keeps_what_was_typed(self):
        """The manager of Development may add projects below it, not below
        Internal: a new project he puts there is refused, and the form comes
        back with the refusal and every field as he typed it (a description
        of thousands of accented and CJK letters too); moved below
        Development it is saved. A link from elsewhere naming the fields
        shows an empty form."""
        driver = self.driver
        self.set_up_with_sample_data()
        driver.find_element(By.CSS_SELECTOR, "form[data-logout] button[type=submit]").click()
        self.wait_for(EC.presence_of_element_located(LOGIN_FIELD), "the login page")
        self.log_in("jkowalski", "demo")
        self.wait_for(lambda d: "Log in" not in d.title, "the login of jkowalski")
        self.open("page=newproject&parent=16", "New project")
        typed = {"p-name": "Harbor & pilot 100%", "p-progress": "10", "p-work": "12.5",
                 "p-descr": "First line\nsecond <line> + more\n" + "Crème brûlée à Zürich, 港口引航试点。" * 150}
        for field, text in typed.items():
            driver.find_element(By.ID, field).clear()
            if field == "p-descr":  # too long to type key by key
                driver.execute_script("arguments[0].value = arguments[1];", driver.find_element(By.ID, field), text)
            else:
                driver.find_element(By.ID, field).send_keys(text)
        Select(driver.find_element(By.ID, "p-status")).select_by_visible_text("On hold")
        Select(driver.find_element(By.ID, "p-prio")).select_by_visible_text("High")
        driver.execute_script("document.getElementById('p-due').value = '2030-02-01';")
        driver.find_element(By.ID, "p-enabled").click()
        self.click_and_wait_for_new_page(driver.find_element(By.ID, "save-project"), "the page after the refusal")

        self.assert_page_sound("New project")
        self.assertEqual([box.text for box in driver.find_elements(*ERROR_BOX)], ["Access denied."])
        shown = {field: driver.find_element(By.ID, field).get_attribute("value") for field in typed}
        self.assertEqual(shown, typed)
        self.assertEqual(Select(driver.find_element(By.ID, "p-parent")).first_selected_option.text, "Internal")
        self.assertEqual(Select(driver.find_element(By.ID, "p-status")).first_selected_option.text, "On hold")
        self.assertEqual(Select(driver.find_element(By.ID, "p-prio")).first_selected_option.text, "High")
        self.assertEqual(driver.find_element(By.ID, "p-due").get_attribute("value"), "2030-02-01")
        self.assertFalse(driver.find_element(By.ID, "p-enabled").is_selected())
        self.shot("newproject_refused")

        Select(driver.find_element(By.ID, "p-parent")).select_by_value("11")
        self.click_and_wait_for_new_page(driver.find_element(By.ID, "save-project"), "the page after saving")
        self.wait_for_title("Project browser", "the browser after creating")
        self.assertEqual(driver.find_elements(*ERROR_BOX), [])
        db = sqlite3.connect("file:%s?mode=ro" % self.service.path("data", "quillbook.db"), uri=True, timeout=30)
        try:
            stored = db.execute("SELECT super, status, priority, progress, work, enabled, descr FROM projects "
                                "WHERE name=?", (typed["p-name"],)).fetchall()
        finally:
            db.close()
        # A form sends a line break of a text area as CR LF.
        self.assertEqual(stored, [(11, 3, 3, 10, 12.5, 0, typed["p-descr"].replace("\n", "\r\n"))])

        self.open("page=newproject&parent=11&name=Elsewhere&descr=x&prio=3&status=5", "New project")
        self.assertEqual([driver.find_element(By.ID, field).get_attribute("value") for field in ("p-name", "p-descr")],
                         ["", ""])
        self.assertEqual(Select(driver.find_element(By.ID, "p-status")).first_selected_option.text, "Active")
        self.assertEqual(Select(driver.find_element(By.ID, "p-prio")).first_selected_option.text, "None")
        self.shot("newproject_linked")

    def book(self, pid):
        """Books two hours of today on the project from the member's browser,
        as the weekly page posts an entry; returns the page the post leads to."""
        self.driver.get(self.base + "/?page=spendings_weekly")
        self.wait_for(lambda d: d.execute_script("return document.readyState") == "complete", "the weekly page")
        today = datetime.date.today()
        return self.driver.execute_async_script("""
            var done = arguments[arguments.length - 1];
            var body = new URLSearchParams({act: "add_spending", sptype: "1", date: arguments[0], amount: "2",
                project: String(arguments[1]), custom1: "0", custom2: "pilot", page: "spendings_weekly"});
            fetch("/", {method: "POST", body: body, credentials: "same-origin"})
              .then(function (r) { return r.text(); })
              .then(done, function (e) { done("failed: " + e); });""",
            "%d-%d-%d" % (today.year, today.month, today.day), pid)

    def entries(self, pid):
        db = sqlite3.connect("file:%s?mode=ro" % self.service.path("data", "quillbook.db"), uri=True, timeout=30)
        try:
            return db.execute("SELECT user, amount FROM spendings WHERE project=?", (pid,)).fetchall()
        finally:
            db.close()

if __name__ == "__main__":
    unittest.main()
