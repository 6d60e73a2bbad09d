"""A start that fails never looks like a running service: whatever failed,
the process writes OK=0 and the reason to startlog.txt (and the error log
where it can), says it on standard error and exits with code 1 by itself;
a damaged database or config.ini is left as it was."""
import os
import shutil
import socket
import sqlite3
import subprocess
import unittest

from service_fixture import STOP_TIMEOUT, ServiceTestCase, read_ini, write_utf16_ini

NOBODY = 65534


def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


def database_with_a_damaged_page(ref_db, folder):
    """The bytes of ref.db with some entries, one page of an index of the
    entries overwritten: the file opens, the damage shows only where that
    page is read. In write-ahead-log mode, as the service leaves it."""
    path = os.path.join(folder, "damaged.db")
    shutil.copy(ref_db, path)
    db = sqlite3.connect(path)
    try:
        db.execute("PRAGMA journal_mode=WAL")
        with db:
            db.executemany("INSERT INTO spendings(project, date, amount, user, spendingtype) VALUES(1, ?, 1, 1, 1)",
                           [(40000 + i,) for i in range(3000)])
        page = db.execute("SELECT pageno FROM dbstat WHERE name='spendings_date' AND pagetype='leaf' "
                          "ORDER BY pageno LIMIT 1").fetchone()[0]
        page_size = db.execute("PRAGMA page_size").fetchone()[0]
    finally:
        db.close()
    with open(path, "r+b") as f:
        f.seek((page - 1) * page_size)
        f.write(b"\xa5" * page_size)
    with open(path, "rb") as f:
        return f.read()


def database_of_another_program(folder):
    """An SQLite file with tables of its own, as a restore of the wrong
    backup puts one in place; in write-ahead-log mode, as many programs keep
    theirs."""
    path = os.path.join(folder, "other.db")
    db = sqlite3.connect(path)
    try:
        db.execute("PRAGMA journal_mode=WAL")
        with db:
            db.execute("CREATE TABLE invoices(id INTEGER PRIMARY KEY, customer TEXT, total REAL)")
            db.executemany("INSERT INTO invoices(customer, total) VALUES(?, ?)",
                           [("customer %d" % i, i * 1.5) for i in range(200)])
    finally:
        db.close()
    with open(path, "rb") as f:
        return f.read()


def another_programs_files_with_log(folder):
    """The files of another program's database in write-ahead-log mode,
    taken while it ran: the main file and a log that holds committed rows
    not yet copied into it. Returns {suffix: bytes}."""
    path = os.path.join(folder, "live.db")
    db = sqlite3.connect(path)
    try:
        db.execute("PRAGMA journal_mode=WAL")
        db.execute("PRAGMA wal_autocheckpoint=0")
        with db:
            db.execute("CREATE TABLE invoices(id INTEGER PRIMARY KEY, customer TEXT, total REAL)")
            db.execute("INSERT INTO invoices(customer, total) VALUES('customer', 1.5)")
        files = {}
        for suffix in ("", "-wal"):
            with open(path + suffix, "rb") as f:
                files[suffix] = f.read()
    finally:
        db.close()
    assert len(files["-wal"]) > 0
    return files


def another_programs_files_with_a_cut_off_write(folder):
    """The files of another program's database in rollback mode, left by a
    write that was cut off: the main file with changed pages already in it,
    and the hot journal that undoes them. Returns {suffix: bytes}."""
    path = os.path.join(folder, "cut_off.db")
    db = sqlite3.connect(path)
    try:
        with db:
            db.execute("CREATE TABLE invoices(id INTEGER PRIMARY KEY, customer TEXT, padding BLOB)")
    finally:
        db.close()
    writer = os.fork()
    if writer == 0:
        try:
            db = sqlite3.connect(path, isolation_level=None)
            # A small cache spills the changed pages into the file before the
            # commit, which never comes.
            db.execute("PRAGMA cache_size=1")
            db.execute("BEGIN")
            db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000) "
                       "INSERT INTO invoices(customer, padding) SELECT 'customer ' || i, zeroblob(400) FROM n")
        finally:
            os._exit(0)
    os.waitpid(writer, 0)
    files = {}
    for suffix in ("", "-journal"):
        with open(path + suffix, "rb") as f:
            files[suffix] = f.read()
    assert files["-journal"][:1] not in (b"", b"\0")
    return files


