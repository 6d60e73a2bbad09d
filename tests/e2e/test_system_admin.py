"""System administration over HTTP: custom fields and categories with their
refusals, the settings round trip (the SMTP password never comes back), the
database download taken while others book, and the e-mail queue with a test
e-mail that reaches a real SMTP server on loopback."""
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from urllib.parse import urlencode

from service_fixture import Browser, SharedServiceTestCase

SAMPLE_PASSWORD = "demo"
PARAM_ERROR = "One or more action parameters are incorrect or missing."
ACCESS_DENIED = "Access denied."
NO_SUCH_ITEM = "The specified item does not exist."
NOT_DISABLED = "The action is only possible for items that are not enabled. First set Enabled to false."
CANNOT_MOVE = "The item cannot be moved to the specified location."
HAS_CHILDREN = "The item has not been deleted, because the project contains subprojects."
IN_USE = "The item has not been deleted, because time or spendings have been booked on the item."
NOT_SUPPORTED = "The action is not supported"
SAVED = "Changes have been saved."


def boxes(page, kind):
    return re.findall(r"<div class='msgbox_%s'>(.*?)</div>" % kind, page.text)


class SystemAdminTest(SharedServiceTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        admin = Browser(cls.service)
        assert admin.login("admin", "qurbexo").status == 303
        assert admin.post(urlencode({"act": "init", "sample": "1"})).status == 303
        cls.admin = admin
        cls.user = Browser(cls.service)
        assert cls.user.login("lchen", SAMPLE_PASSWORD).status == 303

    @classmethod
    def query(cls, sql, *args):
        db = sqlite3.connect(cls.service.path("data", "quillbook.db"), timeout=30)
        try:
            rows = db.execute(sql, args).fetchall()
            db.commit()
            return rows
        finally:
            db.close()

    def act(self, browser, page, **fields):
        """Posts an action and follows its redirect; returns (location, page)."""
        fields["page"] = page
        reply = browser.post(urlencode(fields))
        self.assertEqual(reply.status, 303, reply.text[:300])
        location = reply.header("Location")
        path = location
        return path, browser.get(path)

    # ---- custom fields ----
    def test_fields_are_added_changed_and_deleted_with_their_columns(self):
        path, page = self.act(self.admin, "fields", act="add_field", name="Ticket no./", datatype="0",
                              spendingtype="1", enabled="1")
        self.assertEqual(boxes(page, "ERR"), [])
        self.assertEqual(path, "/?page=fields")
        (field_id, name, required), = self.query(
            "SELECT id, name, required FROM logfields WHERE name LIKE 'Ticket%'")
        self.assertEqual((name, required), ("Ticket no./", 0))
        columns = [row[1] for row in self.query("PRAGMA table_info(spendings)")]
        self.assertIn("custom%d" % field_id, columns)
        self.assertIn('name:"Ticket no.\\/"', self.admin.get("/?page=fields").text)

        # An enabled field is not deleted; a disabled one is, with its column.
        _, page = self.act(self.admin, "fields", act="del_field", id=str(field_id))
        self.assertEqual(boxes(page, "ERR"), [NOT_DISABLED])
        self.act(self.admin, "fields", act="edit_field", id=str(field_id), name="Ticket", enabled="0",
                 datatype="2")
        self.assertEqual(self.query("SELECT name, enabled, datatype FROM logfields WHERE id=?", field_id),
                         [("Ticket", 0, 0)])
        _, page = self.act(self.admin, "fields", act="del_field", id=str(field_id))
        self.assertEqual(boxes(page, "ERR"), [])
        columns = [row[1] for row in self.query("PRAGMA table_info(spendings)")]
        self.assertNotIn("custom%d" % field_id, columns)

    def test_field_actions_refuse_bad_parameters_and_missing_rights(self):
        before = self.query("SELECT COUNT(*) FROM logfields")
        path, page = self.act(self.admin, "fields", act="add_field", name="X", datatype="0", spendingtype="1")
        self.assertEqual(boxes(page, "ERR"), [PARAM_ERROR])
        self.assertEqual(self.query("SELECT COUNT(*) FROM logfields"), before)
        _, page = self.act(self.user, "project_list", act="add_field", name="X", datatype="0", spendingtype="1",
                           enabled="1")
        self.assertEqual(boxes(page, "ERR"), [ACCESS_DENIED])
        self.assertEqual(self.query("SELECT COUNT(*) FROM logfields"), before)
        for target in ("/?page=fields", "/?page=categories&fieldid=1"):
            page = self.user.get(target)
            self.assertIn(ACCESS_DENIED, page.text, target)
        self.assertIn(NO_SUCH_ITEM, self.admin.get("/?page=categories&fieldid=2").text, "a text field has no list")
        self.assertIn("msgbox_ERR", self.admin.get("/?page=fields&fe=x").text)

    # ---- categories ----
    def test_categories_keep_their_tree_and_refuse_what_would_break_it(self):
        root, = self.query("SELECT id FROM categories WHERE field=1 AND supercat=0")[0]
        path, page = self.act(self.admin, "categories", act="add_cat", name="Trip zone", parent=str(root),
                              fieldid="1", enabled="1", costf="1,5")
        self.assertEqual(path, "/?fieldid=1&page=categories")
        self.assertEqual(boxes(page, "ERR"), [])
        travel, costf = self.query("SELECT id, costf FROM categories WHERE name='Trip zone'")[0]
        self.assertEqual(costf, 1.5)
        self.act(self.admin, "categories", act="add_cat", name="Trip train", parent=str(travel), fieldid="1",
                 enabled="1", costf="-2")
        train, costf = self.query("SELECT id, costf FROM categories WHERE name='Trip train'")[0]
        self.assertEqual(costf, 2.0)
        self.assertIn('name:"Trip train",parentid:%d' % travel, page.text + self.admin.get(path).text)

        cases = [
            ({"act": "edit_cat", "id": str(travel), "name": "Trip zone", "parent": str(train), "fieldid": "1",
              "enabled": "1", "costf": "1"}, CANNOT_MOVE),
            ({"act": "edit_cat", "id": str(travel), "name": "Trip zone", "parent": str(root), "fieldid": "3",
              "enabled": "1", "costf": "1"}, NO_SUCH_ITEM),
            ({"act": "del_cat", "ids": "%d.%d" % (train, travel), "fieldid": "1"}, HAS_CHILDREN),
            ({"act": "del_cat", "ids": str(root), "fieldid": "1"}, HAS_CHILDREN),
            ({"act": "add_cat", "name": "Bad", "parent": str(root), "fieldid": "1", "enabled": "1", "costf": ""},
             PARAM_ERROR),
        ]
        for fields, message in cases:
            _, page = self.act(self.admin, "categories", **fields)
            self.assertEqual(boxes(page, "ERR"), [message], fields)
        self.assertEqual(len(self.query("SELECT id FROM categories WHERE name IN ('Trip zone', 'Trip train', 'Bad')")), 2)

        used, = self.query("SELECT custom1 FROM spendings WHERE custom1 > 0 LIMIT 1")[0]
        _, page = self.act(self.admin, "categories", act="del_cat", ids="%d.%d" % (train, int(used)), fieldid="1")
        self.assertEqual(boxes(page, "ERR"), [IN_USE])
        self.assertEqual(len(self.query("SELECT id FROM categories WHERE id=?", train)), 1, "nothing deleted")
        for category in (train, travel):
            _, page = self.act(self.admin, "categories", act="del_cat", ids=str(category), fieldid="1")
            self.assertEqual(boxes(page, "ERR"), [])
        self.assertEqual(self.query("SELECT id FROM categories WHERE name IN ('Trip zone', 'Trip train')"), [])

        # A new list field has only its root, which cannot be deleted.
        self.act(self.admin, "fields", act="add_field", name="Empty list", datatype="2", spendingtype="2", enabled="1")
        field, = self.query("SELECT id FROM logfields WHERE name='Empty list'")[0]
        empty_root, = self.query("SELECT id FROM categories WHERE field=? AND supercat=0", field)[0]
        self.assertIn("var catlist = [", self.admin.get("/?page=categories&fieldid=%d" % field).text)
        _, page = self.act(self.admin, "categories", act="del_cat", ids=str(empty_root), fieldid=str(field))
        self.assertEqual(boxes(page, "ERR"), [NOT_SUPPORTED])

    # ---- settings ----
    def settings_post(self, **extra):
        fields = {"act": "edit_settings", "nf": "1", "cf": "EUR", "df": "4", "datedow": "0", "costf": "12,5"}
        fields.update(extra)
        return self.act(self.admin, "settings", **fields)

    def stored(self, name):
        rows = self.query("SELECT value FROM configs WHERE name=?", name)
        return rows[0][0] if rows else None

    def test_settings_round_trip_and_the_password_never_comes_back(self):
        path, page = self.settings_post(EmailUsr="mailer", EmailPwd="s3cret-Pw", SenderEmail="a@b.test")
        self.assertEqual(path, "/?page=settings")
        self.assertEqual(boxes(page, "INFO"), [SAVED])
        self.assertEqual([self.stored(n) for n in ("NumberFmt", "CurSym", "DateFmt", "DateDow", "TimeCostF")],
                         ["1", "EUR", "4", "0", "12.5"])
        self.assertNotEqual(self.stored("EmailPwd"), "s3cret-Pw")
        page = self.admin.get("/?page=settings")
        self.assertNotIn("s3cret", page.text)
        self.assertNotIn(self.stored("EmailPwd"), page.text)
        self.assertIn("var EmailPwdSet = 1;", page.text)
        self.assertIn("cfg['EmailUsr'] = \"mailer\";", page.text)

        # Absent keeps, present and empty replaces.
        self.settings_post(EmailUsr="")
        self.assertEqual(self.stored("EmailUsr"), "")
        self.assertIn("var EmailPwdSet = 1;", self.admin.get("/?page=settings").text)
        self.settings_post(EmailPwd="")
        self.assertIn("var EmailPwdSet = 0;", self.admin.get("/?page=settings").text)

        before = self.stored("CurSym")
        _, page = self.settings_post(costf="abc", cf="XXX")
        self.assertEqual(boxes(page, "ERR"), [PARAM_ERROR])
        self.assertEqual(self.stored("CurSym"), before)
        _, page = self.act(self.user, "settings", act="edit_settings", nf="0", cf="$", df="0", datedow="1",
                           costf="1")
        self.assertEqual(boxes(page, "ERR"), [ACCESS_DENIED])
        self.assertEqual(self.stored("CurSym"), before)

    # ---- database download ----
    def test_database_download_is_a_consistent_copy_taken_while_others_book(self):
        stop = threading.Event()
        writing = threading.Event()
        booked = []

        def book():
            writer = sqlite3.connect(self.service.path("data", "quillbook.db"), timeout=30)
            try:
                n = 0
                while not stop.is_set():
                    writer.execute("INSERT INTO emailqueue(subject, content, addressees, date) "
                                   "VALUES('burst', '', 'x@y.test', 46000)")
                    writer.commit()
                    n += 1
                    writing.set()
                booked.append(n)
            finally:
                writing.set()
                writer.close()

        thread = threading.Thread(target=book)
        thread.start()
        try:
            # The copy is asked for once the writer is under way, however
            # late a busy machine runs its thread.
            writing.wait()
            reply = self.admin.get("/?page=system&do=backup")
        finally:
            stop.set()
            thread.join()
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Content-Type"), "application/octet-stream")
        self.assertEqual(reply.header("Cache-Control"), "maxage=1")
        self.assertRegex(reply.header("Content-Disposition"),
                         r"^attachment; filename=data_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.db$")
        self.assertNotIn(b"<!--", reply.body[-200:])
        with tempfile.NamedTemporaryFile(suffix=".db") as copy:
            copy.write(reply.body)
            copy.flush()
            db = sqlite3.connect(copy.name)
            try:
                self.assertEqual(db.execute("PRAGMA integrity_check").fetchall(), [("ok",)])
                self.assertGreater(db.execute("SELECT COUNT(*) FROM spendings").fetchone()[0], 500)
                self.assertEqual(db.execute("SELECT usr FROM users WHERE id=1").fetchone()[0], "admin")
            finally:
                db.close()
        self.assertGreater(booked[0], 0)
        leftovers = [n for n in os.listdir(self.service.path("data")) if n.startswith("quillbook_usrexp")]
        self.assertEqual(leftovers, [], "the private copy is removed")
        self.query("DELETE FROM emailqueue WHERE subject='burst'")

        page = self.user.get("/?page=system&do=backup")
        self.assertIn(ACCESS_DENIED, page.text)
        self.assertNotEqual(page.header("Content-Type"), "application/octet-stream")
        self.assertIn("System", self.admin.get("/?page=system&do=Backup").text)

    # ---- e-mail queue ----
    def test_queue_lists_deletes_and_clears_and_a_test_email_reaches_the_server(self):
        outdir = tempfile.mkdtemp(prefix="plandoru-smtp-")
        self.addCleanup(shutil.rmtree, outdir, True)
        # The peer stops when its standard input closes.
        peer = subprocess.Popen(["/usr/bin/python3", SMTP_PEER, "--outdir", outdir], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)

        def stop_peer():
            peer.kill()
            peer.wait()
            peer.stdin.close()
            peer.stdout.close()
        self.addCleanup(stop_peer)
        port = int(peer.stdout.readline().split()[1])
        self.settings_post(EmailServerIP="127.0.0.1", EmailPort=str(port), EmailAuth="None",
                           EmailEncryption="None", SenderEmail="noreply@plandoru.test")
        _, page = self.act(self.admin, "emailqueue", act="email_sendtest", addr="Test <test@plandoru.test>")
        self.assertEqual(boxes(page, "ERR"), [])
        # The background worker sends within its 10-second cycle.
        message = os.path.join(outdir, "msg0001")
        deadline = time.time() + 60
        while not os.path.isdir(message) and time.time() < deadline:
            time.sleep(0.2)
        self.assertTrue(os.path.isdir(message), "the test e-mail never arrived")
        with open(os.path.join(message, "subject"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "Test email by Merrow Plandoru")
        with open(os.path.join(message, "rcpt_tos"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "test@plandoru.test")

        # From here on every send fails, and a failed send keeps its e-mail:
        # the worker cannot take the rows away before the page lists them.
        stop_peer()
        self.settings_post(EmailPort=str(port))
        for subject in ("one", "two </script>"):
            self.query("INSERT INTO emailqueue(subject, content, addressees, date) VALUES(?, '', 'x@y.test', 46000.25)",
                       subject)
        page = self.admin.get("/?page=emailqueue")
        self.assertIn('subj:"two \\x3C\\/script\\>"', page.text)
        self.assertIn('var super_email = "', page.text)
        first, = self.query("SELECT id FROM emailqueue WHERE subject='one'")[0]
        _, page = self.act(self.admin, "emailqueue", act="email_delete", id=str(first))
        self.assertEqual(self.query("SELECT id FROM emailqueue WHERE id=?", first), [])
        _, page = self.act(self.user, "project_list", act="email_clear")
        self.assertEqual(boxes(page, "ERR"), [ACCESS_DENIED])
        _, page = self.act(self.admin, "emailqueue", act="email_clear")
        self.assertEqual(boxes(page, "ERR"), [])
        self.assertEqual(self.query("SELECT COUNT(*) FROM emailqueue"), [(0,)])
        _, page = self.act(self.user, "project_list", act="email_sendtest", addr="x@y.test")
        self.assertEqual(boxes(page, "ERR"), [ACCESS_DENIED])
        self.assertEqual(self.query("SELECT COUNT(*) FROM emailqueue"), [(0,)])


SMTP_PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "email", "smtp_peer.py")


if __name__ == "__main__":
    unittest.main()
