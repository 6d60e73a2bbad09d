"""The service on a nearly full data folder, swept over the free room, for
the record (as root: it mounts file systems):

    /usr/bin/python3 bench/full_folder_sweep.py --stage <stage> [--vs <other stage>]
        [--fs ext4-4k,ext4-1k,ext3-1k,ext2-1k,btrfs,tmpfs,xfs] [--cases start,run] [--starts 5,5+log,40,40+log]
        [--runs block1,block2,noreader,first-idle,first-snapshot,first-gone] [--from 0 --to 200 --step 4]
        [--json FILE]
    /usr/bin/python3 bench/full_folder_sweep.py --summarize <output>...

For each kind of file system (ext4 with 4 KB and with 1 KB blocks, ext3 and
ext2 with 1 KB blocks (which cannot allocate ahead), all without reserved
blocks, loop-mounted; tmpfs; xfs and btrfs (256 MB) where their mkfs is there)
mounted as the data folder, and for each amount of free room:

- start: a 5 MB and a 40 MB database in write-ahead-log mode, without a log
  and with the log of a committed compaction (no index), where an earlier
  start of the same stage left its report, the folder filled to the room,
  then a start. Told: how the start ended (started, with or without its
  pid file; refused with its report; or a signal), and a second start with
  room, with how many of the rows are there.
- run: the service running on the 5 MB database, its log grown just short
  of the end of the first or the second block of its index (an outside
  reader holding a snapshot, so that the log cannot start again), or
  without a reader (the log starts again and never grows that far); or
  with another program that opened the database before the service (so
  that the index of its log is that program's): idle beside it, holding a
  snapshot, or gone once the service runs. The folder filled to the room,
  then bookings over HTTP until the log is past the block's end (at most
  40). Told: what the bookings got (saved, refused
  and why, no answer), whether the service lived, whether a booking works
  once the room is freed (without a restart), whether every booking
  answered as saved is stored and none whose answer was a refusal or none.

The figures go to standard output as one line per point (JSON), side by
side for the two stages with --vs, and with --json into a file; at the end,
for each file system, case and stage, the ranges of free room with the same
outcome (--summarize prints that of earlier outputs).
"""
import argparse
import datetime
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
from urllib.parse import urlencode

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import service_fixture  # noqa: E402
from service_fixture import Browser, ServiceInstance, read_ini  # noqa: E402

PAGE = 4096
FRAME = PAGE + 24
# The frames the first block of the log's index holds, and each later one.
FIRST_BLOCK_FRAMES = 4062
BLOCK_FRAMES = 4096
BACKEND = 13
PROBE_BOOKINGS = 40


# How each kind of file system is made (without blocks reserved for root,
# as an administrator makes a small data volume).
MAKE_FILE_SYSTEM = {
    "ext4-4k": ("mkfs.ext4", "-q", "-F", "-m", "0", "-b", "4096"),
    "ext4-1k": ("mkfs.ext4", "-q", "-F", "-m", "0", "-b", "1024"),
    "ext3-1k": ("mkfs.ext3", "-q", "-F", "-m", "0", "-b", "1024"),
    "ext2-1k": ("mkfs.ext2", "-q", "-F", "-m", "0", "-b", "1024"),
    "xfs": ("mkfs.xfs", "-q", "-f"),
    "btrfs": ("mkfs.btrfs", "-q", "-f"),
}


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class DataFileSystem:
    """A file system of its own kind mounted on a folder, for one point."""

    def __init__(self, kind, megabytes, scratch):
        self.kind = kind
        self.megabytes = max(megabytes, {"xfs": 320, "btrfs": 256}.get(kind, 0))
        self.image = os.path.join(scratch, "fs.img")
        self.folder = None

    def mount(self, folder):
        self.folder = folder
        if self.kind == "tmpfs":
            run("mount", "-t", "tmpfs", "-o", "size=%dm" % self.megabytes, "tmpfs", folder)
            return
        if os.path.exists(self.image):
            os.remove(self.image)
        with open(self.image, "wb") as f:
            f.truncate(self.megabytes << 20)
        if self.kind not in MAKE_FILE_SYSTEM:
            raise ValueError(self.kind)
        run(*MAKE_FILE_SYSTEM[self.kind], self.image)
        run("mount", "-o", "loop", self.image, folder)

    def unmount(self):
        if self.folder is None:
            return
        for attempt in range(50):
            if subprocess.run(["umount", self.folder], stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.1)
        self.folder = None
        if os.path.exists(self.image):
            os.remove(self.image)