def ref_db_without(ref_db, folder, table):
    path = os.path.join(folder, "without_%s.db" % table)
    shutil.copy(ref_db, path)
    db = sqlite3.connect(path)
    try:
        with db:
            db.execute("DROP TABLE %s" % table)
    finally:
        db.close()
    with open(path, "rb") as f:
        return f.read()


def data_folder_files(service):
    """What lies in the data folder but the logs and the service's lock,
    which every start writes."""
    return sorted(set(os.listdir(service.data_dir)) -
                  {"startlog.txt", "errlog.txt", "usrlog.txt", "ZQService.lock"})


class FailedStartTest(ServiceTestCase):
    def run_to_exit(self, service, as_nobody=False):
        """Starts the service and waits for it to end by itself; returns its
        exit code and what it wrote to standard error and output."""
        preexec = None
        if as_nobody:
            def preexec():
                os.setgid(NOBODY)
                os.setuid(NOBODY)
        try:
            done = service.run_program(cwd=service.root, timeout=STOP_TIMEOUT, preexec_fn=preexec)
        except subprocess.TimeoutExpired:
            self.fail("a failed start left the process running")
        return done.returncode, (done.stdout + done.stderr).decode("utf-8", "replace")

    def check_failed(self, service, message, as_nobody=False, startlog=True):
        code, output = self.run_to_exit(service, as_nobody)
        self.assertEqual(code, 1, output)
        self.assertIn(message, output)
        self.assertNotIn("listening", output)
        if startlog:
            result = read_ini(os.path.join(service.data_dir, "startlog.txt"))["StartUp"]
            self.assertEqual(result["OK"], "0")
            self.assertIn(message, result["ErrorMsg"])

    def test_failed_starts(self):
        blocker = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        self.addCleanup(blocker.close)
        blocker.bind(("::", 0))
        blocker.listen(1)
        taken = blocker.getsockname()[1]
        ref_db = os.path.join(os.environ["PLANDORU_STAGE"], "stdata", "ref.db")
        with open(ref_db, "rb") as f:
            database = f.read()
        rows = [
            # (cause, settings, database bytes or None, message)
            ("port taken", {"WebPort": str(taken)}, None, "Cannot listen on port %d" % taken),
            ("certificate missing", {"HTTPS": "1", "PfxFile": "/nonexistent/server.pfx"}, None,
             "Cannot open file /nonexistent/server.pfx"),
            ("database of garbage", {}, os.urandom(8192), "is not a database"),
            ("empty database", {}, b"", "is not a database"),
            ("database cut to its header", {}, database[:100], "Cannot open the database"),
            ("database cut in half", {}, database[:len(database) // 2], "Cannot open the database"),
            ("database with a damaged page", {}, database_with_a_damaged_page(ref_db, self.temp_folder()),
             "it is damaged (*** in database main ***"),
            # Refused before anything writes: no switch to the write-ahead
            # log, no upgrade, no default settings.
            ("database of another program", {}, database_of_another_program(self.temp_folder()),
             "it is not a Merrow Plandoru database (it has none of its tables)"),
            ("database without its entries table", {}, ref_db_without(ref_db, self.temp_folder(), "spendings"),
             "it is not a Merrow Plandoru database (it has no table spendings)"),
        ]
        for cause, settings, db_bytes, message in rows:
            with self.subTest(cause):
                service = self.make_service(settings)
                db_file = os.path.join(service.data_dir, "quillbook.db")
                if db_bytes is not None:
                    with open(db_file, "wb") as f:
                        f.write(db_bytes)
                files_before = data_folder_files(service)
                self.check_failed(service, message)
                self.assertTrue(any(message in t for t in service.log_texts("errlog.txt", 2)), cause)
                if db_bytes is not None:
                    with open(db_file, "rb") as f:
                        self.assertEqual(f.read(), db_bytes, "%s: the file is left as it was" % cause)
                    self.assertEqual(data_folder_files(service), files_before,
                                     "%s: nothing is made beside it" % cause)

    def test_refused_database_keeps_its_side_files_as_they_were(self):
        """A database restored with only some of the files SQLite keeps
        beside it: the refused start changes none, and adds none but the
        index of a log that came without one, which SQLite's reading makes
        and only SQLite may remove (another program may have opened the
        database meanwhile)."""
        message = "it is not a Merrow Plandoru database (it has none of its tables)"
        rows = [
            ("a log without its index", another_programs_files_with_log(self.temp_folder()), ["quillbook.db-shm"]),
            ("an empty journal beside a file in write-ahead-log mode",
             {"": database_of_another_program(self.temp_folder()), "-journal": b""}, []),
            # The check may not play the journal back into the file.
            ("the journal of a write cut off", another_programs_files_with_a_cut_off_write(self.temp_folder()), []),
        ]
        for cause, files, made in rows:
            with self.subTest(cause):
                service = self.make_service()
                db_file = os.path.join(service.data_dir, "quillbook.db")
                for suffix, content in files.items():
                    with open(db_file + suffix, "wb") as f:
                        f.write(content)
                files_before = data_folder_files(service)
                self.check_failed(service, message)
                self.assertEqual(data_folder_files(service), sorted(files_before + made), cause)
                for suffix, content in files.items():
                    with open(db_file + suffix, "rb") as f:
                        self.assertEqual(f.read(), content, "%s: quillbook.db%s" % (cause, suffix))

    def test_data_folder_not_writable(self):
        service = self.make_service()
        # Root writes everywhere: the service then runs as an unprivileged user.
        as_nobody = os.geteuid() == 0
        for folder in (service.root, service.path("bin"), service.path("stdata"), service.path("templates")):
            os.chmod(folder, 0o755)
        os.chmod(service.path("bin", "PlandoruService"), 0o755)
        os.chmod(os.path.join(service.data_dir, "config.ini"), 0o644)
        os.chmod(service.data_dir, 0o555)
        self.addCleanup(os.chmod, service.data_dir, 0o755)
        self.check_failed(service, "The data folder %s/ is not writable" % service.path("bin", "..", "data"),
                          as_nobody=as_nobody, startlog=False)

    def test_damaged_config_ini(self):
        good = "[Main]\r\nWebPort=19984\r\nPfxFile=/srv/c.pfx\r\nHTTPS=1\r\n"
        rows = [
            ("random bytes", b"\x8f\x01\xfe\x99zq\x00\x13\xc3\r\n", "is not UTF-8 or UTF-16 text"),
            ("odd UTF-16 length", utf16(good) + b"x", "odd number of bytes"),
            ("no Main section", utf16("[Other]\r\nWebPort=19984\r\n"), "has no [Main] section"),
            ("empty file", b"", "has no [Main] section"),
            ("a port that is no number", utf16("[Main]\r\nWebPort=19984x\r\n"), "(setting WebPort in "),
            ("cut inside WebPort=19984", utf16("[Main]\r\nWebPort=199"), "its last line has no line end"),
            ("cut before the HTTPS line", utf16("[Main]\r\nWebPort=19984\r\nPfxFile=/srv/c.pfx\r\n"),
             "PfxFile is set but HTTPS is missing"),
        ]
        for cause, content, message in rows:
            with self.subTest(cause):
                service = self.make_service()
                config = os.path.join(service.data_dir, "config.ini")
                with open(config, "wb") as f:
                    f.write(content)
                self.check_failed(service, message)
                startlog = read_ini(os.path.join(service.data_dir, "startlog.txt"))["StartUp"]
                self.assertIn(config.replace("/data/", "/bin/../data/"), startlog["ErrorMsg"])
                with open(config, "rb") as f:
                    self.assertEqual(f.read(), content, "%s: the file is left as it was" % cause)

    def test_missing_config_ini_is_created_with_the_defaults(self):
        service = self.make_service()
        os.remove(os.path.join(service.data_dir, "config.ini"))
        # The default port may be taken here: only the file is checked.
        service.launch()
        service.wait_started(expect_ok=False)
        service.stop()
        with open(os.path.join(service.data_dir, "config.ini"), "rb") as f:
            self.assertTrue(f.read().startswith(utf16("[Main]\r\n")))


if __name__ == "__main__":
    unittest.main()
