"""What refused forms kept in sessions cost the service's memory: one
ordinary employee of the demonstration company (lchen, password "demo")
logs in N times from 4 loopback addresses and, in each session, posts one
new project under a parent he may not add to (12) with a 256 KB
description, never opening the page that would take the form back. The
resident size (VmRSS) before, after all of them, after half of the
sessions logged out and again 25 s later, once the service's background
cycle has given free memory back; and the peak (VmHWM, the password
hashes' 16 MB each among it). Beside each, where it lies: glibc's main
heap, the heaps of the threads (each worker that served a post keeps up to
M_TRIM_THRESHOLD, 2 MB in main.cpp, free at the top of its own heap, which
malloc_trim does not give back), and the rest.

The logins keep within the front door's limits: 4 clients per address, each
one request at a time on its own keep-alive connection (the checks' queue
and the user's 4 requests on workers at once hold the rest in line); a 503
is tried again after its Retry-After. The sessions live an hour, so none
expires during a run.

Usage: /usr/bin/python3 bench/kept_forms_memory.py --stage STAGE [--vs STAGE]
[--logins 2000 5000]; a Release stage measures what a user gets."""
import argparse
import http.client
import os
import sys
import threading
import time
from urllib.parse import urlencode

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from login_memory_figures import status_kb  # noqa: E402
from service_fixture import ServiceInstance  # noqa: E402

ADDRESSES = ["127.0.0.%d" % n for n in range(1, 5)]
CLIENTS_PER_ADDRESS = 4
SESSION_KEEPALIVE = "3600"
QUIET = 25  # seconds: two rounds of the service's background cycle

p = argparse.ArgumentParser()
p.add_argument("--stage", required=True)
p.add_argument("--vs", help="another stage measured the same way after it")
p.add_argument("--logins", type=int, nargs="+", default=[2000, 5000])
p.add_argument("--description-kb", type=int, default=256,
               help="the description's size: what the service keeps of each form is at most 256 KB")
a = p.parse_args()
DESCRIPTION = ("Harbour crane survey of the eastern berths. " * (a.description_kb * 24 + 1))[:a.description_kb * 1024]


def resident_by_kind(pid):
    """The resident KB of the main heap, of the threads' heaps (glibc's
    other arenas: anonymous mappings that start at a multiple of their 64 MB
    reservation) with their count, and of everything else."""
    kinds = {"main heap": 0, "thread heaps": 0, "other": 0}
    heaps = 0
    largest = 0
    kind = "other"
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5:
                start = int(fields[0].split("-")[0], 16)
                anonymous = len(fields) == 5
                if len(fields) >= 6 and fields[5] == "[heap]":
                    kind = "main heap"
                elif anonymous and fields[1].startswith("rw") and start % (64 << 20) == 0:
                    kind = "thread heaps"
                    heaps += 1
                else:
                    kind = "other"
            elif fields[0] == "Rss:":
                kinds[kind] += int(fields[1])
                if kind == "thread heaps":
                    largest = max(largest, int(fields[1]))
    return "main heap %.0f MB, %d thread heaps %.0f MB (the largest %.1f MB), other %.0f MB" % (
        kinds["main heap"] / 1024, heaps, kinds["thread heaps"] / 1024, largest / 1024, kinds["other"] / 1024)


class Client:
    """One keep-alive connection from one address, reopened when it closes."""
    retries = 0  # of all clients: 503s and lost connections sent again
    retries_lock = threading.Lock()

    def __init__(self, port, address):
        self.port, self.address, self.conn = port, address, None

    def retry(self, wait):
        with Client.retries_lock:
            Client.retries += 1
        time.sleep(wait)

    def send(self, body, session=None):
        """(status, headers) of a posted form; a 503 is sent again after its
        Retry-After."""
        for _ in range(100):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120,
                                                       source_address=(self.address, 0))
            headers = {"Content-Type": "application/x-www-form-urlencoded", "Cookie": "a=1"}
            if session:
                headers["Cookie"] += "; session=" + session
            try:
                self.conn.request("POST", "/", body=body, headers=headers)
                reply = self.conn.getresponse()
                reply.read()
            except (OSError, http.client.HTTPException):
                self.close()
                self.retry(0.1)
                continue
            if reply.getheader("Connection", "").lower() == "close":
                self.close()
            if reply.status == 503:
                self.retry(float(reply.getheader("Retry-After", "1")))
                continue
            return reply.status, reply
        raise RuntimeError("no answer after 100 tries from " + self.address)

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None


