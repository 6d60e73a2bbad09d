"""Starts and stops of the service beside other programs that use its
database, for the record (as root where --fs mounts a file system):

    /usr/bin/python3 bench/start_beside_programs.py --stage <stage> [--vs <other stage>]
        [--shapes opener,loop,held] [--fs disk,btrfs] [--table-mb 300] [--rounds 8]
        [--starts 30] [--held-modes rollback,wal] [--signal-at 3,8,14] [--work DIR]

The database: one the service made (with the sample data), in
write-ahead-log mode, with a table of about --table-mb MB added. The data
folder is the work disk's ("disk") or a loop-mounted file system of that
kind (btrfs, ext4-4k, ... as in full_folder_sweep.py), made anew for each
round. Each program is a process of its own (Python's sqlite3) that
watches its own /proc/self/maps for its mapping of quillbook.db-shm marked
"(deleted)": an index removed under a program that still uses it.

- opener: a writer killed without a checkpoint (wal_autocheckpoint=0,
  SIGKILL) leaves 500 committed rows in the -wal, and its -shm is removed.
  The service starts; 0.2-0.6 s after its launch another program opens the
  database and writes 50 rows a transaction for 10 s, while five users log
  in over HTTP once the start has ended; then the service is stopped. Told
  per round: how the start ended (and in how many seconds), whether the
  program saw its -shm deleted, integrity_check, whether every row the
  program was told committed is there (and the killed writer's 500), the
  logins that got in, how the stop ended.
- loop: a program loops (open, 50 rows in a transaction,
  wal_checkpoint(TRUNCATE), close) beside --starts starts and stops of the
  service in a row. Told: how each start ended (started, or refused with the
  reason of startlog.txt), the starts that called the database damaged,
  integrity_check at the end, rows lost, whether the program's -shm was
  ever removed under it.
- held: another process holds BEGIN EXCLUSIVE on the database in
  rollback-journal mode (rollback), or a write transaction in
  write-ahead-log mode (wal), for 30 s; the service is launched and gets
  SIGTERM --signal-at seconds after its launch. Told: seconds from the
  signal to the process's end, its exit code, whether it printed
  "PlandoruService listening", whether usrlog.txt has "Webserver started",
  and startlog.txt's ErrorMsg.

Each shape prints a table, one row per round, the stages side by side
(--vs); the rounds of the two stages alternate.
"""
import argparse
import concurrent.futures
import json
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import full_folder_sweep as sweep  # noqa: E402
from full_folder_sweep import Browser, read_ini  # noqa: E402

# The program's look at its own mappings: "mapped" counts looks that found
# the index mapped, "deleted" those that found it mapped and removed. Never
# during its own close: SQLite's last close removes the index before it
# unmaps it, which is no index removed under the program.
WATCH = r"""
import json, sqlite3, sys, threading, time
INDEX = sys.argv[1] + "-shm"
seen = {"mapped": 0, "deleted": 0}
def look():
    try:
        with open("/proc/self/maps") as f:
            for line in f:
                line = line.rstrip("\n")
                if line.endswith(INDEX + " (deleted)"):
                    seen["deleted"] += 1
                elif line.endswith(INDEX):
                    seen["mapped"] += 1
    except OSError:
        pass
closing = threading.Lock()
watching = threading.Event()
def watch():
    while not watching.is_set():
        with closing:
            look()
        time.sleep(0.002)
watcher = threading.Thread(target=watch, daemon=True)
watcher.start()
acked, errors = [], {}
def failed(e):
    errors[str(e)] = errors.get(str(e), 0) + 1
def write(db, tag, n):
    db.execute("BEGIN IMMEDIATE")
    try:
        db.executemany("INSERT INTO writer_rows(tag, seq) VALUES(?, ?)", [(tag, n * 50 + i) for i in range(50)])
        db.execute("COMMIT")
    except sqlite3.Error:
        if db.in_transaction:
            db.execute("ROLLBACK")
        raise
    acked.append(n)
def report():
    watching.set()
    watcher.join()
    print(json.dumps({"acked": acked, "errors": errors, "mapped": seen["mapped"], "deleted": seen["deleted"]}),
          flush=True)
"""

