"""Benchmark (not a test): the project pages with 2,000 projects. Prints the
service's handling time of each project page and the browser's time to draw
the project browser, the list and the forms, to search the tree, to open a
deep project and to fill the move picker.

  PLANDORU_STAGE=<build>/stage /usr/bin/python3 tests/e2e/bench_projects.py

Use a release build for numbers that mean something (the test build runs
under the sanitizers)."""
import os
import re
import sqlite3
import sys
import tempfile
import time
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from urllib.parse import urlencode
from service_fixture import Browser, ServiceInstance

service = ServiceInstance()
service.start()
try:
    admin = Browser(service)
    admin.login("admin", "qurbexo")
    admin.post(urlencode({"act": "init", "sample": "1"}))
    db = sqlite3.connect(service.path("data", "quillbook.db"), timeout=30)
    # 20 customers x 10 projects x 9 tasks = 2,000 projects, with grants.
    next_id = 1000
    rows, grants = [], []
    for c in range(20):
        cid = next_id; next_id += 1
        rows.append((cid, "Customer %02d" % c, 2))
        grants.append((cid, 14, 4, 1))
        for p in range(10):
            pid = next_id; next_id += 1
            rows.append((pid, "Project %02d-%02d" % (c, p), cid))
            for t in range(9):
                rows.append((next_id, "Task %02d-%02d-%d" % (c, p, t), pid)); next_id += 1
    db.executemany("INSERT INTO projects(id,name,super,manager,permoverride,enabled,descr,status,progress,priority,"
                   "work,timespent,expenses) VALUES(?,?,?,8,0,1,'',2,0,1,0,0,0)", rows)
    db.executemany("INSERT INTO projectaccess(project,accessor,rights,applysub) VALUES(?,?,?,?)", grants)
    db.commit(); db.close()
    print("projects:", len(rows))
    for who in (admin, ):
        for path in ("/?page=projects", "/?page=project_list", "/?page=project_list&pmc=1&fe=0",
                     "/?page=projectspm", "/?page=projectpm&id=1500", "/?page=newproject", "/?page=project&id=1500",
                     "/?page=vproject&id=1500"):
            best = None
            for _ in range(5):
                t0 = time.monotonic(); r = who.get(path); wall = time.monotonic() - t0
                ms = int(re.search(r"<!-- (\d+) ms", r.text).group(1))
                best = min(best or 1e9, wall)
            print("%-40s %6d bytes  server %4d ms  wall %5.1f ms" % (path, len(r.body), ms, best * 1000))
    member = Browser(service); member.login("egarcia", "demo")
    r = member.get("/?page=projects")
    print("egarcia projects page: %d bytes, server %s ms" % (len(r.body), re.search(r"<!-- (\d+) ms", r.text).group(1)))

    # The browser.
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service as DriverService
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--user-data-dir=" + tempfile.mkdtemp()]:
        options.add_argument(arg)
    driver = webdriver.Chrome(service=DriverService("/usr/bin/chromedriver"), options=options)
    try:
        base = "http://127.0.0.1:%d" % service.port
        driver.get(base + "/")
        driver.add_cookie({"name": "session", "value": admin.cookies["session"]})
        driver.add_cookie({"name": "a", "value": "1"})
        for url in ("/?page=projects&id=1500", "/?page=project_list&pmc=1", "/?page=project&id=1500", "/?page=projectspm"):
            driver.get(base + url)
            timing = driver.execute_script(
                "var t = performance.timing; return [t.responseEnd - t.requestStart, t.domContentLoadedEventEnd - t.responseEnd, t.loadEventEnd - t.responseEnd];")
            print("%-32s response %d ms, to DOM ready %d ms, to load %d ms" % (url, *timing))
        driver.get(base + "/?page=projects&id=1500")
        t = driver.execute_script("""
            var t0 = performance.now();
            document.getElementById('tree-search').value = 'Task 1';
            RenderTreeSearch('Task 1');
            var t1 = performance.now();
            SelectBrowserNode(2900, true);
            var t2 = performance.now();
            document.getElementById('move-start').click();
            var t3 = performance.now();
            return [t1 - t0, t2 - t1, t3 - t2, document.querySelectorAll('#tree li').length, document.getElementById('move-parent').options.length];""")
        print("search %.1f ms, select deep %.1f ms, fill move picker %.1f ms, tree items drawn %d, picker options %d" % tuple(t))
        print("console:", [e for e in driver.get_log("browser") if e["level"] == "SEVERE"])
    finally:
        driver.quit()
finally:
    service.stop(); service.cleanup()
