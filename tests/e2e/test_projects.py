"""Projects over HTTP, on one service with the sample data: the project
actions with their refusals and redirects (moving into the own subtree,
deleting a project with entries or sub-projects or the top project, a project
manager granting more than he holds), the note actions, the project rights
actions and the project pages with their failures.

Sample data used: projects 1 (top), 2 "Customer projects" (manager sdubois),
3 "Harbor Logistics" below 2, 4 "ERP rollout" below 3 (manager pnovak, with
entries), 9 "Alpine Clinic" (stops rights from above), 11 "Development";
group accessors 13 Development, 14 Consulting, 15 Management (part-4 right
0x1000: may grant 0x200 only); sdubois is in Management, pnovak in
Consulting; every sample user's password is "demo"."""
import re
import sqlite3
import unittest
from urllib.parse import parse_qsl, urlencode, urlsplit

from service_fixture import Browser, SharedServiceTestCase

ACCESS_DENIED = "Access denied."
BAD_PARAMS = "One or more action parameters are incorrect or missing."
NO_SUCH_ITEM = "The specified item does not exist."
CANNOT_MOVE = "The item cannot be moved to the specified location."
HAS_SUBPROJECTS = "The item has not been deleted, because the project contains subprojects."
HAS_ENTRIES = "The item has not been deleted, because time or spendings have been booked on the item."
ESSENTIAL = "Essential elements cannot be changed or deleted."


def error_boxes(html):
    return re.findall(r"<div class='msgbox_ERR'>(.*?)</div>", html, re.S)


def refused_form(html):
    """The page's "refusedform" as (name, text) pairs, its strings read as a
    script engine reads them; None when it is null."""
    found = re.search(r"var refusedform = (.*?);\r\n", html)
    if found is None:
        return "no refusedform on the page"
    if found.group(1) == "null":
        return None

    def unescape(escape):
        code = escape.group(1)
        if code[0] in "xu" and len(code) > 1:
            return chr(int(code[1:], 16))
        return {"n": "\n", "r": "\r"}.get(code, code)
    texts = [re.sub(r"\\(x[0-9A-Fa-f]{2}|u[0-9A-Fa-f]{4}|.)", unescape, text)
             for text in re.findall(r'"((?:[^"\\]|\\.)*)"', found.group(1))]
    return list(zip(texts[0::2], texts[1::2]))