# Opens the database once and writes for a while.
OPENER = WATCH + r"""
path, seconds, tag = sys.argv[1], float(sys.argv[2]), sys.argv[3]
begin = time.monotonic()
db = sqlite3.connect(path, timeout=30, isolation_level=None)
n = 0
while time.monotonic() - begin < seconds:
    try:
        write(db, tag, n)
    except sqlite3.Error as e:
        failed(e)
    look()
    n += 1
watching.set()
with closing:
    db.close()
report()
"""

# Open, write, checkpoint, close, until its standard input ends.
LOOP = WATCH + r"""
path, tag = sys.argv[1], sys.argv[2]
done = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
n = 0
while not done.is_set():
    try:
        db = sqlite3.connect(path, timeout=30, isolation_level=None)
    except sqlite3.Error as e:
        failed(e)
        continue
    try:
        write(db, tag, n)
        look()
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)").fetchall()
        look()
    except sqlite3.Error as e:
        failed(e)
    finally:
        with closing:
            db.close()
    n += 1
report()
"""

# Commits 500 rows with the log never played into the file, then waits
# for its SIGKILL.
KILLED_WRITER = r"""
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], timeout=30, isolation_level=None)
db.execute("PRAGMA wal_autocheckpoint=0")
for n in range(10):
    db.execute("BEGIN IMMEDIATE")
    db.executemany("INSERT INTO writer_rows(tag, seq) VALUES('killed', ?)", [(n * 50 + i,) for i in range(50)])
    db.execute("COMMIT")
print("done", flush=True)
time.sleep(3600)
"""

# Holds the database's lock for a while: BEGIN EXCLUSIVE (rollback-journal
# mode) or a write transaction (write-ahead-log mode).
HOLDER = r"""
import sqlite3, sys, time
path, mode, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
db = sqlite3.connect(path, timeout=30, isolation_level=None)
if mode == "rollback":
    db.execute("BEGIN EXCLUSIVE")
else:
    db.execute("BEGIN IMMEDIATE")
    db.execute("INSERT INTO writer_rows(tag, seq) VALUES('held', 0)")
print("holding", flush=True)
time.sleep(seconds)
db.execute("COMMIT")
"""

LOGIN_USERS = ("lchen", "mmeyer", "jkowalski", "asmith", "tmueller")


