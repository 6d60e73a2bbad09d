"""The figures of request heads of long queries, for the benchmark and the
record: PLANDORU_STAGE=<stage> /usr/bin/python3 bench/head_floods.py [held]
[bursts] [per burst] starts the staged service and prints one table row per
scenario: the resident size before, at the peak, and once the service has
been idle for two background cycles, while `held` connections each send a
head of 26 KB (a query of 3,500 pairs) declaring a body of 1 MB and 3 KB of
it, and while bursts of such connections close in mid-body. The end-to-end
tests check the same with generous limits."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from front_door_load import LongQueryHeads  # noqa: E402
from service_fixture import ServiceInstance  # noqa: E402
from test_floods import ResidentPeak, rss_kb  # noqa: E402

# Below the caps of 1,000 connections in all and 64 from one address.
AT_ONCE = 600
PER_ADDRESS = 50
IDLE_SECONDS = 25  # two background cycles and a half


def heads(port, count):
    """count connections at most AT_ONCE at a time, each closed once the
    service has read what it sent."""
    sent = 0
    while sent < count:
        batch = LongQueryHeads(port, min(AT_ONCE, count - sent), per_address=PER_ADDRESS)
        batch.wait_read(timeout=600)
        sent += len(batch.sockets) or 1
        batch.close()


def row(name, pid, peak):
    time.sleep(IDLE_SECONDS)
    print("| %-52s | %6.0f | %6.0f | %6.0f |" % (name, peak.before / 1024, peak.stop() / 1024, rss_kb(pid) / 1024))


def main():
    held = int(sys.argv[1]) if len(sys.argv) > 1 else AT_ONCE
    bursts = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    per_burst = int(sys.argv[3]) if len(sys.argv) > 3 else 6000
    service = ServiceInstance()
    try:
        service.start()
        pid = service.process.pid
        print("| heads of 26 KB (3,500 query pairs), 1 MB declared, 3 KB sent | before MB | peak MB | idle MB |")
        print("| --- | --- | --- | --- |")
        peak = ResidentPeak(pid)
        waiting = LongQueryHeads(service.port, held, per_address=PER_ADDRESS)
        waiting.wait_read(timeout=600)
        count = len(waiting.sockets)
        waiting.close()
        row("%d held at once, then closed" % count, pid, peak)
        peak = ResidentPeak(pid)
        for _ in range(bursts):
            heads(service.port, per_burst)
        row("%d bursts of %d closed in mid-body" % (bursts, per_burst), pid, peak)
        service.stop()
    finally:
        service.cleanup()


if __name__ == "__main__":
    main()
