"""Benchmark (not a test): the statistics download split by project when
66,000 projects right below the root have one time entry each, all on one
day, so that every column ties on its first day and the columns are put in
the order of their first entry on that day. Prints the wall time of the CSV
download (best and median of five) and its size.

  PLANDORU_STAGE=<build>/stage /usr/bin/python3 tests/e2e/bench_split_columns.py

Use a release build for numbers that mean something (the test build runs
under the sanitizers)."""
import os
import sqlite3
import statistics
import sys
import time
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from urllib.parse import urlencode
from service_fixture import Browser, ServiceInstance

PROJECTS = 66000
DAY = 46000  # 2025-12-09

service = ServiceInstance()
service.start()
try:
    admin = Browser(service)
    admin.login("admin", "qurbexo")
    admin.post(urlencode({"act": "init", "sample": "1"}))
    db = sqlite3.connect(service.path("data", "quillbook.db"), timeout=30)
    root, = db.execute("SELECT id FROM projects WHERE super=0").fetchone()
    admin_id, = db.execute("SELECT id FROM users WHERE usr='admin'").fetchone()
    first, = db.execute("SELECT max(id) + 1 FROM projects").fetchone()
    ids = range(first, first + PROJECTS)
    db.executemany("INSERT INTO projects(id,name,super,manager,permoverride,enabled,descr,status,progress,priority,"
                   "work,timespent,expenses) VALUES(?,?,?,?,0,1,'',2,0,1,0,0,0)",
                   ((i, "Tied %05d" % (i - first), root, admin_id) for i in ids))
    # Entries in the reverse order of their projects, so the index hands them
    # over in another order than their ids.
    db.executemany("INSERT INTO spendings(project,date,amount,user,spendingtype) VALUES(?,?,1,?,1)",
                   ((i, DAY, admin_id) for i in reversed(ids)))
    db.commit()
    db.close()
    path = "/?" + urlencode({"page": "stats", "cf": "0", "format": "csv", "sptype": "1", "gran": "2", "grp": "-3.",
                             "fspl": "0", "range": "1", "sd": "2025-12-01", "ed": "2025-12-31", "au": "1"})
    times = []
    for _ in range(5):
        t0 = time.monotonic()
        reply = admin.get(path)
        times.append(time.monotonic() - t0)
        assert reply.status == 200 and reply.header("Content-Disposition"), reply.status
    print("statistics CSV split by %d tied projects: %d bytes, best %.2f s, median %.2f s"
          % (PROJECTS, len(reply.body), min(times), statistics.median(times)))
finally:
    service.stop()
    service.cleanup()
