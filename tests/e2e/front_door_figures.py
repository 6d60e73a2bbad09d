"""The real figures of the front door under hostile clients, for the
benchmark: PLANDORU_STAGE=<stage> /usr/bin/python3 front_door_figures.py
prints one table row per scenario (median, p95 and slowest answer of another
client, beside the target). The tests check the same with generous limits."""
import http.client
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from front_door_load import OTHER_ADDRESS, LoginFlood, Slowloris, open_idle, timed_request  # noqa: E402
from service_fixture import ServiceInstance, form  # noqa: E402

STATIC = "/plandoru.css"


def latencies(port, count=50, path=STATIC, method="GET", body=None):
    times = []
    for _ in range(count):
        seconds, status, _ = timed_request(port, path, method, body)
        times.append(seconds if status is not None else float("inf"))
    times.sort()
    return times


def row(name, times, target_ms):
    def ms(t):
        return "%.1f" % (t * 1000)
    p95 = times[min(len(times) - 1, int(len(times) * 0.95))]
    verdict = "ok" if times[-1] * 1000 < target_ms else "OVER"
    print("| %-44s | %8s | %8s | %8s | < %d ms | %s |" % (name, ms(times[len(times) // 2]), ms(p95), ms(times[-1]),
                                                         target_ms, verdict))


def main():
    print("| front door: another client's requests        | median ms | p95 ms | max ms | target | |")
    print("| --- | --- | --- | --- | --- | --- |")
    service = ServiceInstance()
    try:
        service.start()
        port = service.port
        row("static file, quiet service", latencies(port), 100)

        idle = open_idle(port, 300)
        slow = Slowloris(port, 40, interval=1.0)
        time.sleep(0.5)
        row("static file, 300 idle + 40 slowloris", latencies(port), 100)
        row("login page, 300 idle + 40 slowloris", latencies(port, 20, "/"), 100)

        flood = LoginFlood(port, 200)
        time.sleep(0.3)
        row("static file, 200 parallel wrong passwords", latencies(port, 20), 100)
        row("good login, 200 parallel wrong passwords",
            latencies(port, 3, "/", "POST", form(userlogin="admin", passwrd="qurbexo")), 100)
        flood.join()

        conn = http.client.HTTPConnection("127.0.0.1", port, source_address=(OTHER_ADDRESS, 0))
        started = time.monotonic()
        for _ in range(500):
            conn.request("GET", STATIC)
            conn.getresponse().read()
        conn.close()
        print("| keep-alive static requests per second on one connection: %.0f |" % (500 / (time.monotonic() - started)))

        started = time.monotonic()
        code = service.stop()
        print("| stop (SIGTERM) with those clients connected: %.2f s (target < 5 s), exit code %s |"
              % (time.monotonic() - started, code))
        slow.close()
        for s in idle:
            s.close()
    finally:
        service.cleanup()


if __name__ == "__main__":
    main()
