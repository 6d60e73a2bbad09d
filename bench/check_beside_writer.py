"""Starts of the service beside another program that writes its database,
for the record: whether the start's check ever calls a sound database
damaged.

    /usr/bin/python3 bench/check_beside_writer.py --stage <stage> [--vs <other stage>]
        [--starts 30] [--shapes keep,reopen] [--table-mb 30] [--work DIR]

The database: one the service made (with the sample data), with a table
of about --table-mb MB added, in rollback-journal mode ("delete"), as a
template copy or a program that switched it back leaves it. Beside each
series of starts another process writes it without pause, 50 rows a
transaction, keeping its connection (keep) or opening one for each
transaction (reopen). Told for each stage and shape: how many starts
started, were refused as damaged, were refused otherwise (with the
reasons), and integrity_check afterwards. Last, a damaged copy of the
database must still be refused as damaged.
"""
import argparse
import collections
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import full_folder_sweep as sweep  # noqa: E402

WRITER = r"""
import sqlite3, sys, time
path, shape = sys.argv[1], sys.argv[2]
db = None
n = 0
while True:
    if db is None:
        db = sqlite3.connect(path, timeout=10, isolation_level=None)
    try:
        db.execute("BEGIN IMMEDIATE")
        db.executemany("INSERT INTO writer_rows(x) VALUES(?)", [("row %d" % (n * 50 + i),) for i in range(50)])
        db.execute("COMMIT")
        n += 1
    except sqlite3.OperationalError:
        try:
            db.execute("ROLLBACK")
        except sqlite3.OperationalError:
            pass
    if shape == "reopen":
        db.close()
        db = None
"""


def make_database(stage, work, table_mb):
    path = os.path.join(work, "rollback-%dmb.db" % table_mb)
    if os.path.exists(path):
        return path
    sweep.prepare_databases(stage, work)
    shutil.copy(os.path.join(work, "run5.db"), path)
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("CREATE TABLE IF NOT EXISTS big(x BLOB)")
    db.execute("CREATE TABLE IF NOT EXISTS writer_rows(id INTEGER PRIMARY KEY, x TEXT)")
    db.execute("BEGIN")
    db.executemany("INSERT INTO big VALUES(randomblob(1000))", [()] * (table_mb * 1024))
    db.execute("COMMIT")
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.execute("PRAGMA journal_mode=DELETE")
    db.close()
    return path


def series(stage, database, shape, starts, scratch):
    service = sweep.Service(stage, scratch)
    tally = collections.Counter()
    reasons = collections.Counter()
    writer = None
    try:
        service.put_config()
        target = os.path.join(service.data, "quillbook.db")
        shutil.copy(database, target)
        # The service switches it to its log at its first start: back to
        # rollback-journal mode before each, as a program that switched it
        # back leaves it.
        for _ in range(starts):
            if writer is not None:
                writer.kill()
                writer.wait()
                writer = None
            db = sqlite3.connect(target, timeout=30, isolation_level=None)
            db.execute("PRAGMA journal_mode=DELETE")
            db.close()
            writer = subprocess.Popen([sys.executable, "-c", WRITER, target, shape])
            try:
                outcome, message = service.start()
            except AssertionError as e:  # a start that outlasted the wait for it
                service.end()
                outcome, message = "not ended within the wait", str(e)
            if outcome == "started":
                service.stop()
                tally["started"] += 1
            elif "damaged" in (message or ""):
                tally["CALLED DAMAGED"] += 1
                reasons[message.split(": ", 1)[-1][:160]] += 1
            else:
                tally[outcome] += 1
                reasons[sweep.re.sub(r"/\S+", "...", message or "")[:160]] += 1
        writer.kill()
        writer.wait()
        writer = None
        check = sqlite3.connect(target, timeout=30)
        integrity = check.execute("PRAGMA integrity_check").fetchone()[0]
        check.close()
    finally:
        if writer is not None:
            writer.kill()
            writer.wait()
        service.cleanup()
    return tally, reasons, integrity


def damaged_is_refused(stage, database, scratch):
    service = sweep.Service(stage, scratch)
    try:
        service.put_config()
        target = os.path.join(service.data, "quillbook.db")
        shutil.copy(database, target)
        size = os.path.getsize(target)
        with open(target, "r+b") as f:
            # Pages in the middle of the big table, written over.
            f.seek(size // 2 // 4096 * 4096)
            f.write(b"\xff" * 4096 * 8)
        outcome, message = service.start()
        if outcome == "started":
            service.stop()
        return outcome, (message or "")[:200]
    finally:
        service.cleanup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stage", required=True)
    parser.add_argument("--vs")
    parser.add_argument("--starts", type=int, default=30)
    parser.add_argument("--shapes", default="keep,reopen")
    parser.add_argument("--vs-starts", type=int, help="starts of each series on the --vs stage (default: --starts)")
    parser.add_argument("--table-mb", type=int, default=30)
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "plandoru-full-folder"))
    args = parser.parse_args()
    stages = [os.path.abspath(args.stage)] + ([os.path.abspath(args.vs)] if args.vs else [])
    os.makedirs(args.work, exist_ok=True)
    database = make_database(stages[0], args.work, args.table_mb)
    scratch = tempfile.mkdtemp(prefix="check-", dir=args.work)
    sweep.service_fixture.START_TIMEOUT = 120
    try:
        for shape in args.shapes.split(","):
            for stage in stages:
                starts = args.vs_starts if stage != stages[0] and args.vs_starts else args.starts
                tally, reasons, integrity = series(stage, database, shape, starts, scratch)
                print("%s, writer %s: %s; integrity %s" % (sweep.label(stage), shape, dict(tally), integrity),
                      flush=True)
                for reason, n in reasons.items():
                    print("    %d x %s" % (n, reason), flush=True)
        for stage in stages:
            print("%s, a damaged copy: %s %s" % ((sweep.label(stage),) + damaged_is_refused(stage, database, scratch)),
                  flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
