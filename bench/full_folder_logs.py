"""The service's own log lines on a nearly full data folder, for the record
(as root: it mounts file systems):

    /usr/bin/python3 bench/full_folder_logs.py --stage <stage> [--vs <other stage>]
        [--fs btrfs] [--kb 3000,2000,1000] [--cases full,big-log] [--work DIR]

The data folder is a loop-mounted file system (btrfs by default, made as
full_folder_sweep.py makes it), with the 5 MB database of
full_folder_sweep.py, made anew for each round.

- full: the service runs; 400 bookings over HTTP grow its -wal to its
  usual size, then the folder is filled until --kb KB are free, and one
  user books 20 entries while 20 logins with a wrong password come in.
  Told: the bookings saved; the lines usrlog.txt and errlog.txt gained
  meanwhile (the failed logins among those of usrlog.txt); the stop: its
  exit code (or signal) and whether the stop's last line ("End") is in
  usrlog.txt; then, with the fillers removed, a start again: whether a line
  that tells of log lines held back appears, at the run, its stop or that
  start (with its count).
- big-log: an earlier start left a 5 MB usrlog.txt; the folder is filled
  until 5 MB are free, and the service starts. Told: how the start ended,
  whether this start's first line ("... started") and its port line
  ("Webserver started on port N") are in usrlog.txt, its size after the
  start, and the stop.

One table, a row per case and room, the stages side by side (--vs).
"""
import argparse
import concurrent.futures
import datetime
import json
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import full_folder_sweep as sweep  # noqa: E402
from full_folder_sweep import Browser  # noqa: E402
from start_beside_programs import labels_of, table  # noqa: E402

GROWING_BOOKINGS = 400
BOOKINGS = 20
FAILED_LOGINS = 20
BIG_LOG_BYTES = 5 << 20


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def texts(data):
    """The texts of log lines (without the time and level)."""
    out = []
    for line in data.decode("utf-8", "replace").split("\r\n"):
        parts = line.split(" ", 3)
        if len(parts) == 4 and parts[2].isdigit():
            out.append(parts[3])
    return out


def gained(before, after):
    """The log lines after holds beyond those of before (found by before's
    last lines, which a trim of the file keeps); None where they are gone."""
    end = before.rfind(b"\r\n") + 2
    if end < 2:
        return texts(after)
    anchor = before[max(0, end - 2000):end]
    anchor = anchor[anchor.find(b"\r\n") + 2:] if len(anchor) == 2000 else anchor
    at = after.rfind(anchor)
    return None if at < 0 else texts(after[at + len(anchor):])


def held_back(lines):
    said = [re.sub(r"/\S+", "...", t) for t in lines or [] if "held back" in t.lower()]
    return " / ".join(s if len(s) <= 60 else s[:28] + " ... " + s[-24:] for s in said) or "none"


def stop_text(code):
    return "-" if code is None else "exit %d" % code if code >= 0 else "SIGNAL %d" % -code


def count(lines):
    return "LOG REWRITTEN" if lines is None else str(len(lines))


class Folder:
    """The stage's tree with its data folder on a file system of its own."""

    def __init__(self, stage, kind, work, scratch):
        self.service = sweep.Service(stage, scratch)
        self.fs = sweep.DataFileSystem(kind, 64, scratch)
        try:
            self.fs.mount(self.service.data)
            self.service.put_config()
            self.db = os.path.join(self.service.data, "quillbook.db")
            shutil.copy(os.path.join(work, "run5.db"), self.db)
        except BaseException:
            self.close()
            raise
        self.usrlog = os.path.join(self.service.data, "usrlog.txt")
        self.errlog = os.path.join(self.service.data, "errlog.txt")

    def close(self):
        try:
            self.service.end()
        finally:
            self.fs.unmount()
            self.service.cleanup()


def full_round(stage, kind, kb, work, scratch):
    f = Folder(stage, kind, work, scratch)
    service = f.service
    row = {}
    try:
        outcome, message = service.start()
        if outcome != "started":
            row["bookings"] = "no start with room: %s %s" % (outcome, message)
            return row
        user = Browser(service.instance)
        assert user.login("lchen", "demo").status == 303
        activity = service.instance.query(
            "SELECT id FROM categories WHERE field=1 AND supercat<>0 ORDER BY id LIMIT 1")[0][0]
        day = datetime.date(2031, 1, 6)
        for n in range(GROWING_BOOKINGS):
            answer = sweep.book(user, day + datetime.timedelta(days=n % 300), activity, "grow-%d" % n)
            if answer != "saved":
                row["bookings"] = "a booking with room: " + answer
                return row
        row["-wal"] = "%d KB" % (os.path.getsize(f.db + "-wal") >> 10)
        usr_before, err_before = read(f.usrlog), read(f.errlog)
        row["free"] = "%d KB" % sweep.leave_free(service.data, kb)
        answers = {}
        for n in range(BOOKINGS):
            answer = sweep.book(user, day + datetime.timedelta(days=n), activity, "full-%d" % n)
            answer = "refused" if answer.startswith("refused") else answer
            answers[answer] = answers.get(answer, 0) + 1

        def wrong(n):
            try:
                return Browser(service.instance).login("lchen", "wrong-%d" % n).status
            except Exception:
                return "no answer"
        with concurrent.futures.ThreadPoolExecutor(FAILED_LOGINS) as pool:
            statuses = list(pool.map(wrong, range(FAILED_LOGINS)))
        row["bookings"] = "%d saved of %d" % (answers.pop("saved", 0), BOOKINGS) + "".join(
            ", %s x%d" % item for item in answers.items())
        if any(status != 200 for status in statuses):
            row["bookings"] += ", failed logins answered %s" % sorted(set(map(str, statuses)))
        usr_run = gained(usr_before, read(f.usrlog))
        err_run = gained(err_before, read(f.errlog))
        row["usrlog +"] = count(usr_run)
        row["failed logins in it"] = "-" if usr_run is None else str(
            sum(1 for t in usr_run if t.startswith("Failed login attempt")))
        row["errlog +"] = count(err_run)
        row["free at stop"] = "%d KB" % sweep.free_kb(service.data)
        code = service.stop()
        usr_stopped = read(f.usrlog)
        until_stop = gained(usr_before, usr_stopped)
        row["stop"] = stop_text(code)
        row["stop line"] = "-" if until_stop is None else "yes" if "End" in until_stop else "NO"
        row["held back told (run, stop)"] = held_back(until_stop) + "; errlog: " + held_back(
            gained(err_before, read(f.errlog)))
        sweep.remove_fillers(service.data)
        outcome, message = service.start()
        restart = gained(usr_stopped, read(f.usrlog))
        row["restart with room"] = outcome if outcome == "started" else "%s: %s" % (outcome, message[:80])
        row["held back told at the restart"] = held_back(restart)
        if outcome == "started":
            service.stop()
    finally:
        f.close()
    return row