def session_of(reply):
    for name, value in reply.getheaders():
        if name.lower() == "set-cookie" and value.startswith("session="):
            return value.split(";", 1)[0].split("=", 1)[1]
    return None


def refused_project_body(i):
    return urlencode({"act": "add_project", "page": "projects", "name": "Crane survey %d" % i, "parent": "12",
                      "status": "3", "prio": "3", "due": "2030-02-01", "progress": "0", "work": "8",
                      "enabled": "1", "descr": DESCRIPTION})


def in_parallel(port, items, work):
    """work(client, item) for every item, spread over the clients of the 4
    addresses; the items of an address go to its own clients."""
    errors = []
    lock = threading.Lock()

    def run(address, share):
        client = Client(port, address)
        try:
            for item in share:
                work(client, item)
        except Exception as e:  # noqa: BLE001 - reported below
            with lock:
                errors.append(repr(e))
        finally:
            client.close()

    threads = []
    for k, address in enumerate(ADDRESSES):
        mine = [item for item in items if item[0] == address]
        for c in range(CLIENTS_PER_ADDRESS):
            threads.append(threading.Thread(target=run, args=(address, mine[c::CLIENTS_PER_ADDRESS])))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise RuntimeError("; ".join(errors[:5]))


def measure(stage, logins):
    os.environ["PLANDORU_STAGE"] = stage
    service = ServiceInstance()
    try:
        service.start(env={"PLANDORU_SESSION_KEEPALIVE": SESSION_KEEPALIVE})
        pid = service.process.pid
        admin = Client(service.port, ADDRESSES[0])
        status, reply = admin.send(urlencode({"userlogin": "admin", "passwrd": "qurbexo"}))
        status, _ = admin.send(urlencode({"act": "init", "sample": "1"}), session_of(reply))
        assert status == 303, status
        admin.close()
        before = status_kb(pid, "VmRSS")
        print("   before the logins: " + resident_by_kind(pid))
        Client.retries = 0

        sessions = []
        refusals = {"refused": 0, "other": 0}
        lock = threading.Lock()

        def log_in_and_refuse(client, item):
            address, i = item
            status, reply = client.send(urlencode({"userlogin": "lchen", "passwrd": "demo"}))
            session = session_of(reply)
            if status != 303 or not session:
                raise RuntimeError("login %d: %s" % (i, status))
            status, reply = client.send(refused_project_body(i), session)
            refused = status == 303 and "page=newproject" in (reply.getheader("Location") or "")
            with lock:
                sessions.append((address, session))
                refusals["refused" if refused else "other"] += 1

        started = time.monotonic()
        in_parallel(service.port, [(ADDRESSES[i % len(ADDRESSES)], i) for i in range(logins)], log_in_and_refuse)
        took = time.monotonic() - started
        after = status_kb(pid, "VmRSS")
        print("   after the logins: " + resident_by_kind(pid))

        def log_out(client, item):
            client.send(urlencode({"act": "logout"}), item[1])

        in_parallel(service.port, sessions[::2], log_out)
        after_logouts = status_kb(pid, "VmRSS")
        print("   after the logouts: " + resident_by_kind(pid))
        # The background cycle gives the threads' free heap pages back once
        # requests have come since its last give-back.
        time.sleep(QUIET)
        quiet = status_kb(pid, "VmRSS")
        print("   %d s later: %s" % (QUIET, resident_by_kind(pid)))
        peak = status_kb(pid, "VmHWM")
        service.stop()
        return before, after, after_logouts, quiet, peak, took, refusals, Client.retries
    finally:
        service.cleanup()


def label(stage):
    commit = os.path.join(stage, "..", "commit")
    return open(commit).read().strip() if os.path.exists(commit) else stage


print("| stage | logins, each with a refused %d KB form | resident before | after | after half logged out "
      "| %d s later | peak | took | sent again |" % (a.description_kb, QUIET))
print("| --- | --- | --- | --- | --- | --- | --- | --- | --- |")
for logins in a.logins:
    for stage in [a.stage] + ([a.vs] if a.vs else []):
        before, after, after_logouts, quiet, peak, took, refusals, retries = measure(stage, logins)
        print("| %s | %d (%d refused, %d not) | %.0f MB | %.0f MB | %.0f MB | %.0f MB | %.0f MB | %.0f s | %d |"
              % (label(stage), logins, refusals["refused"], refusals["other"], before / 1024, after / 1024,
                 after_logouts / 1024, quiet / 1024, peak / 1024, took, retries))
        sys.stdout.flush()
