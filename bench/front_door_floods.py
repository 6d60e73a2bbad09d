"""The figures of the front door under floods, for the benchmark and the
record: PLANDORU_STAGE=<stage> /usr/bin/python3 bench/front_door_floods.py
starts the staged service and prints one table row per scenario: the peak
resident size while request bodies are sent almost whole and then trickle,
and the wait of a well-behaved client while idle connections fill the
connection caps. The end-to-end tests check the same with generous limits."""
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from front_door_load import HOSTILE_ADDRESS, OTHER_ADDRESS, open_idle, timed_request  # noqa: E402
from service_fixture import ServiceInstance  # noqa: E402
from test_floods import MB, SlowBodies, rss_kb  # noqa: E402

STATIC = "/plandoru.css"


def waits(port, address, count=20):
    times = []
    for _ in range(count):
        seconds, status, _ = timed_request(port, STATIC, address=address)
        times.append(seconds if status == 200 else float("inf"))
    times.sort()
    return times


def wait_row(name, times):
    print("| %-58s | %8.1f | %8.1f | %d of %d |" % (name, times[len(times) // 2] * 1000, times[-1] * 1000,
                                                   sum(1 for t in times if t != float("inf")), len(times)))


def body_flood(service, groups):
    """groups: [(address, connections)], each sending 31 of 32 MB and then a
    byte every 3 s; returns (resident KB before, peak KB, served status)."""
    pid = service.process.pid
    before = rss_kb(pid)
    peak = [before]
    done = threading.Event()

    def sample():
        while not done.wait(0.05):
            peak[0] = max(peak[0], rss_kb(pid))
    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    floods = [SlowBodies(service.port, count, 32 * MB, 31 * MB, address=address) for address, count in groups]
    for flood in floods:
        flood.wait_sent(timeout=600)
    time.sleep(3)
    served = timed_request(service.port, STATIC)
    done.set()
    sampler.join()
    for flood in floods:
        flood.close()
    return before, peak[0], served


def main():
    service = ServiceInstance()
    try:
        service.start()
        port = service.port
        print("| slow bodies (31 of 32 MB, then 1 byte / 3 s) | resident before MB | peak MB | other client |")
        print("| --- | --- | --- | --- |")
        for name, groups in (("64 connections from one address", [(HOSTILE_ADDRESS, 64)]),
                             ("128 connections from two addresses", [(HOSTILE_ADDRESS, 64), ("127.0.0.3", 64)])):
            before, peak, (seconds, status, _) = body_flood(service, groups)
            print("| %-44s | %6.0f | %6.0f | %s in %.0f ms |" % (name, before / 1024, peak / 1024, status,
                                                                 seconds * 1000))
        print()
        print("| a normal client's request (new connection) | median ms | max ms | answered |")
        print("| --- | --- | --- | --- |")
        wait_row("quiet service", waits(port, OTHER_ADDRESS))
        idle = open_idle(port, 64)
        time.sleep(0.5)
        wait_row("64 idle from one address, client of that address", waits(port, HOSTILE_ADDRESS))
        wait_row("64 idle from one address, client of another address", waits(port, OTHER_ADDRESS))
        for s in idle:
            s.close()
        idle = []
        for n in range(16):
            idle += open_idle(port, 63, address="127.0.1.%d" % (n + 1))
        time.sleep(0.5)
        wait_row("%d idle from 16 addresses" % len(idle), waits(port, OTHER_ADDRESS))
        for s in idle:
            s.close()
        service.stop()
    finally:
        service.cleanup()


if __name__ == "__main__":
    main()