def free_kb(folder):
    info = os.statvfs(folder)
    return info.f_bavail * info.f_frsize // 1024


def leave_free(folder, kb):
    """Fills the folder with filler files until kb KB are free (as the
    system reports it after a sync); returns the free room reached."""
    made = 0
    for attempt in range(12):
        os.sync()
        free = free_kb(folder)
        if free == kb:
            break
        if free > kb:
            path = os.path.join(folder, "filler-%d" % made)
            try:
                fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o600)
            except OSError:
                break  # no room for another file (xfs near full): as close as it gets
            made += 1
            try:
                want = (free - kb) * 1024
                while want > 0:
                    try:
                        os.posix_fallocate(fd, 0, want)
                        break
                    except OSError:
                        want -= 1024 if want <= 65536 else want // 8
            finally:
                os.close(fd)
        else:
            # Too much taken (the filler's own metadata): give some back.
            for index in reversed(range(made)):
                path = os.path.join(folder, "filler-%d" % index)
                size = os.path.getsize(path)
                if size > 0:
                    os.truncate(path, max(0, size - (kb - free) * 1024))
                    break
            else:
                break
    os.sync()
    return free_kb(folder)


def remove_fillers(folder):
    for name in os.listdir(folder):
        if name.startswith("filler-"):
            os.remove(os.path.join(folder, name))
    os.sync()