def big_log_round(stage, kind, kb, work, scratch):
    f = Folder(stage, kind, work, scratch)
    service = f.service
    row = {}
    try:
        outcome, message = service.start()
        if outcome != "started":
            row["start"] = "no earlier start: %s %s" % (outcome, message)
            return row
        service.stop()
        # What an earlier start that let its log grow left.
        marker = "the earlier start's last line"
        with open(f.usrlog, "ab") as log:
            line = 0
            while log.tell() < BIG_LOG_BYTES:
                line += 1
                log.write(b"2031-01-06 09:00:00 4 an earlier line %d of a long activity log\r\n" % line)
            log.write(b"2031-01-06 09:00:01 4 " + marker.encode() + b"\r\n")
        row["usrlog before"] = "%d KB" % (os.path.getsize(f.usrlog) >> 10)
        row["free"] = "%d KB" % sweep.leave_free(service.data, kb)
        outcome, message = service.start()
        row["start"] = outcome if outcome == "started" else "%s: %s" % (outcome, re.sub(r"/\S+", "...", message)[:100])
        lines = texts(read(f.usrlog))
        mine = lines[lines.index(marker) + 1:] if marker in lines else lines
        port = service.instance.port
        row["start line"] = "yes" if any(t.endswith(" started") and not t.startswith("Webserver") for t in mine) else "NO"
        row["port line"] = "yes" if "Webserver started on port %d" % port in mine else "NO"
        row["usrlog after"] = "%d KB" % (os.path.getsize(f.usrlog) >> 10)
        row["free after"] = "%d KB" % sweep.free_kb(service.data)
        if outcome == "started":
            row["stop"] = stop_text(service.stop())
            row["stop line"] = "yes" if texts(read(f.usrlog))[-1:] == ["End"] else "NO"
    finally:
        f.close()
    return row


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stage", required=True)
    parser.add_argument("--vs")
    parser.add_argument("--fs", default="btrfs")
    parser.add_argument("--kb", default="3000,2000,1000", help="free room of the full case's rounds")
    parser.add_argument("--cases", default="full,big-log")
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "plandoru-full-folder"))
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("full_folder_logs: mounting needs root")
    stages = [os.path.abspath(args.stage)] + ([os.path.abspath(args.vs)] if args.vs else [])
    labels = labels_of(stages)
    os.makedirs(args.work, exist_ok=True)
    sweep.prepare_databases(stages[0], args.work)
    scratch = tempfile.mkdtemp(prefix="logs-", dir=args.work)
    sweep.service_fixture.START_TIMEOUT = 120
    plan = []
    if "full" in args.cases.split(","):
        plan += [("full, %s KB free" % kb, full_round, int(kb)) for kb in args.kb.split(",")]
    if "big-log" in args.cases.split(","):
        plan.append(("5 MB log, 5000 KB free", big_log_round, 5000))
    try:
        for kind in args.fs.split(","):
            rows = {label: {} for label in labels}
            for key, function, kb in plan:
                for stage, label in zip(stages, labels):
                    try:
                        rows[label][key] = function(stage, kind, kb, args.work, scratch)
                    except Exception as e:  # the harness's own failure, told as such
                        rows[label][key] = {"bookings": "harness: %r" % e, "start": "harness: %r" % e}
                    print("%s %s %s: %s" % (kind, key, label, json.dumps(rows[label][key])), flush=True)
            keys = [key for key, _, _ in plan]
            full = [key for key in keys if key.startswith("full")]
            if full:
                table("log lines on a nearly full %s: the running service" % kind, full,
                      ["-wal", "free", "bookings", "usrlog +", "failed logins in it", "errlog +"], labels, rows)
                table("... its stop and the start after it with room", full,
                      ["free at stop", "stop", "stop line", "held back told (run, stop)", "restart with room",
                       "held back told at the restart"], labels, rows)
            big = [key for key in keys if not key.startswith("full")]
            if big:
                table("a start on a nearly full %s with a 5 MB log left by an earlier start" % kind, big,
                      ["usrlog before", "free", "start", "start line", "port line", "usrlog after", "free after",
                       "stop", "stop line"], labels, rows)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
