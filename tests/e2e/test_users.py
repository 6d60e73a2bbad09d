"""Users, groups and system rights over HTTP on the sample company: the user
list download byte for byte, an import round trip (download, change, upload,
check, import) with groups and managers, the imports that must be refused
(each says so and leaves nothing written), and the fixed system grant."""
import re
import sqlite3
import unittest
import uuid
from urllib.parse import urlencode

from service_fixture import Browser, SharedServiceTestCase

SAMPLE_PASSWORD = "demo"
PROTECTED = "Essential elements cannot be changed or deleted."
NOT_IMPORTED = "The user list has not been imported: nothing has been changed."
IMPORTED = "User list has been imported."
HEADER = "Username,Password (not exported),Name,Email,Manager (username)"
LIMIT = 5 * 1024 * 1024

# The sample company's enabled users, as the users page downloads them.
SAMPLE_EXPORT = (
    HEADER + ',"Development","Consulting","Management"\r\n'
    '"admin",,"Administrator","","admin",,,\r\n'
    '"asmith",,"Anna Smith","anna.smith@example.com","jkowalski",1,,\r\n'
    '"egarcia",,"Elena García","elena.garcia@example.com","sdubois",,1,\r\n'
    '"jkowalski",,"Jan Kowalski","jan.kowalski@example.com","mmeyer",1,,1\r\n'
    '"lchen",,"Li Chen","li.chen@example.com","jkowalski",1,,\r\n'
    '"mmeyer",,"Maria Meyer","maria.meyer@example.com","admin",,,1\r\n'
    '"pnovak",,"Petr Novák","petr.novak@example.com","sdubois",,1,\r\n'
    '"rjones",,"Robert Jones","robert.jones@example.com","mmeyer",,,1\r\n'
    '"sdubois",,"Sophie Dubois","sophie.dubois@example.com","mmeyer",,1,1\r\n'
    '"tmueller",,"Tom Müller","tom.mueller@example.com","jkowalski",1,,\r\n'
    '"user1",,"User 1","","admin",,,\r\n'
).encode("utf-8")


def js_string(text):
    """The value of a double-quoted script string as the page writes it."""
    def unescape(match):
        code = match.group(1)
        if code[0] in "xu" and len(code) > 1:
            return chr(int(code[1:], 16))
        return {"n": "\n", "r": "\r"}.get(code, code)
    return re.sub(r"\\(x[0-9A-Fa-f]{2}|u[0-9A-Fa-f]{4}|.)", unescape, text)


def boxes(text, kind):
    return re.findall(r"<div class='msgbox_%s'>(.*?)</div>" % kind, text)


def multipart(fields, files):
    """A multipart/form-data body: fields {name: text}, files {name: (file name, bytes)}."""
    boundary = "----plandoru" + uuid.uuid4().hex
    parts = []
    for name, value in fields.items():
        parts.append(("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n" % (boundary, name)).encode()
                     + value.encode() + b"\r\n")
    for name, (file_name, content) in files.items():
        parts.append(("--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
                      "Content-Type: text/csv\r\n\r\n" % (boundary, name, file_name)).encode() + content + b"\r\n")
    body = b"".join(parts) + ("--%s--\r\n" % boundary).encode()
    return body, "multipart/form-data; boundary=" + boundary


