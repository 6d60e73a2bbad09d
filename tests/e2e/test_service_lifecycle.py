"""Start and stop of the service process: the start result, the log files,
failed starts, the data folder and the hourly mirror copy."""
import errno
import http.client
import os
import resource
import signal
import socket
import sqlite3
import stat
import subprocess
import threading
import time
import unittest
from urllib.parse import urlencode

from service_fixture import STOP_TIMEOUT, Browser, ServiceTestCase, read_ini

DATE = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"
# The lines an idle service writes by itself, as (level, text): the reminder
# check of its background cycle, the first about ten seconds after the start
# and then at the send time of each day.
REMINDER_CHECK = (4, "Email post service check")
RUNNING_SERVICE_OWN_LINES = {REMINDER_CHECK}


class LifecycleTest(ServiceTestCase):
    def test_normal_start_and_stop(self):
        service = self.make_service()
        result = service.start()
        self.assertEqual(result, {"ErrorMsg": "", "OK": "1"})
        self.assertTrue(os.path.isfile(os.path.join(service.data_dir, "quillbook.db")))
        usr = service.log_lines("usrlog.txt")
        err = service.log_lines("errlog.txt")
        self.assertRegex(usr[0][2], "^Merrow Plandoru activity log " + DATE + "$")
        self.assertRegex(err[0][2], "^Merrow Plandoru error log " + DATE + "$")
        texts = service.log_texts(level=4)
        self.assertIn("Merrow Plandoru 1.5.5 started", texts)
        self.assertIn("Webserver started on port %d" % service.port, texts)
        # Information lines stay out of the error log.
        self.assertEqual(service.log_texts("errlog.txt"), [])
        self.assert_clean_stop(service)
        texts = service.log_texts(level=4)
        self.assertLess(texts.index("Stopping"), texts.index("Webserver stopped"))
        self.assertLess(texts.index("Webserver stopped"), texts.index("Stopping background worker"))

        # A second start appends to the same files without a new header line.
        service.start()
        self.assertEqual(service.stop(signal.SIGINT), 0)
        headers = [line for date, _, line in service.log_lines() if date is None]
        self.assertEqual(len(headers), 1, headers)
        self.assertEqual(service.log_texts(level=4).count("Merrow Plandoru 1.5.5 started"), 2)

    def test_open_files_are_raised_to_the_hard_limit(self):
        # Its caps hold over a thousand sockets: a soft limit of 1,024, as
        # systemd sets it, would refuse connections below them.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard <= 1024:
            self.skipTest("the hard limit allows no more than 1,024 open files")
        service = self.make_service()
        resource.setrlimit(resource.RLIMIT_NOFILE, (1024, hard))
        try:
            service.start()
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        with open("/proc/%d/limits" % service.process.pid) as f:
            line = next(l for l in f if l.startswith("Max open files"))
        self.assertEqual(line.split()[3], str(hard), line)

    def test_taken_port_is_a_failed_start(self):
        blocker = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(blocker.close)
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("0.0.0.0", 0))
        blocker.listen(1)
        service = self.make_service(port=blocker.getsockname()[1])
        result = service.start(expect_ok=False)
        self.assertEqual(result["OK"], "0")
        self.assertIn("Cannot listen on port %d" % service.port, result["ErrorMsg"])
        self.assertNotIn("Webserver started on port %d" % service.port, service.log_texts())
        self.assert_failed_start_exit(service)
        # The failure and its report reach the error log too.
        self.assertTrue(any("Cannot listen on port" in t for t in service.log_texts("errlog.txt", 2)))

    def test_malformed_setting_is_a_failed_start(self):
        service = self.make_service({"HTTPS": "yes"})
        result = service.start(expect_ok=False)
        self.assertEqual(result, {"ErrorMsg": "'yes' is not a valid boolean value (setting HTTPS in %s)"
                                  % os.path.join(service.root, "bin", "..", "data", "config.ini"), "OK": "0"})
        self.assertFalse(os.path.exists(os.path.join(service.data_dir, "usrlog.txt")))
        self.assert_failed_start_exit(service, stop_lines=False)

    def test_invalid_port_is_a_failed_start(self):
        service = self.make_service({"WebPort": "70000"})
        result = service.start(expect_ok=False)
        self.assertEqual(result, {"ErrorMsg": "Invalid web port: 70000", "OK": "0"})
        self.assert_failed_start_exit(service, stop_lines=False)

    def test_second_service_on_the_same_data_folder_leaves_it_alone(self):
        service = self.make_service()
        service.start()
        # The running service goes on writing its own lines (its first
        # background cycle comes late on a busy machine): the logs may gain
        # those, and nothing else.
        logs = ("usrlog.txt", "errlog.txt")
        before = {name: service.read_data_file(name) for name in logs}
        startlog = service.read_data_file("startlog.txt")
        # The same program started by hand, and a copy of it elsewhere that
        # names the same data folder.
        other = self.make_service({"DataDir": service.data_dir + os.sep})
        for program in (service.program, other.program):
            with self.subTest(program=program):
                done = service.run_program(program=program, cwd=os.path.dirname(program), timeout=STOP_TIMEOUT)
                output = (done.stdout + done.stderr).decode("utf-8", "replace")
                self.assertEqual(done.returncode, 1, output)
                self.assertIn("is in use by another running PlandoruService", done.stderr.decode())
                self.assertEqual(service.read_data_file("startlog.txt"), startlog)
                for name in logs:
                    added = [(level, text) for _, level, text in service.log_lines_added(name, before[name])]
                    self.assertEqual([line for line in added if line not in RUNNING_SERVICE_OWN_LINES], [], name)
        self.assertEqual(service.request("/").status, 200)
        self.assert_clean_stop(service)

    def test_data_folder_is_created_on_first_start(self):
        service = self.make_service()
        data = os.path.join(service.root, "data", "store", "")
        service.settings["DataDir"] = data
        service.write_config()
        service.data_dir = data
        service.start()
        for name in ("quillbook.db", "usrlog.txt", "errlog.txt", "startlog.txt"):
            self.assertTrue(os.path.isfile(os.path.join(data, name)), name)
        self.assertEqual(read_ini(os.path.join(data, "startlog.txt"))["StartUp"]["OK"], "1")
        self.assert_clean_stop(service)

    def test_stop_request_during_start_is_not_lost(self):
        service = self.make_service()
        startlog = os.path.join(service.data_dir, "startlog.txt")
        service.launch()
        # The log files are opened early in the start; stop right then.
        service.wait_for_file("usrlog.txt")
        service.process.send_signal(signal.SIGTERM)
        self.assert_clean_stop(service)
        # Before its last step the start ends for the stop without serving;
        # after it, the running service stops.
        result = read_ini(startlog)["StartUp"]
        if result["OK"] != "1":
            self.assertRegex(result["ErrorMsg"], "^The service was stopped during its start, while it was ")
            self.assertNotIn("listening", service.output())

    def test_a_stop_gives_up_a_start_that_waits_for_another_programs_lock(self):
        """Another program holds the database locked through the start: the
        stop gives the start's waits up at once, and the start ends with the
        stop as its reason, without serving, as a stop ends (exit code 0)."""
        rows = [
            # The start's check and opening wait to read it.
            ("rollback journal, locked exclusively", "DELETE", "BEGIN EXCLUSIVE"),
            # Reading goes on beside a writer; the start's compaction waits.
            ("write-ahead log, a write under way", "WAL", "BEGIN IMMEDIATE"),
        ]
        for shape, journal_mode, begin in rows:
            with self.subTest(shape):
                service = self.make_service()
                service.start()
                self.assert_clean_stop(service)
                other = sqlite3.connect(os.path.join(service.data_dir, "quillbook.db"), isolation_level=None)
                self.addCleanup(other.close)
                other.execute("PRAGMA journal_mode=" + journal_mode)
                other.execute(begin)
                other.execute("INSERT INTO configs(name, value) VALUES('held', 'by another program')")
                before = service.read_data_file("usrlog.txt")
                said_before = len(service.output())
                service.launch()
                # Its start line: the start is under way.
                deadline = time.monotonic() + STOP_TIMEOUT
                while len(service.read_data_file("usrlog.txt")) == len(before) and time.monotonic() < deadline:
                    time.sleep(0.05)
                service.process.send_signal(signal.SIGTERM)
                try:
                    code = service.process.wait(timeout=STOP_TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.fail("the stopped start left the process running:\n" + service.output())
                # Ended while the lock is still held.
                other.execute("ROLLBACK")
                said = service.output()[said_before:]
                self.assertEqual(code, 0, said)
                self.assertNotIn("listening", said)
                result = read_ini(os.path.join(service.data_dir, "startlog.txt"))["StartUp"]
                self.assertEqual(result["OK"], "0")
                self.assertRegex(result["ErrorMsg"], "^The service was stopped during its start, while it was "
                                                     "(checking|opening|compacting) the database .*, before it "
                                                     "served anything$")
                added = [text for _, _, text in service.log_lines_added("usrlog.txt", before)]
                self.assertNotIn("Webserver started on port %d" % service.port, added)
                self.assert_clean_stop(service)

    @unittest.skipIf(os.path.isdir("/run/systemd/system"), "would register a real systemd unit")
    def test_install_uninstall_and_pid_file_without_systemd(self):
        service = self.make_service()
        registration = os.path.join(service.data_dir, "ZQService.registration")
        for switch in ("/install", "-INSTALL"):
            done = service.run_program([switch, "/silent"], timeout=60)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertTrue(os.path.isfile(registration))
        done = service.run_program(["/Uninstall", "/silent"], timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertFalse(os.path.exists(registration))
        # A registration runs nothing: no start, no log files.
        self.assertFalse(os.path.exists(os.path.join(service.data_dir, "usrlog.txt")))
        # While the service runs its pid file tells the control panel so.
        service.start()
        # Written whole under another name and renamed: complete once it is there.
        pid_file = service.wait_for_file("ZQService.pid")
        with open(pid_file) as f:
            self.assertEqual(int(f.read().strip()), service.process.pid)
        self.assert_clean_stop(service)
        self.assertFalse(os.path.exists(pid_file))

    @unittest.skipIf(os.path.isdir("/run/systemd/system"), "the pid file is kept only without systemd")
    def test_a_stop_that_cuts_off_a_request_still_ends_cleanly(self):
        service = self.start_service()
        pid_file = service.wait_for_file("ZQService.pid")
        admin = Browser(service)
        self.assertEqual(admin.login("admin", "qurbexo").status, 303)
        # The sample data becomes a pipe nobody writes to: the first-time
        # set-up waits in its read, inside its write transaction, and no
        # stop can interrupt that.
        script = service.path("stdata", "sampledata.sql")
        os.remove(script)
        os.mkfifo(script)
        replies = []

        def set_up():
            try:
                replies.append(admin.post(urlencode({"act": "init", "sample": "1"})))
            except (OSError, http.client.HTTPException) as e:  # cut off with the process
                replies.append(e)

        client = threading.Thread(target=set_up)
        client.start()
        writer = None
        try:
            # The set-up has opened the pipe once a writer may open it too.
            deadline = time.monotonic() + STOP_TIMEOUT
            while writer is None:
                try:
                    writer = os.open(script, os.O_WRONLY | os.O_NONBLOCK)
                except OSError as e:
                    if e.errno != errno.ENXIO or time.monotonic() > deadline:
                        raise
                    time.sleep(0.05)
            self.assertEqual(service.stop(), 0, service.output())
        finally:
            client.join()
            if writer is not None:
                os.close(writer)
        self.assertIsInstance(replies[0], (OSError, http.client.HTTPException))
        self.assertFalse(os.path.exists(pid_file))
        texts = service.log_texts(level=4)
        self.assertIn("Stopping", texts)
        self.assertEqual(texts[-1], "End, with requests still running cut off", texts)
        self.assertIn("The server stopped with requests still running: they are cut off",
                      service.log_texts("errlog.txt", 2))
        self.assertEqual(service.query("PRAGMA integrity_check"), [("ok",)])
        self.assertEqual(service.query("SELECT COUNT(*) FROM spendings"), [(0,)])

    def test_first_cycle_writes_the_mirror(self):
        service = self.start_service()
        mirror = service.wait_for_file("quillbook_mirror.db", timeout=STOP_TIMEOUT)
        # Made by the first cycle, after the wait that begins it (the cycle's
        # reminder check comes first), never at once during the start.
        self.assertIn(REMINDER_CHECK, [(level, text) for _, level, text in service.log_lines()])
        self.assertEqual(stat.S_IMODE(os.stat(mirror).st_mode), 0o600)
        db = sqlite3.connect("file:%s?mode=ro" % mirror, uri=True)
        try:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchone()[0], "ok")
            tables = {row[0] for row in db.execute("SELECT name FROM sqlite_master WHERE type='table'")}
            self.assertIn("configs", tables)
        finally:
            db.close()
        # No temporary copy is left beside it.
        leftovers = [n for n in os.listdir(service.data_dir) if n.startswith("quillbook_mirror.db.")]
        self.assertEqual(leftovers, [])
        self.assert_clean_stop(service)


if __name__ == "__main__":
    unittest.main()