class ProjectsTest(SharedServiceTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        admin = Browser(cls.service)
        admin.login("admin", "qurbexo")
        reply = admin.post(urlencode({"act": "init", "sample": "1", "page": "project_list"}))
        assert reply.status == 303, reply.text
        cls.admin = admin

    # ---- helpers ----
    def query(self, sql, args=()):
        db = sqlite3.connect("file:%s?mode=ro" % self.service.path("data", "quillbook.db"), uri=True, timeout=30)
        try:
            return db.execute(sql, args).fetchall()
        finally:
            db.close()

    def user(self, login, password="demo"):
        browser = Browser(self.service)
        self.assertEqual(browser.login(login, password).status, 303)
        return browser

    def act(self, browser, **fields):
        """Posts an action; returns (the redirect's parameters, the page it leads to)."""
        reply = browser.post(urlencode(fields))
        self.assertEqual(reply.status, 303, reply.text[:2000])
        location = urlsplit(reply.header("Location"))
        target = location.path + ("?" + location.query if location.query else "")
        return dict(parse_qsl(location.query, keep_blank_values=True)), browser.get(target)

    def assert_refused(self, page, message):
        self.assertEqual(error_boxes(page.text), [message], page.text[:3000])

    def assert_quiet(self, page):
        self.assertEqual(error_boxes(page.text), [], page.text[:3000])

    def project(self, pid):
        rows = self.query("SELECT name, super, manager, permoverride, status, enabled, work, due_date, progress, "
                          "priority, descr FROM projects WHERE id=?", (pid,))
        return rows[0] if rows else None

    def add_project(self, name, parent, browser=None, **extra):
        fields = dict(act="add_project", name=name, parent=str(parent), page="projects")
        fields.update(extra)
        self.act(browser or self.admin, **fields)
        return self.query("SELECT MAX(id) FROM projects WHERE name=?", (name,))[0][0]

    # ---- project actions ----
    def test_add_with_details_and_redirect(self):
        redirect, page = self.act(self.admin, act="add_project", name="Pier 7 survey", parent="3", status="3",
                                  enabled="1", work="12,5", due="2031-2-28", progress="40", prio="2",
                                  descr="Quay walls\nand cranes", page="projects", sel="3")
        self.assert_quiet(page)
        # Only the unconsumed parameters come back: the browser shows the parent.
        self.assertEqual(redirect, {"page": "projects", "sel": "3"})
        pid = self.query("SELECT id FROM projects WHERE name='Pier 7 survey'")[0][0]
        name, parent, manager, _, status, enabled, work, due, progress, prio, descr = self.project(pid)
        self.assertEqual((parent, status, enabled, work, progress, prio, descr),
                         (3, 3, 1, 12.5, 40, 2, "Quay walls\nand cranes"))
        self.assertEqual(due, 47907)  # 2031-02-28 as a day number
        # The administrator holds 0x101 on the parent: he manages the new project.
        self.assertEqual(manager, 1)

    def test_add_without_status_takes_the_defaults(self):
        redirect, page = self.act(self.admin, act="add_project", name="Plain", parent="-1", enabled="0",
                                  work="x", page="projects")
        self.assert_quiet(page)
        # "enabled" and "work" are not read without "status" and return.
        self.assertEqual(redirect, {"page": "projects", "enabled": "0", "work": "x"})
        pid = self.query("SELECT id FROM projects WHERE name='Plain'")[0][0]
        self.assertEqual(self.project(pid)[1:], (1, 1, 0, 2, 1, 0.0, None, 0, 0, ""))

    def test_conversion_errors_store_nothing(self):
        before = self.query("SELECT COUNT(*) FROM projects")[0][0]
        cases = [
            ("parent missing", dict(name="Bad", status="2"), {}),
            ("parent not a number", dict(name="Bad", parent="top"), {"parent": "top"}),
            ("impossible due date", dict(name="Bad", parent="-1", status="2", enabled="1", work="1",
                                         due="2030-02-30", progress="0", prio="0"), {"progress": "0"}),
            ("work without digits", dict(name="Bad", parent="-1", status="2", enabled="1", work="abc",
                                         progress="0"), {"work": "abc"}),
            ("status but no enabled", dict(name="Bad", parent="-1", status="2"), {}),
            ("progress not whole", dict(name="Bad", parent="-1", status="2", enabled="1", work="1", due="",
                                        progress="12.5", prio="0"), {"progress": "12.5", "prio": "0"}),
        ]
        for what, fields, kept in cases:
            with self.subTest(what):
                redirect, page = self.act(self.admin, act="add_project", page="projects", **fields)
                self.assert_refused(page, BAD_PARAMS)
                for key, value in kept.items():
                    self.assertEqual(redirect.get(key), value, redirect)
                self.assertNotIn("name", redirect)
        self.assertEqual(self.query("SELECT COUNT(*) FROM projects")[0][0], before)

    def test_a_refused_new_project_comes_back_to_its_own_form_only(self):
        """jkowalski manages Development, not Internal (16): his new project
        there is refused, and what he typed (a description of accented and
        CJK letters too long for any address among it) comes back to his next
        page of the form, kept by his session; a password posted along is
        never kept, nor the view state "sel", which is not the form's and
        goes in the address. A reload, another session of his, and a link
        naming the fields get an empty form."""
        descr = "Crème brûlée à Zürich, 港口引航试点。\n" * 300
        posted = dict(act="add_project", page="projects", name="Pier é 港 & <co>", parent="16", status="3",
                      prio="3", due="2030-02-01", progress="5", work="2", enabled="1", descr=descr, sel="16",
                      password="hunter2")
        jkowalski = self.user("jkowalski")
        reply = jkowalski.post(urlencode(posted))
        location = urlsplit(reply.header("Location"))
        self.assertEqual((location.path, location.query), ("/", "page=newproject&sel=16"))
        target = "/?" + location.query
        page = jkowalski.get(target)
        self.assert_refused(page, ACCESS_DENIED)
        kept = [(name, text) for name, text in posted.items() if name not in ("act", "page", "password", "sel")]
        self.assertEqual(refused_form(page.text), kept)
        self.assertNotIn("hunter2", page.text)

        self.assertIsNone(refused_form(jkowalski.get(target).text), "a reload")
        link = jkowalski.get("/?page=newproject&parent=12&name=Elsewhere&descr=x&prio=3")
        self.assertIsNone(refused_form(link.text), "a link")
        self.assertNotIn("Elsewhere", link.text)
        jkowalski.post(urlencode(posted))
        self.assertIsNone(refused_form(self.user("jkowalski").get(target).text), "another session")
        self.assertEqual(self.query("SELECT COUNT(*) FROM projects WHERE name=?", (posted["name"],)), [(0,)])

    def test_move_and_its_refusals(self):
        outer = self.add_project("Move outer", 11)
        inner = self.add_project("Move inner", outer)
        target = self.add_project("Move target", 16)
        # Into its own subtree, and below itself.
        for parent in (inner, outer):
            with self.subTest(parent=parent):
                redirect, page = self.act(self.admin, act="edit_project", id=str(outer), name="Move outer",
                                          parent=str(parent), page="projects", sel=str(outer))
                self.assert_refused(page, CANNOT_MOVE)
                self.assertEqual(self.project(outer)[1], 11)
        # A move of the name and parent only ("status" empty).
        redirect, page = self.act(self.admin, act="edit_project", id=str(outer), name="Moved outer",
                                  parent=str(target), status="", page="projects", sel=str(outer))
        self.assert_quiet(page)
        # An empty "status" is only looked at, so it returns.
        self.assertEqual(redirect, {"page": "projects", "sel": str(outer), "status": ""})
        self.assertEqual(self.project(outer)[:2], ("Moved outer", target))
        self.assertEqual(self.project(inner)[1], outer)

    def test_an_editor_who_cannot_see_figures_keeps_the_planned_work(self):
        pid = self.add_project("Hidden work", 2, status="2", enabled="1", work="50", due="", progress="0",
                               prio="1", descr="")
        self.act(self.admin, act="add_projectpm", accessor="5", applysub="0", rights=str(0x10), id=str(pid),
                 page="projectpm")
        lchen = self.user("lchen")
        form = lchen.get("/?page=project&id=%d" % pid)
        self.assertIn("work:-1.0,", form.text)
        # The form sends what it has for the hidden figure.
        _, page = self.act(lchen, act="edit_project", id=str(pid), name="Hidden work", parent="2", status="3",
                           enabled="1", work="0", due="2030-1-2", progress="5", prio="2", descr="changed",
                           page="projects")
        self.assert_quiet(page)
        _, _, _, _, status, _, work, _, progress, prio, descr = self.project(pid)
        self.assertEqual((status, work, progress, prio, descr), (3, 50.0, 5, 2, "changed"))

    def test_move_by_a_manager_needs_rights_on_the_new_parent(self):
        # pnovak manages ERP rollout (4) but holds nothing that lets him add below Development (11).
        pnovak = self.user("pnovak")
        _, page = self.act(pnovak, act="edit_project", id="4", name="ERP rollout", parent="11", page="projects")
        self.assert_refused(page, ACCESS_DENIED)
        self.assertEqual(self.project(4)[1], 3)

    def test_delete_refusals(self):
        parent = self.add_project("Delete parent", 16)
        child = self.add_project("Delete child", parent)
        cases = [
            ("entries are booked", "4", HAS_ENTRIES),
            ("a sub-project is not listed", str(parent), HAS_SUBPROJECTS),
            ("the top project", "1", ESSENTIAL),
            ("an unknown project", "999999", NO_SUCH_ITEM),
        ]
        for what, ids, message in cases:
            with self.subTest(what):
                redirect, page = self.act(self.admin, act="delete_project", ids=ids, page="projects")
                self.assert_refused(page, message)
                self.assertEqual(redirect, {"page": "projects"})
        self.assertIsNotNone(self.project(4))
        self.assertIsNotNone(self.project(parent))
        # A user without the right to manage: nothing is deleted.
        _, page = self.act(self.user("lchen"), act="delete_project", ids=str(child), page="projects")
        self.assert_refused(page, ACCESS_DENIED)
        # The parent with its sub-project in one list goes, with its grants and notes.
        self.act(self.admin, act="add_comment", id=str(child), text="gone soon", page="vproject")
        _, page = self.act(self.admin, act="delete_project", ids="%d.%d" % (parent, child), page="projects")
        self.assert_quiet(page)
        self.assertIsNone(self.project(parent))
        self.assertEqual(self.query("SELECT COUNT(*) FROM projectnotes WHERE project=?", (child,))[0][0], 0)
        # An empty list deletes nothing and says nothing.
        _, page = self.act(self.admin, act="delete_project", ids="", page="projects")
        self.assert_quiet(page)

    def test_manager_and_override_keep_the_id(self):
        pid = self.add_project("Settings target", 16)
        redirect, page = self.act(self.admin, act="set_projectmngr", id=str(pid), manager="5", page="projectpm")
        self.assert_quiet(page)
        self.assertEqual(redirect, {"id": str(pid), "page": "projectpm"})
        self.assertEqual(self.project(pid)[2], 5)
        for value, stored in (("TRUE", 1), ("0", 0), ("1", 1), ("false", 0)):
            with self.subTest(overrule=value):
                redirect, page = self.act(self.admin, act="set_projectpm", id=str(pid), overrule=value,
                                          page="projectpm")
                self.assert_quiet(page)
                self.assertEqual(redirect, {"id": str(pid), "page": "projectpm"})
                self.assertEqual(self.project(pid)[3], stored)
        _, page = self.act(self.admin, act="set_projectpm", id=str(pid), overrule="yes", page="projectpm")
        self.assert_refused(page, BAD_PARAMS)
        # A manager id that names no user is refused.
        _, page = self.act(self.admin, act="set_projectmngr", id=str(pid), manager="4242", page="projectpm")
        self.assert_refused(page, NO_SUCH_ITEM)
        self.assertEqual(self.project(pid)[2], 5)
        # Without the right to manage.
        _, page = self.act(self.user("lchen"), act="set_projectpm", id="11", overrule="1", page="projects")
        self.assert_refused(page, ACCESS_DENIED)
        self.assertEqual(self.project(11)[3], 0)

    def test_recalc_only_by_post_and_for_administrators(self):
        _, page = self.act(self.user("sdubois"), act="recalc", page="projects")
        self.assert_refused(page, ACCESS_DENIED)
        # A link cannot change data: "act" counts only when posted.
        page = self.admin.get("/?page=projects&act=recalc")
        self.assertEqual(page.status, 200)
        self.assert_quiet(page)
        _, page = self.act(self.admin, act="recalc", page="projects")
        self.assert_quiet(page)
        stored, summed = self.query("SELECT timespent, (SELECT SUM(amount) FROM spendings WHERE spendingtype=1) "
                                    "FROM projects WHERE super=0")[0]
        self.assertAlmostEqual(stored, summed, places=6)

    # ---- project rights ----
    def grant_rows(self, pid):
        return self.query("SELECT accessor, rights, applysub FROM projectaccess WHERE project=? ORDER BY id", (pid,))

    def test_grant_redirects_follow_the_page(self):
        pid = self.add_project("Grant target", 16)
        redirect, page = self.act(self.admin, act="add_projectpm", accessor="14", applysub="1", rights="32",
                                  id=str(pid), page="projectpm")
        self.assert_quiet(page)
        self.assertEqual(redirect, {"id": str(pid), "page": "projectpm"})
        redirect, page = self.act(self.admin, act="add_projectpm", accessor="13", applysub="0", rights="5",
                                  id=str(pid), page="projectspm")
        self.assert_quiet(page)
        self.assertEqual(redirect, {"page": "projectspm"})
        # Stored as posted: 32 stays 32.
        self.assertEqual(self.grant_rows(pid), [(14, 32, 1), (13, 5, 0)])
        # "applysub" missing: the accessor was read, the rest returns.
        redirect, page = self.act(self.admin, act="add_projectpm", accessor="13", rights="5", id=str(pid),
                                  page="projectpm")
        self.assert_refused(page, BAD_PARAMS)
        self.assertEqual(redirect, {"rights": "5", "id": str(pid), "page": "projectpm"})
        # An edit changes the grant in place, on its own project.
        grant = self.query("SELECT id FROM projectaccess WHERE project=? AND accessor=13", (pid,))[0][0]
        redirect, page = self.act(self.admin, act="edit_projectpm", accessor="15", applysub="2", rights="9",
                                  id="11", edit_id=str(grant), page="projectpm")
        self.assert_quiet(page)
        self.assertEqual(redirect, {"id": "11", "page": "projectpm"})
        self.assertEqual(self.grant_rows(pid), [(14, 32, 1), (15, 9, 2)])
        _, page = self.act(self.admin, act="delete_projectpm", ids=str(grant), id=str(pid), page="projectpm")
        self.assert_quiet(page)
        self.assertEqual(self.grant_rows(pid), [(14, 32, 1)])

    def test_a_manager_cannot_grant_more_than_he_holds(self):
        sdubois = self.user("sdubois")  # manages 2 and below; part 4 allows 0x200 only
        before = self.grant_rows(3)
        for rights in (0x400, 0x800, 0x601):
            with self.subTest(rights=hex(rights)):
                _, page = self.act(sdubois, act="add_projectpm", accessor="9", applysub="0", rights=str(rights),
                                   id="3", page="projectpm")
                self.assert_refused(page, ACCESS_DENIED)
        self.assertEqual(self.grant_rows(3), before)
        _, page = self.act(sdubois, act="add_projectpm", accessor="9", applysub="0", rights=str(0x201), id="3",
                           page="projectpm")
        self.assert_quiet(page)
        grant = self.query("SELECT id FROM projectaccess WHERE project=3 AND accessor=9")[0][0]
        # Nor by editing a grant he was allowed to add.
        _, page = self.act(sdubois, act="edit_projectpm", accessor="9", applysub="0", rights=str(0x801), id="3",
                           edit_id=str(grant), page="projectpm")
        self.assert_refused(page, ACCESS_DENIED)
        self.assertEqual(self.query("SELECT rights FROM projectaccess WHERE id=?", (grant,))[0][0], 0x201)
        # Nor anything on a project he does not manage.
        _, page = self.act(sdubois, act="add_projectpm", accessor="9", applysub="0", rights="1", id="11",
                           page="projectspm")
        self.assert_refused(page, ACCESS_DENIED)
        # A grant of the Development project (not his) cannot be deleted by him.
        dev_grant = self.query("SELECT id FROM projectaccess WHERE project=11")[0][0]
        _, page = self.act(sdubois, act="delete_projectpm", ids=str(dev_grant), page="projectspm")
        self.assert_refused(page, ACCESS_DENIED)
        self.assertEqual(len(self.query("SELECT id FROM projectaccess WHERE id=?", (dev_grant,))), 1)

    def test_managed_projects_page_leaves_out_disabled_projects(self):
        pid = self.add_project("Soon disabled", 16)
        self.act(self.admin, act="add_projectpm", accessor="13", applysub="0", rights="1", id=str(pid),
                 page="projectspm")
        grant = self.query("SELECT id FROM projectaccess WHERE project=?", (pid,))[0][0]
        self.assertIn("obj:[1,%d],id:%d}" % (pid, grant), self.admin.get("/?page=projectspm").text)
        _, page = self.act(self.admin, act="edit_project", id=str(pid), name="Soon disabled", parent="16",
                           status="2", enabled="0", work="0", due="", progress="0", prio="0", descr="",
                           page="projects")
        self.assert_quiet(page)
        self.assertNotIn("obj:[1,%d]" % pid, self.admin.get("/?page=projectspm").text)

    # ---- notes ----
    def test_note_actions_and_their_rights(self):
        # Below Customer projects lchen (Development) holds no right at all.
        pid = self.add_project("Notes target", 2)
        lchen = self.user("lchen")
        redirect, page = self.act(self.admin, act="add_comment", id=str(pid), text="First <b>note</b>",
                                  page="vproject")
        self.assert_quiet(page)
        self.assertEqual(redirect, {"id": str(pid), "page": "vproject"})
        note = self.query("SELECT id, user, content FROM projectnotes WHERE project=?", (pid,))[0]
        self.assertEqual(note[1:], (1, "First <b>note</b>"))
        # A user without note rights: nothing is added, changed or deleted.
        for fields in (dict(act="add_comment", id=str(pid), text="mine"),
                       dict(act="edit_comment", noteid=str(note[0]), text="changed"),
                       dict(act="del_comment", id=str(pid), noteid=str(note[0]))):
            with self.subTest(fields["act"]):
                _, page = self.act(lchen, page="projects", **fields)
                self.assert_refused(page, ACCESS_DENIED)
        self.assertEqual(self.query("SELECT content FROM projectnotes WHERE project=?", (pid,)),
                         [("First <b>note</b>",)])
        # Edit: "noteid" and "text" are used up, "id" brings the page back.
        redirect, page = self.act(self.admin, act="edit_comment", noteid=str(note[0]), text="", id=str(pid),
                                  page="vproject")
        self.assert_quiet(page)
        self.assertEqual(redirect, {"id": str(pid), "page": "vproject"})
        self.assertEqual(self.query("SELECT content, edituser FROM projectnotes WHERE id=?", (note[0],)),
                         [("", 1)])
        # Delete of a note that does not exist; then of the real one, which keeps "noteid".
        _, page = self.act(self.admin, act="del_comment", id=str(pid), noteid="999999", page="vproject")
        self.assert_refused(page, NO_SUCH_ITEM)
        redirect, page = self.act(self.admin, act="del_comment", id=str(pid), noteid=str(note[0]), page="vproject")
        self.assert_quiet(page)
        self.assertEqual(redirect, {"id": str(pid), "noteid": str(note[0]), "page": "vproject"})
        self.assertEqual(self.query("SELECT COUNT(*) FROM projectnotes WHERE project=?", (pid,))[0][0], 0)
        _, page = self.act(self.admin, act="add_comment", id="", text="x", page="projects")
        self.assert_refused(page, BAD_PARAMS)

    # ---- pages ----
    def test_page_failures(self):
        cases = [
            ("project of an unknown id", "/?page=project&id=999999", NO_SUCH_ITEM),
            ("view of an unknown id", "/?page=vproject&id=999999", NO_SUCH_ITEM),
            ("view without id", "/?page=vproject", "An error occured, code: 306"),
            ("rights of an unknown id", "/?page=projectpm&id=999999", NO_SUCH_ITEM),
            ("list with a bad fe", "/?page=project_list&fe=x", "An error occured, code: 306"),
        ]
        for what, path, message in cases:
            with self.subTest(what):
                page = self.admin.get(path)
                self.assertEqual(page.status, 200)
                self.assertIn("<title>Error", page.text)
                self.assertEqual(error_boxes(page.text), [message])
        lchen = self.user("lchen")
        for path in ("/?page=project&id=9", "/?page=vproject&id=9", "/?page=projectpm&id=11"):
            with self.subTest(path):
                page = lchen.get(path)
                self.assertEqual(error_boxes(page.text), [ACCESS_DENIED], page.text[:2000])

    def test_page_data(self):
        page = self.admin.get("/?page=projects&id=abc")
        self.assertIn("var listprjid=1;", page.text)
        self.assertIn("var projectrootid=1;", page.text)
        page = self.admin.get("/?page=projects&id=424242")
        self.assertIn("var listprjid=424242;", page.text)
        page = self.admin.get("/?page=project_list")
        self.assertIn("var pmcols=false;\r\nvar prjs_only_enabled = 1;", page.text)
        self.assertNotIn('name:"Archive 2009"', page.text)
        page = self.admin.get("/?page=project_list&fe=0&lvl=1&pmc=1")
        self.assertIn("var pmcols=true;", page.text)
        self.assertIn('name:"Internal"', page.text)
        self.assertNotIn('name:"Archive 2009"', page.text)  # level 2
        page = self.admin.get("/?page=newproject")
        self.assertIn("var theprj = null;", page.text)
        page = self.admin.get("/?page=vproject&id=9")
        self.assertIn('code:"C-300"', page.text)
        self.assertIn("var prjnotes = [", page.text)
        # The inherited grants of a project below a stop: the grandparent's
        # reach-1 grant and manager are cut off, reach-2 grants pass.
        page = self.admin.get("/?page=projectpm&id=10")
        inherited = re.search(r"var inhprjpms = \[(.*?)\];", page.text, re.S).group(1)
        self.assertIn("{accessor:15,rights:1041,applysub:2,obj:[1,1],id:2}", inherited)
        self.assertNotIn("obj:[1,2]", inherited)  # Customer projects, above the stop
        self.assertIn("obj:[1,9]", inherited)  # Alpine Clinic's own manager and grant
        self.assertIn("obj:[0,1]", inherited)  # system grants
        # A member of no managing role: "projectspm" lists nothing.
        page = self.user("lchen").get("/?page=projectspm")
        self.assertRegex(page.text, r"var prjpms = \[\];")


if __name__ == "__main__":
    unittest.main()