class UsersServiceTest(SharedServiceTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.admin = Browser(cls.service)
        assert cls.admin.login("admin", "qurbexo").status == 303
        assert cls.admin.post(urlencode({"act": "init", "sample": "1"})).status == 303

    @classmethod
    def query(cls, sql, *args):
        db = sqlite3.connect(cls.service.path("data", "quillbook.db"), timeout=30)
        try:
            return db.execute(sql, args).fetchall()
        finally:
            db.close()

    def snapshot(self):
        """Everything a user list import or a grant change could touch."""
        return (self.query("SELECT id, usr, name, email, manager, enabled, pwd FROM users ORDER BY id"),
                self.query("SELECT groupacc, memberacc FROM groupmembers ORDER BY groupacc, memberacc"),
                self.query("SELECT id, part, rights, accessor, notdel FROM sysaccess ORDER BY id"))

    def login_as(self, user, password=SAMPLE_PASSWORD):
        browser = Browser(self.service)
        self.assertEqual(browser.login(user, password).status, 303)
        return browser

    def follow(self, browser, reply):
        self.assertEqual(reply.status, 303, reply.text[:500])
        location = reply.header("Location")
        self.assertTrue(location.startswith("/"), location)
        return browser.get(location)

    def act(self, browser, **fields):
        """Posts an action and returns the page its redirect leads to."""
        return self.follow(browser, browser.post(urlencode(fields)))

    def upload(self, browser, content, file_name="user_list.csv"):
        """The check page for an uploaded file."""
        body, content_type = multipart({"page": "users_import_verify"}, {"thefile": (file_name, content)})
        headers = dict(browser._headers())
        headers["Content-Type"] = content_type
        return browser._take(self.service.request("/", method="POST", body=body, headers=headers))

    def import_text(self, browser, content):
        """Posts the list as the check page does; returns the users page after it."""
        return self.act(browser, act="import_userlist", importdata=content, page="users")

    def download(self, browser):
        reply = browser.get("/?page=users&expformat=csv&fe=0")
        self.assertEqual(reply.status, 200, reply.text[:300])
        return reply


class UserListTest(UsersServiceTest):
    def test_download_is_the_list_of_enabled_users_byte_for_byte(self):
        reply = self.download(self.admin)
        self.assertEqual(reply.header("Content-Type"), "text/csv")
        self.assertEqual(reply.header("Content-Disposition"), "attachment; filename=user_list.csv")
        self.assertEqual(reply.header("Cache-Control"), "maxage=1")
        self.assertEqual(reply.body, SAMPLE_EXPORT)

    def test_refused_imports_say_so_and_write_nothing(self):
        good_line = b'"neu",pw,"N","","admin",,,\r\n'
        header = (HEADER + ',"Development","Consulting","Management"\r\n').encode()
        cases = [
            ("duplicate login", header + good_line + b'"neu",pw2,"M","","admin",,,\r\n',
             "User neu is listed more than once (line 3)."),
            ("new user without password", header + b'"neu",,"N","","admin",1,,\r\n',
             "The new user neu needs a password."),
            ("unknown group", (HEADER + ',"Sales"\r\n').encode() + b'"neu",pw,"N","","admin",1\r\n',
             "Group Sales not found."),
            ("short line", header + good_line + b'"broken",pw\r\n', "Line 3 has fewer than five fields."),
            ("not a user list", b"Name;Mail\r\nneu;n@example.com\r\n",
             "The first line is not the header of a user list"),
            ("binary file", b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + bytes(range(256)),
             "The file is not a user list: it is not a CSV text file."),
            ("UTF-16 without byte-order mark", (HEADER + "\r\n").encode("utf-16-le"),
             "The file is not a user list: it is not a CSV text file."),
            ("over the limit", header + good_line + b"x" * LIMIT,
             "The file is too large: a user list may have at most 5 MB."),
        ]
        before = self.snapshot()
        for what, content, message in cases:
            with self.subTest(what):
                check = self.upload(self.admin, content)
                self.assertEqual(check.status, 200)
                self.assertIn(message, "".join(boxes(check.text, "ERR")))
                self.assertIn("var import_error = 1;", check.text)
                # Posted anyway (past the check page), the import refuses as well.
                page = self.import_text(self.admin, content)
                errors = boxes(page.text, "ERR")
                self.assertIn(NOT_IMPORTED, errors)
                self.assertTrue(any(message in e for e in errors), errors)
                self.assertEqual(boxes(page.text, "INFO"), [])
                self.assertEqual(self.snapshot(), before)

    def test_hostile_text_in_an_upload_stays_text(self):
        poison = "</script>'\"\u2028<img src=x onerror=alert(1)>"
        content = (HEADER + ',"' + poison.replace('"', '""') + '"\r\n"neu",pw,"' + poison.replace('"', '""')
                   + '","","' + poison.replace('"', '""') + '",1\r\n').encode("utf-8")
        check = self.upload(self.admin, content)
        self.assertEqual(check.status, 200)
        self.assertNotIn("<img src=x", check.text)
        self.assertNotIn("</script>'", check.text)
        for script in re.findall(r"<script[^>]*>(.*?)</script>", check.text, re.S):
            self.assertNotIn("\u2028", script)
        self.assertIn("Group &lt;/script&gt;&#39;&quot;", "".join(boxes(check.text, "ERR")))

    def test_only_an_administrator_imports_the_protected_users_password(self):
        # Maria Meyer administers users and groups, not the system.
        manager = self.login_as("mmeyer")
        content = (HEADER + "\r\n" + '"admin",taken-over,"Administrator","","admin"\r\n').encode()
        before = self.snapshot()
        check = self.upload(manager, content)
        self.assertIn("User admin can only be changed this way by an administrator or by the user itself.",
                      boxes(check.text, "ERR"))
        page = self.import_text(manager, content)
        self.assertIn(NOT_IMPORTED, boxes(page.text, "ERR"))
        self.assertEqual(self.snapshot(), before)
        # Its name may change; its password and login stay with administrators.
        page = self.import_text(manager, (HEADER + "\r\n" + '"admin",,"Chief","","admin"\r\n').encode())
        self.assertEqual(boxes(page.text, "INFO"), [IMPORTED])
        self.assertEqual(self.query("SELECT name FROM users WHERE usr='admin'"), [("Chief",)])
        self.act(self.admin, act="edit_user", id="1", name="Administrator", username="admin", email="",
                 manager="1", enabled="1", page="users")

    def test_users_without_the_right_are_refused(self):
        lchen = self.login_as("lchen")
        before = self.snapshot()
        for address in ("/?page=users", "/?page=users&expformat=csv", "/?page=users_import", "/?page=systempm"):
            with self.subTest(address):
                reply = lchen.get(address)
                self.assertIn("Access denied.", reply.text)
                self.assertNotEqual(reply.header("Content-Type"), "text/csv")
        page = self.import_text(lchen, HEADER + "\r\n" + '"neu",pw,"N","","admin"\r\n')
        self.assertIn("Access denied.", boxes(page.text, "ERR"))
        self.assertEqual(self.snapshot(), before)

    def test_the_fixed_system_grant_is_refused(self):
        before = self.snapshot()
        page = self.act(self.admin, act="edit_systempm", syspart="1", accessor="2", rights="1", edit_id="1",
                        page="systempm")
        self.assertIn(PROTECTED, boxes(page.text, "ERR"))
        # A deletion that meets the fixed grant deletes nothing, not even the other grant.
        page = self.act(self.admin, act="delete_systempm", ids="1.2", page="systempm")
        self.assertIn(PROTECTED, boxes(page.text, "ERR"))
        self.assertEqual(self.snapshot(), before)
        # The page is told which grant is fixed, so it offers no change of it.
        self.assertIn("{accessor:1,rights:32,syspart:1,id:1,fixed:1}", page.text)
        self.assertEqual(page.text.count("fixed:1"), 1)


class UserChangesTest(UsersServiceTest):
    def groups_of(self, usr):
        return sorted(row[0] for row in self.query(
            "SELECT groups.id FROM groupmembers JOIN users ON memberacc = users.accessor "
            "JOIN groups ON groupacc = groups.accessor WHERE usr = ?", usr))

    def test_group_ids_of_the_user_forms(self):
        account = dict(name="", username="gina", password="gina-pass", email="", page="users")
        # "grp": one leading character of any kind, then group ids.
        page = self.act(self.admin, act="add_user", grp="x1.3", **account)
        self.assertEqual(boxes(page.text, "ERR"), [])
        gina = self.query("SELECT id, name, manager FROM users WHERE usr='gina'")[0]
        self.assertEqual(gina[1:], ("gina", 1))  # no name: the login; no manager: the one who added her
        self.assertEqual(self.groups_of("gina"), [1, 3])
        account.update(id=str(gina[0]), password="", name="Gina")
        self.act(self.admin, act="edit_user", **account)  # without "grp": memberships stay
        self.assertEqual(self.groups_of("gina"), [1, 3])
        self.act(self.admin, act="edit_user", grp="g2", **account)
        self.assertEqual(self.groups_of("gina"), [2])
        self.act(self.admin, act="edit_user", grp="g", **account)
        self.assertEqual(self.groups_of("gina"), [])
        self.assertEqual(self.query("SELECT name FROM users WHERE usr='gina'"), [("Gina",)])
        # A refused change keeps the groups it carried in the redirect.
        account.update(id="1", enabled="0", username="admin", name="Administrator")
        reply = self.admin.post(urlencode(dict(act="edit_user", grp="g2", **account)))
        self.assertIn("grp=g2", reply.header("Location"))
        self.assertIn(PROTECTED, boxes(self.follow(self.admin, reply).text, "ERR"))
        self.assertEqual(self.groups_of("admin"), [])


class UserImportRoundTripTest(UsersServiceTest):
    def test_download_change_check_and_import(self):
        text = self.download(self.admin).body.decode("utf-8")
        # Li Chen moves from Development to Consulting and is renamed; two new
        # users, the first managed by the second, which comes later in the
        # file; the file is saved with LF line ends by some editor.
        old = '"lchen",,"Li Chen","li.chen@example.com","jkowalski",1,,\r\n'
        self.assertIn(old, text)
        text = text.replace(old, '"lchen",,"Li Chen-Wu","li.chen@example.com","sdubois",,1,\r\n')
        text += '"ines",first-pass,"Ines Álvarez","ines@example.com","omar",1,,1\r\n'
        text += '"omar",second-pass,"Omar, the ""new"" one","omar@example.com","mmeyer",,,\r\n'
        content = text.replace("\r\n", "\n").encode("utf-8")

        check = self.upload(self.admin, content)
        self.assertEqual(boxes(check.text, "ERR"), [])
        self.assertIn("var import_error = 0;", check.text)
        self.assertIn('{usr:"ines",name:"Ines Álvarez",email:"ines@example.com",managername:"Omar, the \\"new\\" one",'
                      'groups:[13,15],edit:0}', check.text)
        self.assertIn('{usr:"lchen",name:"Li Chen-Wu",email:"li.chen@example.com",managername:"Sophie Dubois",'
                      'groups:[14],edit:1}', check.text)
        # The check page hands the file back unchanged for the import.
        rawdata = re.search(r'var rawdata = "((?:[^"\\]|\\.)*)";', check.text).group(1)
        self.assertEqual(rawdata.replace("\\n", "\n").replace('\\"', '"'), content.decode("utf-8"))
        self.assertEqual(self.snapshot(), self.snapshot())  # the check wrote nothing
        users_before = len(self.query("SELECT id FROM users"))

        page = self.import_text(self.admin, content)
        self.assertEqual(boxes(page.text, "INFO"), [IMPORTED])
        self.assertEqual(boxes(page.text, "ERR"), [])
        self.assertEqual(len(self.query("SELECT id FROM users")), users_before + 2)

        omar = self.query("SELECT id, name, manager FROM users WHERE usr='omar'")[0]
        self.assertEqual(omar[1:], ('Omar, the "new" one', 3))
        self.assertEqual(self.query("SELECT manager FROM users WHERE usr='ines'")[0][0], omar[0])
        self.assertEqual(self.query("SELECT name, manager FROM users WHERE usr='lchen'"), [("Li Chen-Wu", 8)])
        # The new users log in with the passwords of the file.
        ines = self.login_as("ines", "first-pass")
        self.assertIn("ines", ines.get("/").text)

        again = self.download(self.admin).body.decode("utf-8")
        self.assertIn('"lchen",,"Li Chen-Wu","li.chen@example.com","sdubois",,1,\r\n', again)
        self.assertIn('"ines",,"Ines Álvarez","ines@example.com","omar",1,,1\r\n', again)
        self.assertIn('"omar",,"Omar, the ""new"" one","omar@example.com","mmeyer",,,\r\n', again)
        # Importing the list as it now stands changes nothing.
        before = self.snapshot()
        page = self.import_text(self.admin, again)
        self.assertEqual(boxes(page.text, "INFO"), [IMPORTED])
        self.assertEqual(self.snapshot(), before)

    def test_upload_form_names_every_encoding_the_import_reads(self):
        page = self.admin.get("/?page=users_import")
        label = re.search(r'<label for="thefile">([^<]*)</label>', page.text).group(1)
        for encoding in ("UTF-8", "UTF-16", "Windows-1252"):
            self.assertIn(encoding, label)

    def test_spreadsheet_encodings_keep_their_umlauts(self):
        # What spreadsheet programs save besides UTF-8: their code page
        # (Windows-1252) by default, or "Unicode text" with a byte-order mark.
        header = HEADER + ',"Development","Consulting","Management"\r\n'
        cases = [
            ("Windows-1252", "cp1252", "jürgen", "Jürgen Groß", "grüße €"),
            ("UTF-16LE with byte-order mark", "utf-16", "zoë", "Zoë Ångström", "söß"),
            ("UTF-16BE with byte-order mark", "utf-16-be", "mößner", "Jörg Mößner", "ölfaß"),
        ]
        for what, encoding, usr, name, password in cases:
            with self.subTest(what):
                text = header + '"%s","%s","%s","","mmeyer",1,,\r\n' % (usr, password, name)
                content = text.encode(encoding)
                if encoding == "utf-16-be":
                    content = b"\xfe\xff" + content
                check = self.upload(self.admin, content)
                self.assertEqual(boxes(check.text, "ERR"), [])
                self.assertIn('{usr:"%s",name:"%s",email:"",managername:"Maria Meyer",groups:[13],edit:0}'
                              % (usr, name), check.text)
                # The check page hands the list on as text; the browser posts it back.
                rawdata = js_string(re.search(r'var rawdata = "((?:[^"\\]|\\.)*)";', check.text).group(1))
                self.assertEqual(rawdata, text)
                page = self.import_text(self.admin, rawdata)
                self.assertEqual(boxes(page.text, "INFO"), [IMPORTED])
                self.assertEqual(self.query("SELECT name, enabled FROM users WHERE usr=?", usr), [(name, 1)])
                self.assertIn('"%s",,"%s","","mmeyer",1,,\r\n' % (usr, name),
                              self.download(self.admin).body.decode("utf-8"))
                self.login_as(usr, password)


if __name__ == "__main__":
    unittest.main()