def wal_frames(db_path):
    try:
        size = os.path.getsize(db_path + "-wal")
    except OSError:
        return 0
    return max(0, (size - 32) // FRAME)


def side_files(folder):
    names = []
    for suffix in ("-wal", "-shm"):
        path = os.path.join(folder, "quillbook.db" + suffix)
        if os.path.exists(path):
            names.append("%s %d" % (suffix, os.path.getsize(path)))
    return ", ".join(names)


# ---- the databases ----

def grow_database(path, megabytes, project):
    """Entries added until the database and its log reach the size; then the
    log is played into the file and emptied."""
    db = sqlite3.connect(path)
    db.execute("PRAGMA journal_mode=WAL")
    day = 50000
    while sum(os.path.getsize(path + s) for s in ("", "-wal") if os.path.exists(path + s)) < megabytes << 20:
        with db:
            db.executemany("INSERT INTO spendings(project, date, amount, user, spendingtype) "
                           "VALUES(?, ?, 0.5, 1, 1)", [(project, day + i % 3000) for i in range(5000)])
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()


def prepare_databases(stage, work):
    """In write-ahead-log mode, from a database the service made (the sample
    data) with entries added: for the starts, 5 MB and 40 MB, without the
    default settings (a first open writes them, a few pages), each without
    a log and with the log of a committed compaction beside it; for the
    running service, 5 MB with every setting. Made once into work/."""
    done = os.path.join(work, "databases.done")
    if os.path.exists(done):
        return
    os.environ["PLANDORU_STAGE"] = stage
    service = ServiceInstance()
    try:
        service.start()
        admin = Browser(service)
        assert admin.login("admin", "qurbexo").status == 303
        assert admin.post(urlencode({"act": "init", "sample": "1"})).status == 303
        service.stop()
        made = service.path("data", "quillbook.db")
        for name, megabytes in (("run5", 5), ("db5", 5), ("db40", 40)):
            path = os.path.join(work, name + ".db")
            shutil.copy(made, path)
            grow_database(path, megabytes, BACKEND)
            if name != "run5":
                db = sqlite3.connect(path)
                with db:
                    db.execute("DELETE FROM configs WHERE name NOT IN ('Version', 'InitDone')")
                db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
                # The log of a committed compaction: the files as they are
                # while the connection that compacted is still open.
                db.execute("PRAGMA wal_autocheckpoint=0")
                db.execute("VACUUM")
                for suffix in ("", "-wal"):
                    shutil.copy(path + suffix, os.path.join(work, name + "-log.db" + suffix))
                db.close()
            for suffix in ("-wal", "-shm"):
                if os.path.exists(path + suffix):
                    os.remove(path + suffix)
    finally:
        service.cleanup()
    with open(done, "w"):
        pass


def rows_of(db_path):
    db = sqlite3.connect(db_path, timeout=30)
    try:
        return db.execute("SELECT COUNT(*) FROM spendings").fetchone()[0]
    finally:
        db.close()


# ---- one service ----

class Service:
    def __init__(self, stage, scratch):
        os.environ["PLANDORU_STAGE"] = stage
        self.instance = ServiceInstance()
        with open(self.instance.path("data", "config.ini"), "rb") as f:
            self.config = f.read()
        self.data = self.instance.data_dir

    def put_config(self):
        """config.ini, and the report of an earlier start."""
        with open(os.path.join(self.data, "config.ini"), "wb") as f:
            f.write(self.config)
        with open(os.path.join(self.data, "startlog.txt"), "wb") as f:
            f.write(b"[StartUp]\r\nErrorMsg=\r\nOK=1\r\n")

    def start_earlier(self):
        """The report of an earlier start as this stage writes it (where it
        keeps its room matters on a full folder): a start with room on a new
        database, stopped, and the database removed."""
        outcome, message = self.start()
        if outcome != "started":
            raise AssertionError("no earlier start: %s %s" % (outcome, message))
        self.stop()
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(os.path.join(self.data, "quillbook.db" + suffix)):
                os.remove(os.path.join(self.data, "quillbook.db" + suffix))

    def answers(self):
        try:
            socket.create_connection(("127.0.0.1", self.instance.port), timeout=2).close()
            return True
        except OSError:
            return False

    def start(self):
        """Starts the service where an earlier start left its report (as the
        control panel finds it, put_config) and waits for its start to end: ("started",
        "") or ("refused", message), or ("signal N", ...) or ("exit N", ...)
        with "no start report" where the report is still the old one."""
        startlog = os.path.join(self.data, "startlog.txt")
        before = stamp(startlog)
        instance = self.instance
        instance.stdout = open(instance.path("service.out"), "ab")
        instance.process = subprocess.Popen([instance.program], cwd=instance.root,
                                            env=service_fixture.sanitizer_env(None),
                                            stdout=instance.stdout, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            code = instance.process.poll()
            report = read_ini(startlog).get("StartUp", {}) if stamp(startlog) != before else {}
            # A write over the old report that failed may still have touched it:
            # a start is one that answers.
            if report.get("OK") == "1" and code is None and self.answers():
                return "started", ""
            if code is not None:
                report = read_ini(startlog).get("StartUp", {}) if stamp(startlog) != before else {}
                if report.get("OK") == "1":
                    report = {}  # the report of an earlier start, which this one ended without replacing
                instance.stdout.close()
                instance.process = None
                message = report.get("ErrorMsg") if report else "no start report"
                if code < 0:
                    return "signal %d" % -code, message
                return ("refused" if report else "exit %d" % code), message
            time.sleep(0.02)
        raise AssertionError("no end of the start")

    def stop(self):
        """The exit code, or -N for a signal."""
        process = self.instance.process
        if process is None:
            return None
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
        code = process.wait(timeout=120)
        self.instance.stdout.close()
        self.instance.process = None
        return code

    def alive(self):
        return self.instance.process is not None and self.instance.process.poll() is None

    def end(self):
        code = self.instance.process.poll() if self.instance.process is not None else None
        if self.instance.process is not None and code is None:
            code = self.stop()
        return code

    def output_tail(self):
        return self.instance.output().strip().splitlines()[-1:] or [""]

    def cleanup(self):
        try:
            if self.instance.process is not None and self.instance.process.poll() is None:
                self.instance.process.kill()
                self.instance.process.wait()
        finally:
            shutil.rmtree(self.instance.root, ignore_errors=True)


def stamp(path):
    try:
        info = os.stat(path)
        return info.st_ino, info.st_size, info.st_mtime_ns
    except OSError:
        return None


def short(text, limit=400):
    return text if len(text) <= limit else text[:limit] + "..."


def compaction_said(data):
    """What the start's lines in the activity log say of the compaction."""
    said = []
    try:
        with open(os.path.join(data, "usrlog.txt"), "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return ""
    for line in text.splitlines():
        for mark in ("compacted at this start", "is left as it is when"):
            if mark in line:
                said.append(re.sub(r"/\S+", "...", line[line.find(" 3 ") + 3:]))
    return " / ".join(said)


def start_point(stage, kind, case, kb, work, scratch):
    held = case.endswith("+held")
    name, with_log = {"5": ("db5", False), "5+log": ("db5-log", True),
                      "40": ("db40", False), "40+log": ("db40-log", True)}[case.replace("+held", "")]
    source = os.path.join(work, name + ".db")
    expected = rows_of_copy(source, scratch)
    size = sum(os.path.getsize(source + s) for s in ("", "-wal") if os.path.exists(source + s))
    fs = DataFileSystem(kind, max(24, (size >> 20) * 4 + 16), scratch)
    service = Service(stage, scratch)
    point = {"fs": kind, "case": "start " + case, "kb": kb}
    try:
        fs.mount(service.data)
        service.put_config()
        service.start_earlier()
        for suffix in ("", "-wal") if with_log else ("",):
            shutil.copy(source + suffix, os.path.join(service.data, "quillbook.db" + suffix))
        other = None
        if held:
            # Another program that has the database open through the start
            # (its log's index is that program's); a process of its own,
            # which a SIGBUS may end.
            other = subprocess.Popen(
                [sys.executable, "-c", "import sqlite3, sys\n"
                 "db = sqlite3.connect(sys.argv[1], timeout=30)\n"
                 "db.execute('SELECT COUNT(*) FROM spendings').fetchall()\n"
                 "print('ready', flush=True)\n"
                 "sys.stdin.read()\n"
                 "db.close()\n", os.path.join(service.data, "quillbook.db")],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            other.stdout.readline()
        point["free"] = leave_free(service.data, kb)
        outcome, message = service.start()
        point["outcome"] = outcome
        point["report"] = short(message)
        point["compaction"] = compaction_said(service.data)
        if other is not None:
            other.stdin.close()
            code = other.wait(timeout=60)
            point["other program"] = "ended by signal %d" % -code if code < 0 else "exit %d" % code
        if outcome == "started":
            user = Browser(service.instance)
            if user.login("lchen", "demo").status == 303:
                activity = service.instance.query(
                    "SELECT id FROM categories WHERE field=1 AND supercat<>0 ORDER BY id LIMIT 1")[0][0]
                point["booking"] = short(book(user, datetime.date(2031, 1, 6), activity, "start-probe"), 120)
            # Without it the control panel takes the running service for
            # stopped. Named right after the report, whose write over the
            # old one a reader may see before it is on the disk: a moment
            # is allowed for it, as the panel's next look allows.
            pid_file = os.path.join(service.data, "ZQService.pid")
            deadline = time.monotonic() + 5
            while not os.path.exists(pid_file) and time.monotonic() < deadline:
                time.sleep(0.05)
            point["pid file"] = os.path.exists(pid_file)
            point["stop"] = service.stop()
        else:
            point["stderr"] = short(" ".join(service.output_tail()))
        point["left"] = side_files(service.data)
        point["free after"] = free_kb(service.data)
        remove_fillers(service.data)
        again, message = service.start()
        point["with room"] = again if again != "started" else "started"
        if again == "started":
            service.stop()
        else:
            point["with room report"] = short(message)
        point["rows"] = "%d of %d" % (rows_of(os.path.join(service.data, "quillbook.db")), expected)
    finally:
        try:
            service.end()
        finally:
            fs.unmount()
            service.cleanup()
    return point


def rows_of_copy(source, scratch):
    """The rows of a database with its log, read from a copy (reading makes
    an index beside it)."""
    folder = tempfile.mkdtemp(dir=scratch)
    try:
        for suffix in ("", "-wal"):
            if os.path.exists(source + suffix):
                shutil.copy(source + suffix, os.path.join(folder, "q.db" + suffix))
        return rows_of(os.path.join(folder, "q.db"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# ---- a running service ----

def booking_fields(day, activity, comment):
    sunday = day - datetime.timedelta(days=(day.weekday() + 1) % 7)
    return urlencode({"async": "1", "page": "spendings_weekly", "act": "add_spending",
                      "seldate": "%d-%d-%d" % (sunday.year, sunday.month, sunday.day),
                      "date": day.isoformat(), "amount": "0.25", "project": str(BACKEND), "sptype": "1",
                      "custom1": str(activity), "custom2": comment})


def book(browser, day, activity, comment):
    """"saved", "refused: <text>", "status N" or "no answer"."""
    try:
        reply = browser.post(booking_fields(day, activity, comment))
    except Exception:
        return "no answer"
    if reply.status != 200:
        return "status %d" % reply.status
    text = reply.text
    at = text.find('"actres":')
    if at < 0:
        return "refused: (no result) " + short(text, 120)
    result = json.loads(text[at + 9:text.rfind("}")]) if text.rstrip().endswith("}") else text[at + 9:]
    return "saved" if result == "" else "refused: " + result


def grow_log(db_path, frames):
    """Writes from outside (a table of its own) until the log holds about
    `frames` frames; the outside reader keeps it from starting again."""
    db = sqlite3.connect(db_path, timeout=30)
    try:
        db.execute("PRAGMA wal_autocheckpoint=0")
        db.execute("CREATE TABLE IF NOT EXISTS sweep_pad(x BLOB)")
        db.commit()
        while True:
            missing = frames - wal_frames(db_path)
            if missing <= 0:
                break
            with db:
                db.executemany("INSERT INTO sweep_pad VALUES(zeroblob(3900))", [()] * max(1, min(missing - 2, 500)))
    finally:
        db.close()


def run_point(stage, kind, case, kb, work, scratch):
    # stop-*: the service is stopped while the folder is full, after the
    # bookings and a few page loads, beside another program that opened
    # the database first (gone, holding a snapshot, or still open idle).
    stop_full = case.startswith("stop-")
    if stop_full:
        case = "first-" + {"gone": "gone", "snapshot": "snapshot", "open": "idle"}[case[5:]]
    block = {"block1": 1, "block2": 2}.get(case, 0)
    fs = DataFileSystem(kind, 48, scratch)
    service = Service(stage, scratch)
    point = {"fs": kind, "case": ("stop " if stop_full else "run ") + case, "kb": kb}
    reader = None
    first = None
    try:
        fs.mount(service.data)
        service.put_config()
        db_path = os.path.join(service.data, "quillbook.db")
        shutil.copy(os.path.join(work, "run5.db"), db_path)
        if case.startswith("first"):
            # Another program that opened the database before the service:
            # its log's index is that program's, made before the service
            # could have a say in it.
            first = sqlite3.connect(db_path, timeout=30, isolation_level=None)
            first.execute("SELECT COUNT(*) FROM spendings").fetchall()
            if case == "first-snapshot":
                first.execute("BEGIN")
                first.execute("SELECT COUNT(*) FROM spendings").fetchall()
        outcome, message = service.start()
        if outcome != "started":
            point["outcome"] = "no start with room: " + message
            return point
        user = Browser(service.instance)
        assert user.login("lchen", "demo").status == 303
        day = datetime.date(2031, 1, 6)
        activity = service.instance.query(
            "SELECT id FROM categories WHERE field=1 AND supercat<>0 ORDER BY id LIMIT 1")[0][0]
        answers = {}
        count = 0

        def one(tag):
            nonlocal count
            count += 1
            comment = "%s-%d" % (tag, count)
            answers[comment] = book(user, day + datetime.timedelta(days=count % 300), activity, comment)
            return answers[comment]

        assert one("warm") == "saved"
        if case == "first-gone":
            first.close()
            first = None
        end = 0
        if block:
            reader = sqlite3.connect(db_path, timeout=30)
            reader.execute("BEGIN")
            reader.execute("SELECT COUNT(*) FROM spendings").fetchall()
            end = FIRST_BLOCK_FRAMES + (block - 1) * BLOCK_FRAMES
            grow_log(db_path, end - 60)
            while wal_frames(db_path) < end - 12:
                if one("near") != "saved":
                    point["outcome"] = "a booking failed with room"
                    return point
        point["frames"] = wal_frames(db_path)
        point["free"] = leave_free(service.data, kb)
        got = []
        for _ in range(PROBE_BOOKINGS):
            answer = one("probe")
            got.append(answer)
            if not service.alive() or (block and wal_frames(db_path) > end + 20):
                break
        tally = {}
        for answer in got:
            tally[answer] = tally.get(answer, 0) + 1
        point["bookings"] = "; ".join("%s x%d" % (answer, n) for answer, n in tally.items())
        point["frames after"] = wal_frames(db_path)
        if stop_full and service.alive():
            for _ in range(5):
                try:
                    user.get("/?page=spendings_weekly")
                except Exception:
                    pass
            point["free at the stop"] = free_kb(service.data)
            code = service.stop()
            point["outcome"] = "stopped" if code == 0 else "stop ended %s" % code
            remove_fillers(service.data)
        elif service.alive():
            remove_fillers(service.data)
            point["room again"] = one("again")
            point["outcome"] = "lived"
        else:
            point["outcome"] = "ended %s" % service.instance.process.returncode
            point["stderr"] = short(" ".join(service.output_tail()))
            remove_fillers(service.data)
        point["stop"] = service.end()
        # What the next opening finds: it rebuilds the index from the log,
        # and takes every commit there for done, answered or not.
        stored = stored_in_copy(db_path, scratch)
        for other in (reader, first):
            if other is not None:
                other.rollback()
                other.close()
        reader = first = None
        saved = [c for c, a in answers.items() if a == "saved"]
        point["saved not stored"] = len([c for c in saved if c not in stored])
        point["refused but stored"] = len([c for c, a in answers.items() if a.startswith("refused") and c in stored])
        point["unanswered stored"] = "%d of %d" % (
            len([c for c, a in answers.items() if a == "no answer" and c in stored]),
            len([c for c, a in answers.items() if a == "no answer"]))
    finally:
        for other in (reader, first):
            if other is not None:
                other.close()
        try:
            service.end()
        finally:
            fs.unmount()
            service.cleanup()
    return point


def stored_in_copy(db_path, scratch):
    folder = tempfile.mkdtemp(dir=scratch)
    try:
        for suffix in ("", "-wal"):
            if os.path.exists(db_path + suffix):
                shutil.copy(db_path + suffix, os.path.join(folder, "q.db" + suffix))
        db = sqlite3.connect(os.path.join(folder, "q.db"))
        try:
            return {row[0] for row in db.execute("SELECT custom2 FROM spendings WHERE custom2 LIKE '%-%'")}
        finally:
            db.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def outcome(point):
    """A point's outcome as a short text that stays the same over a range of
    free room."""
    o = point.get("outcome", "")
    if point["case"].startswith("start"):
        report = point.get("report") or ""
        if o == "started":
            text = "started" if point.get("pid file", True) else "started WITHOUT A PID FILE"
        elif o.startswith("signal"):
            text = "SIGNAL %s (%s)" % (o.split()[1], report if report == "no start report" else "a report")
        elif o == "refused":
            text = "refused: " + re.sub(r"/\S+", "...", re.sub(r"[0-9.]+ (KB|MB|bytes)", "N", report))[:110]
        elif o.startswith("exit"):
            text = "%s, no report; standard error: %s" % (o, re.sub(r"/\S+", "...", point.get("stderr", ""))[34:110])
        else:
            text = o
        rows = (point.get("rows") or "").split(" of ")
        if point.get("with room") != "started" or len(rows) != 2 or rows[0] != rows[1]:
            text += " | WITH ROOM: %s, rows %s" % (point.get("with room"), point.get("rows"))
        return text
    text = "DIED (%s)" % o.split()[-1] if o.startswith("ended") else o
    bookings = point.get("bookings") or ""
    got = [name for name, pattern in (("saved", "saved x"), ("refused, folder full", "freed there. x"),
                                      ("refused WITHOUT the folder-full sentence", "occured. x"),
                                      ("no answer", "no answer x")) if pattern in bookings]
    text += " [" + ", ".join(got) + "]"
    if o == "lived" and point.get("room again") != "saved":
        text += " room again: %s" % point.get("room again")
    for key in ("saved not stored", "refused but stored"):
        if point.get(key):
            text += " %s: %s" % (key.upper(), point[key])
    if point.get("unanswered stored", "0 of 0") != "0 of 0":
        text += " unanswered stored: " + point["unanswered stored"]
    return text


def summary(points):
    """For each file system, case and stage: the ranges of free room with
    the same outcome."""
    groups = {}
    for point in points:
        groups.setdefault((point["fs"], point["case"], point.get("stage", "")), []).append(point)
    lines = []
    for (kind, case, stage), group in groups.items():
        lines.append("%s, %s, %s:" % (kind, case, stage))
        ranges = []
        for point in sorted(group, key=lambda p: p["kb"]):
            text = outcome(point)
            if ranges and ranges[-1][2] == text:
                ranges[-1][1] = point["kb"]
            else:
                ranges.append([point["kb"], point["kb"], text])
        lines += ["  %3d-%3d KB free: %s" % tuple(r) for r in ranges]
    return "\n".join(lines)


def label(stage):
    commit_file = os.path.join(os.path.dirname(os.path.abspath(stage)), "commit")
    if os.path.exists(commit_file):
        with open(commit_file) as f:
            return f.read().strip()[:7]
    return stage


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stage")
    parser.add_argument("--vs")
    parser.add_argument("--fs", default="ext4-4k,ext4-1k,ext3-1k,ext2-1k,btrfs,tmpfs,xfs")
    parser.add_argument("--cases", default="start,run")
    parser.add_argument("--starts", default="5,5+log,40,40+log")
    parser.add_argument("--runs", default="block1,block2,noreader,first-idle,first-snapshot,first-gone")
    parser.add_argument("--from", dest="low", type=int, default=0)
    parser.add_argument("--to", dest="high", type=int, default=200)
    parser.add_argument("--step", type=int, default=4)
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "plandoru-full-folder"))
    parser.add_argument("--json")
    parser.add_argument("--summarize", nargs="+", metavar="LOG",
                        help="only print the summary of the points in these outputs of earlier runs")
    args = parser.parse_args()
    if args.summarize:
        points = []
        for log in args.summarize:
            with open(log) as f:
                points += [json.loads(line) for line in f if line.startswith("{")]
        print(summary(points))
        return
    if not args.stage:
        parser.error("--stage is needed")
    if os.geteuid() != 0:
        sys.exit("full_folder_sweep: mounting needs root")
    stages = [os.path.abspath(args.stage)] + ([os.path.abspath(args.vs)] if args.vs else [])
    kinds = [k for k in args.fs.split(",") if k not in MAKE_FILE_SYSTEM or shutil.which(MAKE_FILE_SYSTEM[k][0])]
    os.makedirs(args.work, exist_ok=True)
    prepare_databases(stages[0], args.work)
    scratch = tempfile.mkdtemp(prefix="sweep-", dir=args.work)
    points = []
    service_fixture.START_TIMEOUT = 120
    plan = []
    for kind in kinds:
        if "start" in args.cases:
            plan += [(start_point, kind, case) for case in args.starts.split(",")]
        if "run" in args.cases:
            plan += [(run_point, kind, case) for case in args.runs.split(",")]
    for function, kind, case in plan:
        for kb in range(args.low, args.high + 1, args.step):
            for stage in stages:
                try:
                    point = function(stage, kind, case, kb, args.work, scratch)
                except Exception as e:  # the harness's own failure, told as such
                    point = {"fs": kind, "case": case, "kb": kb, "outcome": "harness: %r" % e}
                point["stage"] = label(stage)
                points.append(point)
                print(json.dumps(point), flush=True)
                if args.json:
                    with open(args.json, "w") as f:
                        json.dump(points, f, indent=1)
    shutil.rmtree(scratch, ignore_errors=True)
    print(summary(points))


if __name__ == "__main__":
    main()