def make_database(stage, work, table_mb):
    """The service's database with the sample data (full_folder_sweep's
    run5.db) and a table of table_mb MB, in write-ahead-log mode, without
    side files; made once into work/."""
    path = os.path.join(work, "current-%dmb.db" % table_mb)
    if os.path.exists(path):
        return path
    sweep.prepare_databases(stage, work)
    making = path + ".making"
    shutil.copy(os.path.join(work, "run5.db"), making)
    db = sqlite3.connect(making, isolation_level=None)
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("CREATE TABLE big(x BLOB)")
    db.execute("CREATE TABLE writer_rows(id INTEGER PRIMARY KEY, tag TEXT, seq INTEGER)")
    for _ in range(max(1, table_mb // 50)):
        db.execute("BEGIN")
        db.executemany("INSERT INTO big VALUES(randomblob(1000))", [()] * (min(table_mb, 50) * 1024))
        db.execute("COMMIT")
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()
    for suffix in ("-wal", "-shm"):
        if os.path.exists(making + suffix):
            os.remove(making + suffix)
    os.rename(making, path)
    return path


class Round:
    """One round's installation: the stage's tree, its data folder on the
    work disk or on a file system of its own, the database copied in."""

    def __init__(self, stage, kind, database, scratch):
        self.service = sweep.Service(stage, scratch)
        self.fs = None
        if kind != "disk":
            self.fs = sweep.DataFileSystem(kind, (os.path.getsize(database) >> 20) * 4 + 256, scratch)
        self.programs = []
        try:
            if self.fs is not None:
                self.fs.mount(self.service.data)
            self.service.put_config()
            self.db = os.path.join(self.service.data, "quillbook.db")
            shutil.copy(database, self.db)
        except BaseException:
            self.close()
            raise

    def program(self, text, *args, **popen):
        process = subprocess.Popen([sys.executable, "-c", text, self.db] + [str(a) for a in args],
                                   stdout=subprocess.PIPE, **popen)
        self.programs.append(process)
        return process

    def close(self):
        for process in self.programs:
            if process.poll() is None:
                process.kill()
            process.wait()
        try:
            self.service.end()
        finally:
            if self.fs is not None:
                self.fs.unmount()
            self.service.cleanup()


def program_report(process, timeout):
    """The watching program's last line, or what ended it."""
    try:
        out, _ = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        out, _ = process.communicate()
        return {"ended": "killed after %d s" % timeout}
    lines = out.decode("utf-8", "replace").strip().splitlines()
    if process.returncode != 0 or not lines:
        return {"ended": "signal %d" % -process.returncode if process.returncode < 0 else
                "exit %d" % process.returncode}
    return json.loads(lines[-1])


def integrity(db_path):
    db = sqlite3.connect(db_path, timeout=60)
    try:
        rows = [r[0] for r in db.execute("PRAGMA integrity_check(5)")]
        return "ok" if rows == ["ok"] else "; ".join(rows).replace("\n", " ")[:70]
    except sqlite3.Error as e:
        return "fails: %s" % str(e)[:60]
    finally:
        db.close()


def missing_rows(db_path, tag, batches):
    """How many of the rows of the batches (50 each) are not in the table."""
    db = sqlite3.connect(db_path, timeout=60)
    try:
        stored = {r[0] for r in db.execute("SELECT seq FROM writer_rows WHERE tag=?", (tag,))}
    except sqlite3.Error as e:
        return "unreadable: %s" % e
    finally:
        db.close()
    return sum(1 for n in batches for i in range(50) if n * 50 + i not in stored)


def start_text(outcome, message):
    if outcome == "started":
        return "started"
    return "%s: %s" % (outcome, re.sub(r"/\S+", "...", message or "")[:90])


def kept_text(missing, total):
    if isinstance(missing, str):
        return missing
    return "all %d" % total if missing == 0 else "%d OF %d LOST" % (missing, total)


def program_text(report):
    if "ended" in report:
        return "ENDED: " + report["ended"]
    errors = report["errors"]
    if not errors:
        return "no errors"
    return "%d failed: %s" % (sum(errors.values()), "; ".join(errors)[:60])


# ---- opener during the check ----

def opener_round(stage, kind, database, scratch, number):
    r = Round(stage, kind, database, scratch)
    row = {}
    try:
        killed = r.program(KILLED_WRITER)
        killed.stdout.readline()
        killed.kill()
        killed.wait()
        row["-wal"] = "%d KB" % (os.path.getsize(r.db + "-wal") >> 10)
        os.remove(r.db + "-shm")
        delay = random.uniform(0.2, 0.6)
        tag = "opener-%d" % number
        opener = []
        timer = threading.Timer(delay, lambda: opener.append(r.program(OPENER, 10, tag)))
        began = time.monotonic()
        timer.start()
        try:
            outcome, message = r.service.start()
        except AssertionError as e:  # a start that outlasted the wait for it
            outcome, message = "no end of the start", str(e)
        took = time.monotonic() - began
        timer.join()
        row["opened at"] = "%.2f s" % delay
        row["start"] = "%s in %.1f s" % (start_text(outcome, message), took)
        answers = []
        if outcome == "started":
            def login(user):
                try:
                    return str(Browser(r.service.instance).login(user, "demo").status)
                except Exception:
                    return "no answer"
            with concurrent.futures.ThreadPoolExecutor(len(LOGIN_USERS)) as pool:
                answers = list(pool.map(login, LOGIN_USERS))
        others = sorted(set(a for a in answers if a != "303"))
        row["logins"] = "%d of %d" % (answers.count("303"), len(LOGIN_USERS)) + (
            " (%s)" % ", ".join("%s x%d" % (a, answers.count(a)) for a in others) if others else "")
        report = program_report(opener[0], 120)
        code = r.service.end()
        row["stop"] = "-" if code is None else "exit %d" % code if code >= 0 else "SIGNAL %d" % -code
        seen = report.get("deleted")
        row["-shm deleted"] = "?" if seen is None else "YES (%d looks)" % seen if seen else "no (%d looks)" % report["mapped"]
        row["program"] = program_text(report)
        row["integrity"] = integrity(r.db)
        row["acked rows"] = kept_text(missing_rows(r.db, tag, report.get("acked", [])), 50 * len(report.get("acked", [])))
        row["killed writer's"] = kept_text(missing_rows(r.db, "killed", range(10)), 500)
    finally:
        r.close()
    return row


# ---- open-write-checkpoint-close loop ----

def loop_series(stage, kind, database, scratch, starts):
    r = Round(stage, kind, database, scratch)
    rows = []
    try:
        loop = r.program(LOOP, "loop", stdin=subprocess.PIPE)
        for _ in range(starts):
            try:
                outcome, message = r.service.start()
            except AssertionError as e:
                r.service.end()
                outcome, message = "no end of the start", str(e)
            row = {"start": start_text(outcome, message)}
            if outcome == "started":
                code = r.service.stop()
                row["stop"] = "exit %d" % code if code >= 0 else "SIGNAL %d" % -code
            rows.append(row)
        report = program_report(loop, 120)  # its input ends here
        summary = {
            "damaged": sum(1 for row in rows if "damaged" in row["start"]),
            "started": sum(1 for row in rows if row["start"] == "started"),
            "-shm deleted": "?" if "deleted" not in report else
            ("YES (%d looks)" % report["deleted"]) if report["deleted"] else "no (%d looks)" % report["mapped"],
            "program": program_text(report),
            "integrity": integrity(r.db),
            "acked rows": kept_text(missing_rows(r.db, "loop", report.get("acked", [])),
                                    50 * len(report.get("acked", []))),
        }
    finally:
        r.close()
    return rows, summary


# ---- stop during a start held by a lock ----

def held_round(stage, kind, database, scratch, mode, at):
    r = Round(stage, kind, database, scratch)
    row = {}
    try:
        db = sqlite3.connect(r.db, isolation_level=None)
        db.execute("PRAGMA journal_mode=%s" % ("DELETE" if mode == "rollback" else "WAL"))
        db.close()
        holder = r.program(HOLDER, mode, 30)
        holder.stdout.readline()
        service = r.service
        instance = service.instance
        startlog = os.path.join(service.data, "startlog.txt")
        before = sweep.stamp(startlog)
        instance.stdout = open(instance.path("service.out"), "ab")
        launched = time.monotonic()
        instance.process = subprocess.Popen([instance.program], cwd=instance.root,
                                            env=sweep.service_fixture.sanitizer_env(None),
                                            stdout=instance.stdout, stderr=subprocess.STDOUT)
        process = instance.process
        while process.poll() is None and time.monotonic() < launched + at:
            time.sleep(0.005)
        if process.poll() is None:
            row["at the signal"] = "new report" if sweep.stamp(startlog) != before else "starting"
            signalled = time.monotonic()
            process.send_signal(signal.SIGTERM)
            try:
                code = process.wait(timeout=90)
                row["signal to end"] = "%.2f s" % (time.monotonic() - signalled)
            except subprocess.TimeoutExpired:
                process.kill()
                code = process.wait()
                row["signal to end"] = "NOT WITHIN 90 s (killed)"
        else:
            code = process.returncode
            row["at the signal"] = "ended at %.1f s" % (time.monotonic() - launched)
            row["signal to end"] = "-"
        instance.stdout.close()
        instance.process = None
        row["exit"] = str(code) if code >= 0 else "SIGNAL %d" % -code
        row["listening printed"] = "yes" if "PlandoruService listening" in instance.output() else "no"
        try:
            with open(os.path.join(service.data, "usrlog.txt"), "rb") as f:
                usrlog = f.read().decode("utf-8", "replace")
        except OSError:
            usrlog = ""
        row["Webserver started"] = "yes" if "Webserver started" in usrlog else "no"
        if sweep.stamp(startlog) == before:
            row["startlog"] = "not written"
        else:
            report = read_ini(startlog).get("StartUp", {})
            row["startlog"] = "OK=%s %s" % (report.get("OK"), re.sub(r"/\S+", "...", report.get("ErrorMsg", ""))[:110])
    finally:
        r.close()
    return row


# ---- the tables ----

def table(title, keys, columns, labels, rows):
    """rows[label][key]: {column: text}; one line per key, the stages' columns
    side by side."""
    head = [""] + ["%s: %s" % (label, column) for label in labels for column in columns]
    lines = [[str(key)] + [str(rows[label].get(key, {}).get(column, "")) for label in labels for column in columns]
             for key in keys]
    widths = [max(len(line[i]) for line in [head] + lines) for i in range(len(head))]
    print("\n" + title)
    for line in [head] + lines:
        print(" | ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())
    sys.stdout.flush()


def labels_of(stages):
    labels = []
    for stage in stages:
        label = sweep.label(stage)
        labels.append(label if label not in labels else label + "#2")
    return labels


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stage", required=True)
    parser.add_argument("--vs")
    parser.add_argument("--shapes", default="opener,loop,held")
    parser.add_argument("--fs", default="disk,btrfs", help="disk (the work disk) or a kind of full_folder_sweep.py")
    parser.add_argument("--table-mb", type=int, default=300)
    parser.add_argument("--rounds", type=int, default=8, help="rounds of opener")
    parser.add_argument("--starts", type=int, default=30, help="starts of loop")
    parser.add_argument("--held-modes", default="rollback,wal")
    parser.add_argument("--signal-at", default="3,8,14", help="seconds from the launch to SIGTERM (held)")
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "plandoru-full-folder"))
    args = parser.parse_args()
    stages = [os.path.abspath(args.stage)] + ([os.path.abspath(args.vs)] if args.vs else [])
    labels = labels_of(stages)
    kinds = args.fs.split(",")
    if any(kind != "disk" for kind in kinds) and os.geteuid() != 0:
        sys.exit("start_beside_programs: mounting needs root")
    os.makedirs(args.work, exist_ok=True)
    database = make_database(stages[0], args.work, args.table_mb)
    scratch = tempfile.mkdtemp(prefix="beside-", dir=args.work)
    sweep.service_fixture.START_TIMEOUT = 120
    shapes = args.shapes.split(",")
    try:
        for kind in kinds:
            where = "data folder: %s, database %d MB" % (kind, os.path.getsize(database) >> 20)
            if "opener" in shapes:
                rows = {label: {} for label in labels}
                for number in range(1, args.rounds + 1):
                    for stage, label in zip(stages, labels):
                        try:
                            rows[label][number] = opener_round(stage, kind, database, scratch, number)
                        except Exception as e:  # the harness's own failure, told as such
                            rows[label][number] = {"start": "harness: %r" % e}
                        print("opener %s round %d %s: %s" % (kind, number, label, json.dumps(rows[label][number])),
                              flush=True)
                table("opener during the check (%s)" % where, range(1, args.rounds + 1),
                      ["-wal", "opened at", "start", "-shm deleted", "integrity", "acked rows", "killed writer's",
                       "logins", "stop", "program"], labels, rows)
            if "loop" in shapes:
                rows, summaries = {}, {}
                for stage, label in zip(stages, labels):
                    try:
                        series, summary = loop_series(stage, kind, database, scratch, args.starts)
                    except Exception as e:
                        series, summary = [], {"program": "harness: %r" % e}
                    rows[label] = {n + 1: row for n, row in enumerate(series)}
                    summaries[label] = {"": summary}
                    print("loop %s %s: %s" % (kind, label, json.dumps(summary)), flush=True)
                table("open-write-checkpoint-close loop beside %d starts (%s)" % (args.starts, where),
                      range(1, args.starts + 1), ["start", "stop"], labels, rows)
                table("... at its end", [""], ["started", "damaged", "-shm deleted", "integrity", "acked rows",
                                               "program"], labels, summaries)
            if "held" in shapes:
                rows = {label: {} for label in labels}
                keys = []
                for mode in args.held_modes.split(","):
                    for at in [float(a) for a in args.signal_at.split(",")]:
                        key = "%s, SIGTERM at %g s" % (mode, at)
                        keys.append(key)
                        for stage, label in zip(stages, labels):
                            try:
                                rows[label][key] = held_round(stage, kind, database, scratch, mode, at)
                            except Exception as e:
                                rows[label][key] = {"startlog": "harness: %r" % e}
                            print("held %s %s %s: %s" % (kind, key, label, json.dumps(rows[label][key])), flush=True)
                table("stop during a start held by another's lock for 30 s (%s)" % where, keys,
                      ["at the signal", "signal to end", "exit", "listening printed", "Webserver started",
                       "startlog"], labels, rows)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
