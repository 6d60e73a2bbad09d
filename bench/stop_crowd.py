"""SIGTERM while a crowd keeps reconnecting: how long the stop takes.
The crowd: P processes, C connections in all from A addresses, each sends
half a request head (or a full GET /) and reconnects at once whenever it is
closed (a refused connect is tried again after 10 ms). SIGTERM T s in; then
the exit, its time and status, the log's turn-away lines, and a new start
in the same tree answering a GET.

Usage: bench/stop_crowd.py --stages STAGE [STAGE...] [--procs 10|20|40] [--full]
[--rounds N]; the stages are run one after the other, round by round."""
import argparse, asyncio, collections, multiprocessing, os, signal, socket, subprocess, sys, time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from service_fixture import ServiceInstance

p = argparse.ArgumentParser()
p.add_argument("--stages", nargs="+", required=True)
p.add_argument("--procs", type=int, default=40)
p.add_argument("--connections", type=int, default=6000)
p.add_argument("--addresses", type=int, default=250)
p.add_argument("--full", action="store_true", help="full GET / requests instead of half heads")
p.add_argument("--after", type=float, default=8.0)
p.add_argument("--rounds", type=int, default=1)
p.add_argument("--kill-after", type=float, default=120.0)
a = p.parse_args()

HALF = b"GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: crowd\r\n"
FULL = b"GET / HTTP/1.1\r\nHost: h\r\n\r\n"

async def member(port, address, counts, stop):
    loop = asyncio.get_running_loop()
    while not stop.is_set():
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.setsockopt(socket.IPPROTO_IP, 24, 1)  # IP_BIND_ADDRESS_NO_PORT
            s.bind((address, 0))
            await loop.sock_connect(s, ("127.0.0.1", port))
            counts["connected"] += 1
            await loop.sock_sendall(s, FULL if a.full else HALF)
            while True:
                d = await loop.sock_recv(s, 65536)
                if not d:
                    break
                if a.full and b"\r\n\r\n" in d:
                    counts["answered"] += 1
                    break
        except ConnectionRefusedError:
            counts["refused"] += 1
            await asyncio.sleep(0.01)
        except OSError:
            counts["error"] += 1
        finally:
            s.close()

def crowd_process(port, addresses, n, stop, out):
    counts = collections.Counter()
    async def main():
        ev = asyncio.Event()
        async def watch():
            while not stop.is_set():
                await asyncio.sleep(0.1)
            ev.set()
        class S:  # an event both loops can read
            def is_set(self): return stop.is_set()
        await asyncio.gather(watch(), *[member(port, addresses[i % len(addresses)], counts, S()) for i in range(n)])
    try:
        asyncio.run(main())
    finally:
        out.put(dict(counts))

def one_round(stage):
    os.environ["PLANDORU_STAGE"] = stage
    service = ServiceInstance()
    service.start()
    port = service.port
    addresses = ["127.9.%d.%d" % (n // 250, 1 + n % 250) for n in range(a.addresses)]
    stop = multiprocessing.Event()
    out = multiprocessing.Queue()
    per = a.connections // a.procs
    procs = [multiprocessing.Process(target=crowd_process, args=(port, addresses[k::a.procs] or addresses, per, stop, out)) for k in range(a.procs)]
    for x in procs: x.start()
    time.sleep(a.after)
    load = os.getloadavg()[0]
    t0 = time.monotonic()
    service.process.send_signal(signal.SIGTERM)
    try:
        code = service.process.wait(a.kill_after)
    except subprocess.TimeoutExpired:
        service.process.kill(); service.process.wait(); code = "killed after %g s" % a.kill_after
    took = time.monotonic() - t0
    if not isinstance(code, int) or code < 0:
        print("   service output:", service.output()[-1500:])
        err = service.read_data_file("errlog.txt").decode("utf-8", "replace")
        print("   errlog:", err[-3000:])
    stop.set()
    counts = collections.Counter()
    for _ in procs: counts.update(out.get())
    for x in procs: x.join()
    try:
        service.stop()
    except AssertionError as e:
        print("   sanitizer/stop:", str(e)[:500])
    err = service.read_data_file("errlog.txt").decode("utf-8", "replace")
    lines = [l.split(" ", 3)[-1] for l in err.splitlines()[1:] if "queue" in l or "reset" in l or "PHASE" in l]
    # The next start in the same tree, on the same port.
    again = service.start()
    reply = service.request("/datetest")
    next_ok = "next start %s, GET %d" % ("ok" if again.get("OK") == "1" else again, reply.status)
    service.stop()
    service.cleanup()
    return code, took, load, counts, lines, next_ok

for r in range(a.rounds):
    for stage in a.stages:
        code, took, load, counts, lines, next_ok = one_round(stage)
        label = open(os.path.join(stage, "..", "commit")).read().strip() if os.path.exists(os.path.join(stage, "..", "commit")) else stage
        print("%s: SIGTERM to exit %.2f s, exit %s, load %.0f at SIGTERM; %s; crowd: %s" % (label, took, code, load, next_ok, dict(counts)))
        for l in lines: print("     log:", l[:200])
        sys.stdout.flush()
