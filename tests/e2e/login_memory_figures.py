"""The service's resident memory under a burst of parallel logins, for the
benchmark: PLANDORU_STAGE=<stage> /usr/bin/python3 login_memory_figures.py [count]
starts the staged service, posts count right logins at once (each on its own
connection and from its own loopback address, so no per-address limit
refuses any), samples the resident size while they run and prints one table row."""
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from front_door_load import timed_request  # noqa: E402
from service_fixture import ServiceInstance, form  # noqa: E402

def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def burst(port, count):
    """(seconds until all answered, {status: count}) of count parallel logins."""
    results = []
    lock = threading.Lock()
    start = threading.Barrier(count + 1)

    def one(i):
        address = "127.0.%d.%d" % (2 + i // 250, 1 + i % 250)
        start.wait()
        _, status, _ = timed_request(port, "/", "POST", form(userlogin="admin", passwrd="qurbexo"), address=address,
                                     timeout=300)
        with lock:
            results.append(status)

    threads = [threading.Thread(target=one, args=(i,), daemon=True) for i in range(count)]
    for t in threads:
        t.start()
    started = time.monotonic()
    start.wait()
    for t in threads:
        t.join()
    statuses = {}
    for s in results:
        statuses[s] = statuses.get(s, 0) + 1
    return time.monotonic() - started, statuses


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    service = ServiceInstance()
    try:
        service.start()
        pid = service.process.pid
        timed_request(service.port, "/", "POST", form(userlogin="admin", passwrd="qurbexo"), address="127.0.1.9")
        before = status_kb(pid, "VmRSS")
        peak = [before]
        done = threading.Event()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], status_kb(pid, "VmRSS"))
                time.sleep(0.005)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        seconds, statuses = burst(service.port, count)
        done.set()
        sampler.join()
        print("| %d parallel logins | resident before %.0f MB | peak %.0f MB | all answered in %.1f s | %s |"
              % (count, before / 1024, peak[0] / 1024, seconds,
                 ", ".join("%s: %d" % (k, v) for k, v in sorted(statuses.items(), key=str))))
        service.stop()
    finally:
        service.cleanup()


if __name__ == "__main__":
    main()
