"""The front door under attack, for the benchmark and the record:

    PLANDORU_STAGE=<stage> /usr/bin/python3 bench/front_door_floods.py [--only TEXT] [--idle SECONDS] [--rounds N]
        [--large-db PATH] [--busy] [--error-requests N] [--vs OTHER-STAGE] [--probe]

Each row starts the staged service afresh, runs one attack at full scale
from some loopback addresses, meanwhile sends well-behaved requests
(victims) from others or from the attacking address itself, and then leaves
the service idle. One table: how many victims were served in time, their
95th percentile, the service's peak resident size during the attack and its
resident size after the idle time. --only runs the rows whose number
begins with the text, or else those whose name holds it
(case-insensitive). --busy keeps the machine busy beside every row
(stress-ng on the cores, the disk and the memory, started before the row
and stopped after it; the notes name it), so the table can be read quiet
and busy. --vs runs each chosen row at the same moment on a second stage
as well (each stage's row in a process of its own, with a service of its
own on its own port, both beside the one stress-ng of --busy), and prints
the two stages' lines one under the other, labelled by stage (its commit
where bench/base_stage.sh built it, else its path): two builds compared
under the same load. --probe sends a GET /datetest every second from an
address the service has not seen, beside every row, and the notes say the
longest run of them left unanswered (a service that stands still). Where a row's goal is about how victims are
refused, its notes count their tries by what each got: the status (a 503
told apart by whether it says when to come back and why), a connection
closed before any status line, a connect that failed, or no reply in
time. Where a row compares what the clients saw with the service's own
count, its notes add the closes the error log counts, by reason (the log
keeps its last 64 KB).

Some rows are rounds on a fresh service each (stops while requests still
run, bursts at the total cap) or on one (the stalls of row 28): their line
counts the rounds that met the goal, or the requests over all rounds by
how they ended. --rounds sets how many (each row has a default small
enough for make bench; 20 for the record). The stops on a large
installation copy the database that make bench generates
(build/bench/work/bench.db beside the stage, or BENCH_DB, or --large-db).
Run on the sanitizer build's stage, the stop rows also count its reports.
--error-requests sets the malformed bookings of the errors' long run (row
21: 100,000 by default, 1,000,000 for the record).

The attackers run in child processes of their own (asyncio, non-blocking
sockets), so their work does not hold up the victims' clocks in this one.
Every address is a distinct client: sockets bind to an address of their
own before they connect (127.0.0.N, or 127.x.y.z where a row needs
thousands). The end-to-end tests check the same with generous limits."""
import argparse
import asyncio
import datetime
import itertools
import math
import multiprocessing
import os
import queue
import random
import re
import resource
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import weakref

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from front_door_load import HOSTILE_ADDRESS, OTHER_ADDRESS  # noqa: E402
from service_fixture import ServiceInstance, form  # noqa: E402
from test_booking import BACKEND, parse_reply, sunday_of, ymd  # noqa: E402
from test_floods import MB, rss_kb  # noqa: E402

from busy_machine import STRESS, BusyMachine  # noqa: E402

# Lets connect() pick the local port per destination: tens of thousands of
# connections from one bound address would run out of ports otherwise.
IP_BIND_ADDRESS_NO_PORT = getattr(socket, "IP_BIND_ADDRESS_NO_PORT", 24)

ADMIN = ("admin", "qurbexo")
USER = ("user1", "lodvyk")
LOGIN_ADDRESS = "127.0.0.3"
ACTION_ADDRESS = "127.0.0.4"
SERVED_WITHIN = 2.0  # seconds
VICTIMS = 100
VICTIM_INTERVAL = 0.2  # seconds between two tries of one victim
RECONNECT_DELAY = 0.2  # an attacker's pause after its connection was dropped


def many(prefix, count):
    return ["%s.%d" % (prefix, n + 1) for n in range(count)]


SIXTEEN = many("127.0.1", 16)


def new_socket(address):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
    except OSError:
        pass
    s.bind((address, 0))
    return s


def wrong_login_request(pad=0):
    body = form(userlogin="admin", passwrd="wrong").encode()
    if pad:
        body += b"&pad="
        body += b"a" * max(0, pad - len(body))
    return (b"POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            b"Content-Length: %d\r\n\r\n" % len(body)), body


def big_head_request():
    """A head of about 26 KB (3,500 query pairs) declaring a body of 1 MB,
    and the first 3 KB of that body."""
    query = "&".join("q%d=1" % n for n in range(3500)).encode()
    head = (b"POST /?" + query + b" HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            b"Content-Length: 1000000\r\n\r\n")
    return head + b"a" * 3072


# ---------------------------------------------------------------- attackers
# Each runs in the attack process until cancelled (or, for a burst, until
# its count is done) and keeps its counts in `stats`.

class Stats:
    def __init__(self):
        self.counts = {}
        self.records = []  # one tuple per request, where a row needs each one's outcome

    def add(self, key, n=1):
        self.counts[key] = self.counts.get(key, 0) + n


async def connect(port, address, stats, socket_options=()):
    """socket_options: (level, name, value) set before the connect, so that
    the handshake offers them."""
    loop = asyncio.get_running_loop()
    s = new_socket(address)
    for option in socket_options:
        s.setsockopt(*option)
    s.setblocking(False)
    try:
        await asyncio.wait_for(loop.sock_connect(s, ("127.0.0.1", port)), 5)
    except BaseException:
        s.close()
        stats.add("connect failed")
        raise
    stats.add("connections")
    return s


async def read_reply(s, timeout, stats):
    """(status, keep-alive) of the next answer with its body read; (None,
    False) when the connection closed or nothing came in time."""
    status, keep, _, _ = await read_answer(s, timeout, stats)
    return status, keep


# What was read past an answer on a connection: the start of the next one,
# where requests are pipelined and their answers come together.
READ_AHEAD = weakref.WeakKeyDictionary()


async def read_answer(s, timeout, stats):
    """read_reply() with the body, and how the answer ended as it was
    counted ("answer 200", "dropped", ...)."""
    loop = asyncio.get_running_loop()
    deadline = time.monotonic() + timeout
    data = READ_AHEAD.pop(s, b"")

    def ended(key, status=None, keep=False, body=b""):
        stats.add(key)
        return status, keep, body, key
    try:
        while b"\r\n\r\n" not in data:
            chunk = await asyncio.wait_for(loop.sock_recv(s, 65536), max(0.01, deadline - time.monotonic()))
            if not chunk:
                return ended("dropped" if not data else "cut answers")
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        status = int(lines[0].split(b" ")[1])
        length, keep = 0, True
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            name = name.strip().lower()
            if name == b"content-length":
                length = int(value.strip())
            elif name == b"connection" and value.strip().lower() == b"close":
                keep = False
        while len(rest) < length:
            chunk = await asyncio.wait_for(loop.sock_recv(s, 65536), max(0.01, deadline - time.monotonic()))
            if not chunk:
                return ended("cut answers")
            rest += chunk
        if len(rest) > length:
            READ_AHEAD[s] = rest[length:]
            rest = rest[:length]
        return ended("answer %d" % status + (" stopping" if status == 503 and b"stopping" in rest else ""),
                     status, keep, rest)
    except ConnectionResetError:
        return ended("reset" if not data else "cut answers")
    except (asyncio.TimeoutError, OSError, ValueError, IndexError):
        return ended("no answer in time")


async def send_counted(s, data, stats, rate=None, piece=65536):
    """Sends data in pieces of `piece` bytes, at `rate` bytes a second when
    given, counting what the server took."""
    loop = asyncio.get_running_loop()
    started = time.monotonic()
    for offset in range(0, len(data), piece):
        chunk = data[offset:offset + piece]
        await loop.sock_sendall(s, chunk)
        stats.add("body bytes", len(chunk))
        ahead = started + (offset + piece) / rate - time.monotonic() if rate else 0
        if ahead > 0:
            await asyncio.sleep(ahead)


async def reconnecting(port, address, stats, session, deadline=None, socket_options=(), more=None):
    """Runs session(socket) on a connection, again on a new one whenever it
    ends (the server dropped it or refused it), until the deadline when
    given and while more() when given."""
    while (deadline is None or time.monotonic() < deadline) and (more is None or more()):
        s = None
        try:
            s = await connect(port, address, stats, socket_options)
            await session(s)
        except (OSError, asyncio.TimeoutError):
            if s is not None:  # a failed connect is counted as such
                stats.add("dropped")
        finally:
            if s is not None:
                s.close()
        await asyncio.sleep(RECONNECT_DELAY)


async def body_loop(port, address, stats, size, rate=None):
    """Wrong logins padded to `size` bytes (at `rate` bytes a second when
    given), one after the other on a keep-alive connection."""
    loop = asyncio.get_running_loop()
    head, body = wrong_login_request(pad=size)

    async def session(s):
        while True:
            await loop.sock_sendall(s, head)
            await send_counted(s, body, stats, rate)
            status, keep = await read_reply(s, 120, stats)
            if status is None or not keep:
                return
    await reconnecting(port, address, stats, session)


async def stalled_body(port, address, stats, interval=4.0):
    """A head declaring 1,000 bytes of body, then one byte every interval."""
    loop = asyncio.get_running_loop()

    async def session(s):
        await loop.sock_sendall(s, b"POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                   b"Content-Length: 1000\r\n\r\n")
        for _ in range(1000):
            try:
                data = await asyncio.wait_for(loop.sock_recv(s, 65536), interval)
            except asyncio.TimeoutError:
                await loop.sock_sendall(s, b"a")
                continue
            stats.add("dropped" if not data else "answered")
            return
    await reconnecting(port, address, stats, session)


async def guesser(port, address, stats):
    """Wrong passwords on a keep-alive connection, each sent once the
    previous one's answer has come."""
    loop = asyncio.get_running_loop()
    head, body = wrong_login_request()

    async def session(s):
        while True:
            await loop.sock_sendall(s, head + body)
            status, keep = await read_reply(s, 120, stats)
            if status is None or not keep:
                return
    await reconnecting(port, address, stats, session)


async def open_loop_guesses(port, address, stats, rate):
    """`rate` wrong passwords a second, each on a new connection, whatever
    the answers do."""
    loop = asyncio.get_running_loop()
    head, body = wrong_login_request()
    running = set()

    async def one():
        await exchange_once(port, address, stats, head + body, 120)

    started = time.monotonic()
    n = 0
    try:
        while True:
            task = asyncio.ensure_future(one())
            running.add(task)
            task.add_done_callback(running.discard)
            n += 1
            await asyncio.sleep(max(0.0, started + n / rate - time.monotonic()))
    finally:
        for task in list(running):
            task.cancel()
        await asyncio.gather(*running, return_exceptions=True)


async def big_head(port, address, stats):
    """The 26 KB head and 3 KB of its 1 MB body, then nothing more."""
    loop = asyncio.get_running_loop()
    request = big_head_request()

    async def session(s):
        await loop.sock_sendall(s, request)
        try:
            data = await asyncio.wait_for(loop.sock_recv(s, 65536), 120)
            stats.add("dropped" if not data else "answered")
        except asyncio.TimeoutError:
            pass
    await reconnecting(port, address, stats, session)


async def burst(port, addresses, stats, total, concurrency, seconds):
    """`total` big-head requests, each closed right after its 3 KB of body,
    `concurrency` at a time, for at most `seconds`."""
    loop = asyncio.get_running_loop()
    request = big_head_request()
    deadline = time.monotonic() + seconds
    left = [total]

    async def worker(n):
        address = addresses[n % len(addresses)]
        while left[0] > 0 and time.monotonic() < deadline:
            left[0] -= 1
            s = None
            try:
                s = await connect(port, address, stats)
                await asyncio.wait_for(loop.sock_sendall(s, request), 10)
                stats.add("burst sent")
            except (OSError, asyncio.TimeoutError):
                if s is not None:
                    stats.add("dropped")
            finally:
                if s is not None:
                    s.close()
    await asyncio.gather(*(worker(n) for n in range(concurrency)))


async def slow_body(port, address, stats, declared, sent, interval):
    """A body of `declared` bytes sent whole but for the last MB, then one
    byte every interval; not renewed once dropped."""
    loop = asyncio.get_running_loop()
    s = None
    try:
        s = await connect(port, address, stats)
        await loop.sock_sendall(s, b"POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                   b"Content-Length: %d\r\n\r\n" % declared)
        piece = b"a" * MB
        for _ in range(sent // MB):
            await loop.sock_sendall(s, piece)
        while True:
            try:
                data = await asyncio.wait_for(loop.sock_recv(s, 65536), interval)
            except asyncio.TimeoutError:
                await loop.sock_sendall(s, b"a")
                continue
            stats.add("dropped" if not data else "answered")
            return
    except (OSError, asyncio.TimeoutError):
        stats.add("dropped")
    finally:
        if s is not None:
            s.close()


async def idle(port, address, stats):
    """A connection that never sends a byte; not renewed once dropped."""
    loop = asyncio.get_running_loop()
    s = None
    try:
        s = await connect(port, address, stats)
        data = await loop.sock_recv(s, 65536)
        stats.add("dropped" if not data else "answered")
    except (OSError, asyncio.TimeoutError):
        stats.add("dropped")
    finally:
        if s is not None:
            s.close()


async def part_body(port, address, stats, declared=1000, sent=100):
    """A head declaring `declared` bytes of body and `sent` of them, then
    nothing until the server answers or drops it."""
    loop = asyncio.get_running_loop()
    request = (b"POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
               b"Content-Length: %d\r\n\r\n" % declared) + b"a" * sent

    async def session(s):
        await loop.sock_sendall(s, request)
        data = await asyncio.wait_for(loop.sock_recv(s, 65536), 600)
        stats.add("dropped" if not data else "answered")
    await reconnecting(port, address, stats, session)


async def slowloris(port, address, stats, interval=3.0):
    """A request head that never ends: one more header line every
    interval."""
    loop = asyncio.get_running_loop()

    async def session(s):
        await loop.sock_sendall(s, b"POST / HTTP/1.1\r\nHost: h\r\n")
        n = 0
        while True:
            try:
                data = await asyncio.wait_for(loop.sock_recv(s, 65536), interval)
            except asyncio.TimeoutError:
                n += 1
                await loop.sock_sendall(s, b"X-Line-%d: x\r\n" % n)
                continue
            stats.add("dropped" if not data else "answered")
            return
    await reconnecting(port, address, stats, session)


async def leaver(port, address, stats):
    """One wrong login, the socket closed as soon as it is sent; not
    renewed."""
    loop = asyncio.get_running_loop()
    head, body = wrong_login_request()
    s = None
    try:
        s = await connect(port, address, stats)
        await loop.sock_sendall(s, head + body)
        stats.add("left")
    except (OSError, asyncio.TimeoutError):
        stats.add("dropped")
    finally:
        if s is not None:
            s.close()


async def page_loop(port, address, stats, cookie, paths, first=0):
    """GETs of `paths` in turn (from the first-th) with a session cookie on
    a keep-alive connection, each sent once the previous answer has come."""
    loop = asyncio.get_running_loop()
    requests = [b"GET %s HTTP/1.1\r\nHost: h\r\nCookie: %s\r\n\r\n" % (p.encode(), cookie.encode()) for p in paths]
    turn = [first]

    async def session(s):
        while True:
            await loop.sock_sendall(s, requests[turn[0] % len(requests)])
            turn[0] += 1
            status, keep = await read_reply(s, 120, stats)
            if status is None or not keep:
                return
    await reconnecting(port, address, stats, session)


async def pipeline(port, address, stats, paths, depth, cookie=None, batches=False):
    """`depth` GETs of `paths` in turn (with a session cookie when given),
    sent at once on a keep-alive connection, then their answers; again and
    again. batches: also counts each batch by what came of it (answered
    whole, cut mid-way, or no reply at all: the first batch on its
    connection or a later one, on a connection reused)."""
    loop = asyncio.get_running_loop()
    header = b"Cookie: %s\r\n" % cookie.encode() if cookie else b""
    batch = b"".join(b"GET %s HTTP/1.1\r\nHost: h\r\n%s\r\n" % (paths[n % len(paths)].encode(), header)
                     for n in range(depth))

    async def session(s):
        reused = False
        while True:
            try:
                await loop.sock_sendall(s, batch)
            except OSError:
                if batches:
                    count_batch(stats, 0, depth, None, reused)
                raise
            stats.add("pipelined", depth)
            got, status, keep = 0, None, False
            for _ in range(depth):
                status, keep = await read_reply(s, 120, stats)
                if status is None or not keep:
                    break
                got += 1
            if batches:
                count_batch(stats, got + (status is not None and not keep), depth, status, reused)
            if got < depth:
                return
            reused = True
    await reconnecting(port, address, stats, session)


def count_batch(stats, got, depth, closing_status, reused):
    """Counts a pipelined batch by its `got` replies of `depth`, the last of
    them of closing_status when it said close (else None): ended early by
    the service's word, or cut without it."""
    if got == depth:
        stats.add("batches answered whole")
    elif got == 0:
        stats.add("batches without any reply, " + ("on a reused connection" if reused
                                                   else "the first on its connection"))
    elif closing_status is not None:
        stats.add(("batches answered only by a %d that said close" if got == 1
                   else "batches ended mid-way by a %d that said close") % closing_status)
    else:
        stats.add("batches cut mid-way without a reply that said close")


async def post_loop(port, address, stats, bodies, cookie=None):
    """Form POSTs of `bodies` in turn (with a session cookie when given) on a
    keep-alive connection, each sent once the previous answer has come."""
    loop = asyncio.get_running_loop()
    header = b"Cookie: %s\r\n" % cookie.encode() if cookie else b""
    requests = [b"POST / HTTP/1.1\r\nHost: h\r\n%sContent-Type: application/x-www-form-urlencoded\r\n"
                b"Content-Length: %d\r\n\r\n%s" % (header, len(body), body.encode()) for body in bodies]
    turn = [random.randrange(len(requests))]

    async def session(s):
        while True:
            await loop.sock_sendall(s, requests[turn[0] % len(requests)])
            turn[0] += 1
            status, keep = await read_reply(s, 120, stats)
            if status is None or not keep:
                return
    await reconnecting(port, address, stats, session)


async def exchange_once(port, address, stats, request, timeout):
    """One request on a connection of its own, its reply read; not renewed."""
    s = None
    try:
        s = await connect(port, address, stats)
        await asyncio.get_running_loop().sock_sendall(s, request)
        await read_reply(s, timeout, stats)
    except (OSError, asyncio.TimeoutError):
        if s is not None:
            stats.add("dropped")
    finally:
        if s is not None:
            s.close()


async def right_login(port, address, stats, account=ADMIN):
    """One right login on a connection of its own; not renewed."""
    await exchange_once(port, address, stats, post_bytes(form(userlogin=account[0], passwrd=account[1])), 60)


async def request_once(port, address, stats, request, group, delay=0.0, timeout=60, half_close=False):
    """After `delay` seconds, one request on a connection of its own, its
    reply read; not renewed. Records (group, address, the client's port,
    how it ended, seconds from the request written, or from the connect
    when it was not, to that end); a 503 that is the login page says so,
    and whether it blames the login queue. half_close: the client shuts its
    sending side once the request is sent."""
    loop = asyncio.get_running_loop()
    s, client_port, end = None, None, "connect failed"
    await asyncio.sleep(delay)
    since = time.monotonic()
    try:
        s = await connect(port, address, stats)
        client_port = s.getsockname()[1]
        since = time.monotonic()
        await loop.sock_sendall(s, request)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        since = time.monotonic()
        _, _, body, end = await read_answer(s, timeout, stats)
        if end.startswith("answer 503") and LOGIN_FORM in body:
            end += ", the login page" + (" (too many login attempts)" if b"login attempts" in body else "")
    except (OSError, asyncio.TimeoutError) as e:
        if s is not None:
            # A reset as it sends comes also from a connection the service
            # never accepted (its port closed at a stop with it in the
            # backlog): only the accept watch tells.
            end = "reset" if isinstance(e, (ConnectionResetError, BrokenPipeError)) else "dropped"
            stats.add(end)
    finally:
        if s is not None:
            s.close()
        stats.records.append((group, address, client_port, end, time.monotonic() - since))


async def idle_keep_alive(port, address, stats):
    """One GET answered on a keep-alive connection, which then stays idle
    until the server closes it; renewed."""
    loop = asyncio.get_running_loop()

    async def session(s):
        await loop.sock_sendall(s, b"GET /datetest HTTP/1.1\r\nHost: h\r\n\r\n")
        status, keep = await read_reply(s, 120, stats)
        if status is None or not keep:
            return
        data = await asyncio.wait_for(loop.sock_recv(s, 65536), 600)
        stats.add("dropped" if not data else "answered")
    await reconnecting(port, address, stats, session)


def booking_fields(fields, day, comment):
    return form(**dict(fields, date=day.isoformat(), seldate=ymd(sunday_of(day)), custom2=comment))


def booked(status, body):
    """Whether the answer to an asynchronous booking says it was stored."""
    if status != 200:
        return False
    try:
        return parse_reply(body.decode("utf-8", "replace"))["actres"] == ""
    except (ValueError, KeyError, TypeError):
        return False


LOGIN_FORM = b'name="passwrd"'


def is_page(status, body):
    """A page of a logged-in user, not the login form of a lost session."""
    return status == 200 and LOGIN_FORM not in body


async def booking_loop(port, address, stats, cookie, fields, first_day, seconds, first=0, timeout=60, count=None,
                       records=True):
    """Asynchronous bookings of `fields` with a session cookie on a
    keep-alive connection (again on a new one when it ends), each on a day
    of its own from first_day and sent once the previous answer has come,
    for `seconds` or until `count` were sent; the last answer is awaited.
    Records ("booking", seconds, stored, what the refusal said), or with
    records=False (a long run) only counts them as "booking answered",
    "booking stored" and "booking unanswered"."""
    loop = asyncio.get_running_loop()
    deadline = time.monotonic() + seconds
    n = [0]

    def more():
        return time.monotonic() < deadline and (count is None or n[0] < count)

    async def session(s):
        while more():
            day = first_day + datetime.timedelta(days=(first * 997 + n[0]) % 3650)
            body = post_bytes(booking_fields(fields, day, "load-%d-%d" % (first, n[0])), cookie).replace(
                b"Connection: close\r\n", b"")
            n[0] += 1
            started = time.monotonic()
            await loop.sock_sendall(s, body)
            stats.add("sent")
            status, keep, reply, _ = await read_answer(s, timeout, stats)
            stored = booked(status, reply)
            refusal = ""
            if status == 200 and not stored:
                try:
                    refusal = parse_reply(reply.decode("utf-8", "replace"))["actres"]
                except (ValueError, KeyError, TypeError):
                    refusal = reply[:60].decode("utf-8", "replace")
            if records:
                stats.records.append(("booking", time.monotonic() - started if status else None, stored, refusal))
            else:
                stats.add("booking answered" if status else "booking unanswered")
                if stored:
                    stats.add("booking stored")
            if status is None or not keep:
                return
    await reconnecting(port, address, stats, session, deadline, more=more)


async def work_loop(port, address, stats, cookie, pages, statistics, fields, first_day, seconds, first=0):
    """A user's day on a keep-alive connection (again on a new one when it
    ends): a page, a booking, a statistics, in turn from the first-th, each
    sent once the previous answer has come, for `seconds`. Records (kind,
    how it ended, answered with its page, the booking's comment)."""
    loop = asyncio.get_running_loop()
    deadline = time.monotonic() + seconds
    n = [first]
    header = b"Cookie: %s\r\n" % cookie.encode()

    def next_request():
        kind = ("page", "booking", "statistics")[n[0] % 3]
        comment = ""
        if kind == "booking":
            comment = "work-%d-%d" % (first, n[0])
            day = first_day + datetime.timedelta(days=n[0] % 3650)
            request = post_bytes(booking_fields(fields, day, comment), cookie).replace(b"Connection: close\r\n", b"")
        else:
            paths = pages if kind == "page" else statistics
            request = b"GET %s HTTP/1.1\r\nHost: h\r\n%s\r\n" % (paths[n[0] // 3 % len(paths)].encode(), header)
        n[0] += 1
        return kind, request, comment

    async def session(s):
        while time.monotonic() < deadline:
            kind, request, comment = next_request()
            try:
                await loop.sock_sendall(s, request)
            except OSError:
                stats.records.append((kind, "not sent", False, comment))
                raise
            status, keep, body, end = await read_answer(s, 60, stats)
            right = booked(status, body) if kind == "booking" else is_page(status, body)
            stats.records.append((kind, end, right, comment))
            if status is None or not keep:
                return
    await reconnecting(port, address, stats, session, deadline)


KINDS = {f.__name__: f for f in (body_loop, stalled_body, guesser, open_loop_guesses, big_head, burst, slow_body,
                                 idle, part_body, slowloris, leaver, page_loop, pipeline, post_loop, right_login,
                                 request_once, idle_keep_alive, booking_loop, work_loop)}


# Beside a manager at the total cap: clients that are never quiet, and
# downloads read slowly.

async def trickle(port, address, stats, part, interval=0.9):
    """A request head (part "head") or a 1 MB body (part "body") that never
    ends: one byte every interval, so the client is never quiet for a
    second; renewed when it ends."""
    loop = asyncio.get_running_loop()
    if part == "head":
        start, endless = b"POST / HTTP/1.1\r\nHost: h\r\n", b"X-Trickle: x\r\n"
    else:
        start = (b"POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 b"Content-Length: %d\r\n\r\n" % MB)
        endless = b"a"

    async def session(s):
        await loop.sock_sendall(s, start)
        due, n = time.monotonic(), 0
        while True:
            # Kept to the clock, so a late wake-up does not leave a longer
            # quiet after it.
            due += interval
            try:
                data = await asyncio.wait_for(loop.sock_recv(s, 65536), max(0.0, due - time.monotonic()))
            except asyncio.TimeoutError:
                await loop.sock_sendall(s, endless[n % len(endless):n % len(endless) + 1])
                n += 1
                continue
            stats.add("dropped" if not data else "answered")
            return
    await reconnecting(port, address, stats, session)


async def read_slowly(s, rate, stats, timeout=300):
    """Reads an answer at `rate` bytes a second, counting how it ended as
    read_answer() does."""
    loop = asyncio.get_running_loop()
    deadline = time.monotonic() + timeout
    started = time.monotonic()
    data, head, length, received = b"", None, None, 0
    try:
        while head is None or received < length:
            chunk = await asyncio.wait_for(loop.sock_recv(s, max(1024, rate // 4)),
                                           max(0.01, deadline - time.monotonic()))
            if not chunk:
                stats.add("dropped" if head is None and not data else "cut answers")
                return
            received += len(chunk)
            if head is None:
                data += chunk
                if b"\r\n\r\n" not in data:
                    continue
                head, _, rest = data.partition(b"\r\n\r\n")
                received = len(rest)
                length = 0
                for line in head.split(b"\r\n")[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value.strip())
            await asyncio.sleep(max(0.0, started + received / rate - time.monotonic()))
        stats.add("answer %d" % int(head.split(b" ")[1]))
    except asyncio.TimeoutError:
        stats.add("no answer in time")
    except (OSError, ValueError, IndexError) as e:
        unanswered = "reset" if isinstance(e, ConnectionResetError) else "dropped"
        stats.add(unanswered if head is None and not data else "cut answers")


# A small receive window and small segments keep the sender's buffer on
# loopback from growing to megabytes and taking a whole download at once,
# so that its reply waits on the reader.
SLOW_READER_SOCKET = ((socket.SOL_SOCKET, socket.SO_RCVBUF, 4096), (socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536))


async def slow_reader(port, address, stats, path, cookie, rate, patience):
    """A GET of path with a session cookie, its answer read at `rate` bytes
    a second through a small window, so that its reply goes out as slowly,
    until it is whole or `patience` seconds have passed; again on a new
    connection. One download to a connection: a keep-alive left idle while
    its client reads the tail of the last answer may be closed before the
    next request, which would then count as dropped."""
    loop = asyncio.get_running_loop()
    request = b"GET %s HTTP/1.1\r\nHost: h\r\nConnection: close\r\nCookie: %s\r\n\r\n" % (
        path.encode(), cookie.encode())

    async def session(s):
        await loop.sock_sendall(s, request)
        try:
            await asyncio.wait_for(read_slowly(s, rate, stats), patience)
        except asyncio.TimeoutError:
            stats.add("downloads given up")
    await reconnecting(port, address, stats, session, socket_options=SLOW_READER_SOCKET)


async def pages_loop(port, address, stats, cookie, pages, seconds, label, first=0):
    """A user's pages in turn (from the first-th) on a keep-alive connection
    (again on a new one when it ends), each sent once the previous answer
    has come, for `seconds`. Records (label, how it ended, answered with
    its page, "") as work_loop() does."""
    loop = asyncio.get_running_loop()
    deadline = time.monotonic() + seconds
    n = [first]
    header = b"Cookie: %s\r\n" % cookie.encode()

    async def session(s):
        while time.monotonic() < deadline:
            request = b"GET %s HTTP/1.1\r\nHost: h\r\n%s\r\n" % (pages[n[0] % len(pages)].encode(), header)
            n[0] += 1
            try:
                await loop.sock_sendall(s, request)
            except OSError:
                stats.records.append((label, "not sent", False, ""))
                raise
            status, keep, body, end = await read_answer(s, 60, stats)
            stats.records.append((label, end, is_page(status, body), ""))
            if status is None or not keep:
                return
    await reconnecting(port, address, stats, session, deadline)


async def slow_poster(port, address, stats, cookie, fields, first_day, size, rate, seconds, label, first=0):
    """Bookings with a session cookie, each padded to `size` bytes of body
    and posted on a connection of its own, one after the other (at most
    one a second) for `seconds`: the head in two pieces 0.4 s apart, then the body at `rate`
    bytes a second, as a phone on a slow uplink posts a form; with rate
    None the whole request written at once. Records (label, how it ended,
    stored, the booking's comment)."""
    loop = asyncio.get_running_loop()
    deadline = time.monotonic() + seconds
    n = 0
    while time.monotonic() < deadline:
        started = time.monotonic()
        comment = "slow-%d-%d" % (first, n)
        text = booking_fields(fields, first_day + datetime.timedelta(days=(first * 997 + n) % 3650), comment)
        n += 1
        request = post_bytes(text + "&pad=" + "a" * max(0, size - len(text) - 5), cookie)
        head = request[:request.index(b"\r\n\r\n") + 4]
        s, end, stored, sending = None, "connect failed", False, False
        try:
            s = await connect(port, address, stats)
            sending = True
            if rate:
                await loop.sock_sendall(s, head[:len(head) // 2])
                await asyncio.sleep(0.4)
                await loop.sock_sendall(s, head[len(head) // 2:])
                await send_counted(s, request[len(head):], stats, rate, piece=max(256, rate // 8))
            else:
                await loop.sock_sendall(s, request)
            sending = False
            status, _, reply, end = await read_answer(s, 60, stats)
            stored = booked(status, reply)
        except (OSError, asyncio.TimeoutError) as e:
            if sending:
                # What the service wrote before it closed may still be read.
                status, _, reply, end = await read_answer(s, 1, stats)
                stored = booked(status, reply)
                end += " (then its sending failed: %s)" % type(e).__name__ if status is not None else ""
                if status is None:
                    end = "%s while sending" % ("reset" if isinstance(e, (ConnectionResetError, BrokenPipeError))
                                                else "closed")
        finally:
            if s is not None:
                s.close()
        stats.records.append((label, end, stored, comment))
        await asyncio.sleep(max(0.0, started + 1.0 - time.monotonic()))


async def paced_body(port, address, stats, declared, piece, interval):
    """POST / without a session declaring `declared` bytes of body, of
    which `piece` bytes are sent every `interval` seconds (kept to the
    clock), until the server answers or ends it; renewed then."""
    loop = asyncio.get_running_loop()
    head = (b"POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            b"Content-Length: %d\r\n\r\n" % declared)
    chunk = b"a" * piece

    async def session(s):
        await loop.sock_sendall(s, head)
        due, sent = time.monotonic(), 0
        while True:
            due += interval
            try:
                data = await asyncio.wait_for(loop.sock_recv(s, 65536),
                                              max(0.0, due - time.monotonic()) if sent < declared else 600)
            except asyncio.TimeoutError:
                await loop.sock_sendall(s, chunk[:declared - sent])
                sent = min(declared, sent + piece)
                continue
            stats.add("dropped" if not data else "answered")
            return
    await reconnecting(port, address, stats, session)


KINDS.update({f.__name__: f for f in (trickle, slow_reader, pages_loop, slow_poster, paced_body)})


async def run_plan(port, plan, stop_event, stats, spread=1.0):
    """plan: [(kind, count, kwargs)]; runs until stop_event or until every
    attacker has ended by itself. The attackers start evenly over `spread`
    seconds."""
    # Starting over a second keeps a thousand connects from all landing in
    # the listen queue at once; a burst is meant to.
    async def later(delay, kind, kwargs):
        await asyncio.sleep(delay)
        await KINDS[kind](port, stats=stats, **kwargs)

    attackers = [(kind, kwargs) for kind, count, kwargs in plan for _ in range(count)]
    tasks = [asyncio.ensure_future(later(n * spread / len(attackers), kind, kwargs))
             for n, (kind, kwargs) in enumerate(attackers)]
    try:
        while not stop_event.is_set() and not all(t.done() for t in tasks):
            await asyncio.sleep(0.1)
    finally:
        for t in tasks:
            t.cancel()
        # A cancel that lands as a wait_for() completes can be lost, and its
        # attacker would run on: the process ends without waiting for it.
        await asyncio.wait(tasks, timeout=5)


def attack_process(port, plan, stop_event, started, go, results, spread):
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the parent stops it
    stats = Stats()
    loop = asyncio.new_event_loop()
    started.set()
    go.wait()
    try:
        loop.run_until_complete(run_plan(port, plan, stop_event, stats, spread))
    finally:
        results.put((stats.counts, stats.records))
        results.close()
        results.join_thread()
        # Skips the loop's own clean-up, which waits for every task; the
        # sockets close with the process.
        os._exit(0)


class Attack:
    """Attack plans, one process each; stop() ends them, sums the counts and
    gathers the records."""

    def __init__(self, port, *plans, spread=1.0, held=False):
        """held: the processes wait for go() before they begin, so that
        all begin together."""
        context = multiprocessing.get_context("spawn")
        self.stop_event = context.Event()
        self.go_event = context.Event()
        if not held:
            self.go_event.set()
        self.results = context.Queue()
        self.started_events = [context.Event() for _ in plans]
        self.processes = [context.Process(target=attack_process, args=(port, plan, self.stop_event, started,
                                                                       self.go_event, self.results, spread),
                                          daemon=True)
                          for plan, started in zip(plans, self.started_events)]
        for p in self.processes:
            p.start()
        self.counts = None
        self.reports = []  # (counts, records) of each process that has ended
        self.records = []
        self.started = time.monotonic()
        self.seconds = None

    def go(self, timeout=60):
        """Waits until every process is ready (a process takes a moment to
        start), then lets them begin."""
        deadline = time.monotonic() + timeout
        for started in self.started_events:
            started.wait(max(0.1, deadline - time.monotonic()))
        self.go_event.set()
        self.started = time.monotonic()

    def wait(self, timeout):
        """Waits until every process has ended by itself (finite plans)."""
        self._collect(time.monotonic() + timeout)

    def _collect(self, deadline):
        """Takes the processes' counts and records as they end: a process
        whose records fill the pipe ends only once they are read."""
        while len(self.reports) < len(self.processes) and time.monotonic() < deadline:
            try:
                self.reports.append(self.results.get(timeout=max(0.1, deadline - time.monotonic())))
            except queue.Empty:
                pass

    def stop(self):
        if self.counts is not None:
            return self.counts
        self.stop_event.set()
        self.seconds = time.monotonic() - self.started
        self._collect(time.monotonic() + 30)
        counts = {}
        for part, records in self.reports:
            for key, value in part.items():
                counts[key] = counts.get(key, 0) + value
            self.records += records
        if len(self.reports) < len(self.processes):  # those that hang are ended below
            counts["lost processes"] = len(self.processes) - len(self.reports)
        for p in self.processes:
            p.join(10)
            if p.is_alive():
                p.kill()
                p.join()
        self.counts = counts
        return counts

    def describe(self):
        """The attackers' counts, for the notes."""
        counts = dict(self.stop())
        sent = counts.pop("body bytes", None)
        order = sorted(counts.items(), key=lambda kv: (not kv[0].startswith("answer"), kv[0]))
        text = ", ".join("%s %d" % (key, value) for key, value in order)
        if sent is not None:
            text += ", bodies sent at %.1f MB/s" % (sent / 1e6 / self.seconds)
        return text


# ------------------------------------------------------------------ victims

def exchange(port, address, request, timeout):
    """(seconds, status, headers [(name, value)], body) of one request on a
    new connection from `address`; status None when it was dropped or had
    no whole answer within timeout."""
    return exchange_ended(port, address, request, timeout)[:4]


NOT_CONNECTED = "connect failed"
CLOSED_UNANSWERED = "closed without any reply"
NOT_IN_TIME = "no reply in time"


def exchange_ended(port, address, request, timeout, half_close=False):
    """exchange() and, when there was no whole answer, how it ended:
    NOT_CONNECTED, CLOSED_UNANSWERED (closed or reset before a status
    line), NOT_IN_TIME, or "cut reply" (a status line, then the connection
    closed or the time ran out). half_close: the client shuts its sending
    side once the request is sent, as some do."""
    started = time.monotonic()
    s = None
    try:
        s = new_socket(address)
        s.settimeout(timeout)
        try:
            s.connect(("127.0.0.1", port))
        except OSError:
            return time.monotonic() - started, None, [], b"", NOT_CONNECTED
        s.sendall(request)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        return reply_ended(s, started, started + timeout)
    except socket.timeout:
        return time.monotonic() - started, None, [], b"", NOT_IN_TIME
    except OSError:
        return time.monotonic() - started, None, [], b"", CLOSED_UNANSWERED
    finally:
        if s is not None:
            s.close()


def reply_ended(s, started, deadline):
    """The answer on a blocking socket as exchange_ended() gives it, read
    until the deadline (time.monotonic()); seconds count from started."""
    data = b""
    try:
        head_end, length = -1, None
        while head_end < 0 or length is None or len(data) < head_end + 4 + length:
            left = deadline - time.monotonic()
            if left <= 0:
                raise socket.timeout()
            s.settimeout(left)
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            if head_end < 0:
                head_end = data.find(b"\r\n\r\n")
                if head_end >= 0:
                    length = 0
                    for line in data[:head_end].split(b"\r\n")[1:]:
                        name, _, value = line.partition(b":")
                        if name.strip().lower() == b"content-length":
                            length = int(value.strip())
        if head_end < 0 or not data.startswith(b"HTTP/1."):
            return time.monotonic() - started, None, [], b"", CLOSED_UNANSWERED if not data else "cut reply"
        lines = data[:head_end].split(b"\r\n")
        headers = [tuple(x.strip().decode("latin-1") for x in line.split(b":", 1)) for line in lines[1:]]
        return time.monotonic() - started, int(lines[0].split(b" ")[1]), headers, data[head_end + 4:], None
    except socket.timeout:
        return time.monotonic() - started, None, [], b"", NOT_IN_TIME if not data else "cut reply"
    except (OSError, ValueError, IndexError):
        return time.monotonic() - started, None, [], b"", CLOSED_UNANSWERED if not data else "cut reply"


def post_bytes(body, cookie=None):
    body = body.encode()
    return (b"POST / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            + (b"Cookie: %s\r\n" % cookie.encode() if cookie else b"")
            + b"Content-Length: %d\r\n\r\n" % len(body) + body)


def session_cookie(headers):
    for name, value in headers:
        if name.lower() == "set-cookie" and value.startswith("session="):
            token = value.split(";", 1)[0].split("=", 1)[1]
            if token and token != "-":
                return token
    return None


def logged_in_cookie(port, address, account):
    """The cookie of a new session of the account, logged in from address."""
    _, status, headers, _ = exchange(port, address, post_bytes(form(userlogin=account[0], passwrd=account[1])), 30)
    token = session_cookie(headers)
    if status != 303 or token is None:
        raise RuntimeError("%s could not log in from %s before the attack (%s)" % (account[0], address, status))
    return "a=1; session=" + token


class Victim:
    """One kind of well-behaved request; try_once() gives (seconds, ok)."""

    half_close = False  # shuts its sending side once the request is sent

    def __init__(self, name, address, timeout=4.0, within=SERVED_WITHIN):
        self.name = name
        self.address = address
        self.timeout = timeout
        self.within = within  # None: answered right at all counts as served
        self.kinds = Stats()  # what each try got: reply_kind()
        self.lock = threading.Lock()

    def request(self):
        raise NotImplementedError

    def right(self, status, headers, body):
        raise NotImplementedError

    def next_address(self):
        return self.address

    def try_once(self, port):
        seconds, status, headers, body, end = exchange_ended(port, self.next_address(), self.request(),
                                                             self.timeout, self.half_close)
        with self.lock:
            self.kinds.add(reply_kind(status, headers, body, end))
        return seconds, status is not None and self.right(status, headers, body)

    def describe_kinds(self):
        with self.lock:
            counts = dict(self.kinds.counts)
        return ", ".join("%s %d" % kv for kv in sorted(counts.items()))


def reply_kind(status, headers, body, end):
    """A try's outcome as the notes count it: the status, a 503 told apart
    by whether it says when to come back and why, or how it ended
    unanswered."""
    if status is None:
        return end
    if status == 503:
        told = any(name.lower() == "retry-after" for name, _ in headers) and body
        if not told:
            return "503 bare"
        # Which limit refused: the login's check queue or the server's own.
        return "503 with Retry-After and text" + (" (login queue)" if b"login attempts" in body else "")
    return str(status)


class DateTest(Victim):
    def __init__(self, address, label):
        super().__init__("GET /datetest, " + label, address)

    def request(self):
        return b"GET /datetest HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"

    def right(self, status, headers, body):
        return status == 200 and body.startswith(b"<p>")


class RightLogin(Victim):
    def __init__(self, address, label, account=ADMIN, timeout=10.0, within=SERVED_WITHIN):
        super().__init__("right login, " + label, address, timeout, within)
        self.account = account

    def request(self):
        return post_bytes(form(userlogin=self.account[0], passwrd=self.account[1]))

    def right(self, status, headers, body):
        return status == 303 and session_cookie(headers) is not None


class UserAction(Victim):
    """A logged-in user's form submission: a page asked for by POST."""

    def __init__(self, address, label):
        super().__init__("logged-in POST, " + label, address)
        self.cookie = None

    def log_in(self, port):
        _, status, headers, _ = exchange(port, self.address, post_bytes(form(userlogin=USER[0], passwrd=USER[1])), 30)
        self.cookie = session_cookie(headers)
        if status != 303 or self.cookie is None:
            raise RuntimeError("%s could not log in before the attack (%s)" % (USER[0], status))

    def request(self):
        return post_bytes("page=spendings", "a=1; session=" + self.cookie)

    def right(self, status, headers, body):
        return status == 200 and b'name="userlogin"' not in body


class UserGet(UserAction):
    """A logged-in user's page, asked for by GET."""

    def __init__(self, address, path, label, within=SERVED_WITHIN):
        super().__init__(address, label)
        self.name = "logged-in GET %s, %s" % (path, label)
        self.path = path
        self.within = within

    def request(self):
        return b"GET %s HTTP/1.1\r\nHost: h\r\nConnection: close\r\nCookie: a=1; session=%s\r\n\r\n" % (
            self.path.encode(), self.cookie.encode())


class PageWithItsFiles(UserAction):
    """A signed-in user's page and then its style sheet and script, each on a
    connection of its own, as a browser with a cold cache loads them: served
    when all three come whole."""

    def __init__(self, address, path, label, account=ADMIN):
        super().__init__(address, label)
        self.name = "logged-in GET %s with its style sheet and script, %s" % (path, label)
        self.path = path
        self.account = account

    def log_in(self, port):
        self.cookie = logged_in_cookie(port, self.address, self.account).split("session=", 1)[1]

    def get(self, port, path):
        request = b"GET %s HTTP/1.1\r\nHost: h\r\nConnection: close\r\nCookie: a=1; session=%s\r\n\r\n" % (
            path.encode(), self.cookie.encode())
        return exchange_ended(port, self.address, request, self.timeout)

    def try_once(self, port):
        started = time.monotonic()
        _, status, headers, body, end = self.get(port, self.path)
        files = re.findall(rb'(?:href|src)="(/version[^"]+\.(?:css|js))"', body) if status == 200 else []
        ends = [reply_kind(status, headers, body, end)]
        for path in files:
            _, status, headers, body, end = self.get(port, path.decode())
            ends.append(reply_kind(status, headers, body, end))
        with self.lock:
            for kind in ends:
                self.kinds.add(kind)
        ok = len(files) >= 2 and all(kind == "200" for kind in ends)
        return time.monotonic() - started, ok


class StaticFile(Victim):
    def __init__(self, address, path, label, within=SERVED_WITHIN):
        super().__init__("GET %s, %s" % (path, label), address, within=within)
        self.path = path

    def request(self):
        return b"GET %s HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n" % self.path.encode()

    def right(self, status, headers, body):
        return status == 200 and len(body) > 0


def fresh_addresses(third):
    """127.0.<third>.1 and on, 250 to a third byte, each given once."""
    n = 0
    while True:
        yield "127.0.%d.%d" % (third + n // 250, 1 + n % 250)
        n += 1


def fresh(victim, third):
    """The victim tries from an address the service has not seen before,
    each try from another one."""
    addresses = fresh_addresses(third)

    def next_address():
        with victim.lock:
            return next(addresses)
    victim.next_address = next_address
    return victim


class FreshLogin(RightLogin):
    """A right login from an address the service has not seen before, each
    try from another one."""

    def __init__(self, third, label, timeout=10.0, within=SERVED_WITHIN):
        super().__init__(None, label, timeout=timeout, within=within)
        fresh(self, third)


class AnsweredLogin(RightLogin):
    """A right login that counts as served when it is answered at all as
    it should be: logged in, or refused for the moment with a 503 that
    says when to come back and why."""

    def right(self, status, headers, body):
        return super().right(status, headers, body) or reply_kind(status, headers, body, None).startswith("503 with")


def crowd(port, victim, count, spread=0.0):
    """`count` tries of one victim, in threads of their own: all at the
    same moment, or started evenly over `spread` seconds; gives their
    outcomes."""
    gate = threading.Barrier(count)
    outcomes, lock = [], threading.Lock()
    started = time.monotonic() + 0.5

    def one(n):
        if spread:
            time.sleep(max(0.0, started + n * spread / count - time.monotonic()))
        else:
            try:
                gate.wait(30)
            except threading.BrokenBarrierError:
                pass
        result = victim.try_once(port)
        with lock:
            outcomes.append(result)
    threads = [threading.Thread(target=one, args=(n,), daemon=True) for n in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(victim.timeout + spread + 60)
    return outcomes


def log_count(service, text, name="usrlog.txt"):
    try:
        return service.read_data_file(name).count(text.encode())
    except OSError:
        return 0


def run_victims(port, victims, count=VICTIMS, interval=VICTIM_INTERVAL):
    """Tries every victim `count` times, one try each `interval` seconds
    (open loop: a slow answer does not delay the next try); gives
    {victim: [(seconds, ok)]}."""
    results = {v: [] for v in victims}
    lock = threading.Lock()
    threads = []

    def one(victim):
        outcome = victim.try_once(port)
        with lock:
            results[victim].append(outcome)

    started = time.monotonic()
    for n in range(count):
        for k, victim in enumerate(victims):
            # Spread over the interval, so the kinds do not arrive together.
            time.sleep(max(0.0, started + (n + k / len(victims)) * interval - time.monotonic()))
            t = threading.Thread(target=one, args=(victim,), daemon=True)
            t.start()
            threads.append(t)
    for t in threads:
        t.join(60)
    return results


def p95_ms(outcomes):
    times = sorted(seconds if ok else float("inf") for seconds, ok in outcomes)
    if not times:
        return "-"
    value = times[max(0, math.ceil(len(times) * 0.95) - 1)]
    return "inf" if value == float("inf") else "%.0f" % (value * 1000)


def served(victim, outcomes):
    if victim.within is None:
        return sum(1 for _, ok in outcomes if ok)
    return sum(1 for seconds, ok in outcomes if ok and seconds <= victim.within)


# ------------------------------------------------------------------- memory

def status_kb(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Resident:
    """The service's peak resident size from now on: sampled, and the
    kernel's high-water mark (reset here, where the kernel lets us)."""

    def __init__(self, pid):
        self.pid = pid
        self.hwm_reset = False
        try:
            with open("/proc/%d/clear_refs" % pid, "w") as f:
                f.write("5")
            self.hwm_reset = True
        except OSError:
            pass
        self.peak_kb = rss_kb(pid)
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def _sample(self):
        while not self.done.wait(0.05):
            try:
                self.peak_kb = max(self.peak_kb, rss_kb(self.pid))
            except OSError:
                return

    def stop(self):
        """The peak in MB."""
        self.done.set()
        self.thread.join(5)
        peak = self.peak_kb
        if self.hwm_reset:
            peak = max(peak, status_kb(self.pid, "VmHWM"))
        return peak / 1024


# --------------------------------------------------------------------- rows

GOAL_OTHER = ">=95"
GOAL_SAME = ">=90"
COLUMNS = ("attack", "victim", "served (of N)", "p95 ms", "peak MB", "idle MB", "goal", "notes")


# Said in the notes of every row of this run (how busy the machine was kept).
RUN_NOTES = []
PROBES = []  # the standstill probes of the row being run (--probe)


def print_row(*cells):
    notes = RUN_NOTES + ([StandstillProbe.describe_all(PROBES)] if PROBES else [])
    if notes:
        cells = cells[:-1] + ("; ".join(filter(None, [str(cells[-1])] + notes)),)
    print("| " + " | ".join(str(c) for c in cells) + " |", flush=True)


class StandstillProbe:
    """A GET /datetest every second from an address the service has not seen,
    from its start to its stop: the longest run of probes in a row without
    a status line within 5 s says whether the service ever stood still (a
    503 "busy" is an answer: the service moves, and says it is full)."""

    def __init__(self, service):
        self.service = service
        self.done = threading.Event()
        self.outcomes = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def one(self, address):
        _, status, _, _, _ = exchange_ended(self.service.port, address, DATETEST, 5.0)
        with self.lock:
            self.outcomes.append(status)

    def loop(self):
        n = 0
        while not self.done.wait(1.0):
            address = "127.10.%d.%d" % (n // 250 % 250, 1 + n % 250)
            n += 1
            threading.Thread(target=self.one, args=(address,), daemon=True).start()

    def stop(self):
        self.done.set()

    @staticmethod
    def describe_all(probes):
        answered = busy = total = longest = 0
        for probe in probes:
            with probe.lock:
                outcomes = list(probe.outcomes)
            run = 0
            for status in outcomes:
                run = 0 if status is not None else run + 1
                longest = max(longest, run)
            answered += sum(status == 200 for status in outcomes)
            busy += sum(status is not None and status != 200 for status in outcomes)
            total += len(outcomes)
        return "probes: %d of %d answered 200, %d told busy, at most %d in a row without a status line" % (
            answered, total, busy, longest)


def probe_every_service():
    """Starts a standstill probe with each service a row starts."""
    start, stop = ServiceInstance.start, ServiceInstance.stop

    def start_probed(service, *args, **kwargs):
        result = start(service, *args, **kwargs)
        PROBES.append(StandstillProbe(service))
        return result

    def stop_probed(service, *args, **kwargs):
        for probe in PROBES:
            if probe.service is service:
                probe.stop()
        return stop(service, *args, **kwargs)
    ServiceInstance.start, ServiceInstance.stop = start_probed, stop_probed


class Row:
    """One attack on a fresh service. Subclasses give the attack and the
    victims; run() prints one line per victim."""

    name = ""
    ramp = 3.0  # seconds of attack before the victims start
    # The longest idle time before the last resident size: a long attack
    # leaves less of the row's time to it.
    longest_idle = None

    def __init__(self, options):
        self.options = options

    def prepare(self, service):
        """Whatever the row needs in the service before its victims log in."""

    def victims(self):
        return []

    def victim_notes(self, victim, outcomes):
        return ""

    def plans(self):
        return []

    def goals(self, victim):
        return GOAL_SAME if getattr(victim, "same_address", False) else GOAL_OTHER

    def attack_phase(self, service, victims):
        """Runs the attack and the victims; gives ({victim: outcomes}, notes)."""
        attack = Attack(service.port, *self.plans()) if self.plans() else None
        try:
            time.sleep(self.ramp)
            results = run_victims(service.port, victims)
        finally:
            notes = attack.describe() if attack else ""
        return results, notes

    def run(self):
        service = ServiceInstance()
        try:
            service.start()
            self.prepare(service)
            victims = self.victims()
            for v in victims:
                if isinstance(v, UserAction):
                    v.log_in(service.port)
            resident = Resident(service.process.pid)
            try:
                results, notes = self.attack_phase(service, victims)
                notes = "; ".join(filter(None, [notes, load_average()]))
            finally:
                peak = resident.stop()
            idle = self.options.idle if self.longest_idle is None else min(self.options.idle, self.longest_idle)
            if idle != self.options.idle:
                notes = "; ".join(filter(None, [notes, "idle MB after %.0f s" % idle]))
            time.sleep(idle)
            after = rss_kb(service.process.pid) / 1024
            notes = "; ".join(filter(None, [notes, stop_service(service)]))
            if not victims:
                print_row(self.name, "-", "-", "-", "%.0f" % peak, "%.0f" % after, "<256 / <150", notes)
            for v in victims:
                outcomes = results[v]
                print_row(self.name, v.name, "%d of %d" % (served(v, outcomes), len(outcomes)), p95_ms(outcomes),
                          "%.0f" % peak, "%.0f" % after, self.goals(v),
                          "; ".join(filter(None, [self.victim_notes(v, outcomes), notes])))
        finally:
            service.cleanup()


def load_average():
    """The machine's load while the attack ran: other work on it slows the
    victims as much as the attack does."""
    try:
        with open("/proc/loadavg") as f:
            return "load %s" % f.read().split()[0]
    except OSError:
        return ""


def stop_service(service, timeout=30):
    """Stops the service with SIGTERM (killing it after timeout) and says
    how long it took."""
    started = time.monotonic()
    service.process.send_signal(signal.SIGTERM)
    try:
        code = service.process.wait(timeout)
        text = "SIGTERM to exit %.2f s (exit %s)" % (time.monotonic() - started, code)
    except subprocess.TimeoutExpired:
        service.process.kill()
        text = "still running %d s after SIGTERM, killed" % timeout
    service.stop()
    return text


def same(victim):
    victim.same_address = True
    return victim


def other_date():
    return DateTest(OTHER_ADDRESS, "other address")


class Quiet(Row):
    name = "0 quiet service"
    ramp = 0

    def victims(self):
        return [other_date(), RightLogin(LOGIN_ADDRESS, "other address"), UserAction(ACTION_ADDRESS, "other address")]


class SlowBodies(Row):
    """Bodies sent whole but for the last MB, then one byte every 3 s."""
    ramp = 8.0

    def __init__(self, options, name, addresses):
        super().__init__(options)
        self.name = name
        self.addresses = addresses

    def victims(self):
        return [other_date(), same(DateTest(self.addresses[0], "attacking address"))]

    def plans(self):
        return [[("slow_body", 64, dict(address=a, declared=32 * MB, sent=31 * MB, interval=3.0))]
                for a in self.addresses]


class Idle(Row):
    ramp = 1.0

    def __init__(self, options, name, addresses, per_address):
        super().__init__(options)
        self.name = name
        self.addresses = addresses
        self.per_address = per_address

    def victims(self):
        return [other_date(), same(DateTest(self.addresses[0], "attacking address"))]

    def plans(self):
        return [[("idle", self.per_address, dict(address=a)) for a in self.addresses]]


class BodyBudget(Row):
    name = "1 body budget: 64 x 1 MiB wrong logins, one address"
    ramp = 10.0

    def victims(self):
        return [RightLogin(LOGIN_ADDRESS, "other address"), UserAction(ACTION_ADDRESS, "other address"),
                other_date(), same(DateTest(HOSTILE_ADDRESS, "attacking address"))]

    def plans(self):
        return [[("body_loop", 64, dict(address=HOSTILE_ADDRESS, size=MB))]]


class Busy(Row):
    """Busy connections at the caps: stalled bodies or keep-alive guessers."""
    ramp = 5.0

    def __init__(self, options, name, kind, addresses, per_address):
        super().__init__(options)
        self.name = name
        self.kind = kind
        self.addresses = addresses
        self.per_address = per_address

    def victims(self):
        if len(self.addresses) == 1:
            return [same(DateTest(self.addresses[0], "attacking address")), other_date()]
        return [DateTest(OTHER_ADDRESS, "new address"), RightLogin(LOGIN_ADDRESS, "new address"),
                same(DateTest(self.addresses[0], "attacking address"))]

    def plans(self):
        return [[(self.kind, self.per_address, dict(address=a)) for a in self.addresses]]


class LoginsAtOnce(Row):
    name = "3a 20 right logins at once, one address (5 rounds)"
    ramp = 0

    def victims(self):
        return [RightLogin(HOSTILE_ADDRESS, "20 at once", timeout=30, within=None)]

    def goals(self, victim):
        return "20 of 20 each round"

    def attack_phase(self, service, victims):
        victim = victims[0]
        outcomes, rounds = [], []
        for _ in range(5):
            gate = threading.Barrier(20)
            got, lock = [], threading.Lock()

            def one():
                try:
                    gate.wait(30)
                except threading.BrokenBarrierError:
                    pass
                result = victim.try_once(service.port)
                with lock:
                    got.append(result)
            threads = [threading.Thread(target=one, daemon=True) for _ in range(20)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(60)
            rounds.append(sum(1 for _, ok in got if ok))
            outcomes += got
            time.sleep(1)
        return {victim: outcomes}, "logged in per round: " + " ".join(str(n) for n in rounds)


class Soak(Row):
    ramp = 0

    def __init__(self, options):
        super().__init__(options)
        self.name = "3b soak: 32 clients behind one address, %d s" % options.soak

    def victims(self):
        return [RightLogin(HOSTILE_ADDRESS, "32 clients looping (think 0.5 s)", timeout=30, within=None)]

    def goals(self, victim):
        return "none refused"

    def attack_phase(self, service, victims):
        victim = victims[0]
        outcomes, lock = [], threading.Lock()
        stop = time.monotonic() + self.options.soak

        def client(n):
            accounts = (ADMIN, USER)
            while time.monotonic() < stop:
                v = RightLogin(HOSTILE_ADDRESS, "", accounts[n % 2], timeout=30, within=None)
                result = v.try_once(service.port)
                with lock:
                    outcomes.append(result)
                time.sleep(0.5)
        threads = [threading.Thread(target=client, args=(n,), daemon=True) for n in range(32)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(self.options.soak + 60)
        refused = sum(1 for _, ok in outcomes if not ok)
        return {victim: outcomes}, "refused %d of %d" % (refused, len(outcomes))


class OpenLoop(Row):
    ramp = 10.0

    def __init__(self, options, rate):
        super().__init__(options)
        self.rate = rate
        self.name = "3c %d wrong passwords/s, one address (open loop)" % rate

    def victims(self):
        return [RightLogin(HOSTILE_ADDRESS, "same address, every 2 s", timeout=30, within=None)]

    def goals(self, victim):
        return ">=9 of 10"

    def plans(self):
        return [[("open_loop_guesses", 1, dict(address=HOSTILE_ADDRESS, rate=self.rate))]]

    def attack_phase(self, service, victims):
        attack = Attack(service.port, *self.plans())
        try:
            time.sleep(self.ramp)
            results = run_victims(service.port, victims, count=10, interval=2.0)
        finally:
            notes = attack.describe()
        return results, notes


class LoginFlood(Row):
    name = "4 login flood: 16 addresses x 8 guessers"
    ramp = 5.0

    def victims(self):
        return [DateTest(OTHER_ADDRESS, "other address (p95 < 500 ms)"), RightLogin(LOGIN_ADDRESS, "other address"),
                same(DateTest(SIXTEEN[0], "attacking address"))]

    def plans(self):
        return [[("guesser", 8, dict(address=a)) for a in SIXTEEN]]


class BigHeads(Row):
    name = "5 600 x 26 KB heads + 3 KB body, then bursts closed mid-body"
    ramp = 5.0
    addresses = many("127.0.3", 10)

    def victims(self):
        return [other_date(), same(DateTest(self.addresses[0], "attacking address"))]

    def plans(self):
        return [[("big_head", 60, dict(address=a)) for a in self.addresses]]

    def attack_phase(self, service, victims):
        results, notes = super().attack_phase(service, victims)
        notes += "; peak before the bursts %.0f MB" % (status_kb(service.process.pid, "VmHWM") / 1024)
        sent, seconds = [], []
        for _ in range(self.options.bursts):
            started = time.monotonic()
            bursts = Attack(service.port, *[[("burst", 1, dict(addresses=many("127.0.%d" % (4 + p), 4),
                                                                total=self.options.burst_size // 4,
                                                                concurrency=64, seconds=60))]
                                            for p in range(4)])
            bursts.wait(90)
            counts = bursts.stop()
            sent.append(counts.get("burst sent", 0))
            seconds.append(time.monotonic() - started)
        return results, notes + "; bursts sent: " + ", ".join("%d in %.0f s" % x for x in zip(sent, seconds))


class Sigterm(Row):
    name = "6 SIGTERM with 16 x 63 guessers connected"

    def attack_phase(self, service, victims):
        attack = Attack(service.port, [("guesser", 63, dict(address=a)) for a in SIXTEEN])
        try:
            time.sleep(8)
            ended = stop_service(service, 60)
        finally:
            notes = attack.describe()
        return {}, "; ".join([ended, notes, load_average()])

    def run(self):
        service = ServiceInstance()
        try:
            service.start()
            resident = Resident(service.process.pid)
            try:
                _, notes = self.attack_phase(service, [])
            finally:
                peak = resident.stop()
            print_row(self.name, "-", "-", "-", "%.0f" % peak, "-", "exit < 3 s", notes)
        finally:
            service.cleanup()


class FoldedHeader(Row):
    name = "7 Transfer-Encoding on a continuation line + Content-Length: 3"
    cases = (("folded value", b"Transfer-Encoding:\r\n chunked\r\n"),
             ("folded onto another header", b"X-Note: x\r\n Transfer-Encoding: chunked\r\n"))

    def run(self):
        service = ServiceInstance()
        try:
            service.start()
            for label, lines in self.cases:
                request = (b"POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n" + lines
                           + b"Content-Length: 3\r\n\r\na=b")
                print_row(self.name, label, "status %s, %s" % self.probe(service.port, request), "-", "-", "-",
                          "400 and close", "")
            stop_service(service)
        finally:
            service.cleanup()

    @staticmethod
    def probe(port, request):
        """(status, what became of the connection) after the request and
        the start of a second one on the same connection."""
        s = new_socket(OTHER_ADDRESS)
        s.settimeout(10)
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(request)
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            status = data.split(b" ")[1].decode() if data.startswith(b"HTTP/1.") else "none"
            try:
                s.sendall(b"GET /datetest HTTP/1.1\r\nHost: h\r\n\r\n")
                s.settimeout(3)
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        return status, "closed"
                    data += chunk
                    if data.count(b"HTTP/1.") > 1:
                        return status, "kept open"
            except socket.timeout:
                return status, "kept open"
            except OSError:
                return status, "closed"
        except OSError as e:
            return "none", str(e)
        finally:
            s.close()


def kinds_note(victim, outcomes):
    return victim.describe_kinds()


def slowest_note(victim, outcomes):
    slowest = max((seconds if ok else float("inf") for seconds, ok in outcomes), default=0)
    return "slowest %s; %s" % ("failed" if slowest == float("inf") else "%.0f ms" % (slowest * 1000),
                               victim.describe_kinds())


class WrongPerSecond(Row):
    """Wrong passwords at a steady rate from one address, whatever the
    answers do; right logins every 3 s from that address and another."""
    name = "8 50 wrong/s, one address, 35 s"
    ramp = 5.0
    victim_notes = staticmethod(kinds_note)

    def victims(self):
        return [same(RightLogin(HOSTILE_ADDRESS, "same address, every 3 s", timeout=15, within=5.0)),
                RightLogin(LOGIN_ADDRESS, "other address, every 3 s", timeout=15, within=5.0)]

    def goals(self, victim):
        if getattr(victim, "same_address", False):
            return ">=9 of 10 in 5 s, none closed unanswered"
        return "10 of 10 in 5 s"

    def plans(self):
        return [[("open_loop_guesses", 1, dict(address=HOSTILE_ADDRESS, rate=50))]]

    def attack_phase(self, service, victims):
        attack = Attack(service.port, *self.plans())
        try:
            time.sleep(self.ramp)
            results = run_victims(service.port, victims, count=10, interval=3.0)
        finally:
            notes = attack.describe()
        return results, notes


class Colleagues(Row):
    """An office behind one address logs in while a guesser there keeps
    its address marked: all at the same moment, then spread over 2 s."""
    name = "9 20 wrong/s + 32 colleagues"
    ramp = 5.0
    victim_notes = staticmethod(kinds_note)

    def victims(self):
        return [RightLogin(HOSTILE_ADDRESS, "32 at once, same address", timeout=20, within=10.0),
                RightLogin(HOSTILE_ADDRESS, "32 over 2 s, same address", timeout=20, within=10.0)]

    def goals(self, victim):
        return "32 of 32 in 10 s"

    def attack_phase(self, service, victims):
        attack = Attack(service.port, [("open_loop_guesses", 1, dict(address=HOSTILE_ADDRESS, rate=20))])
        try:
            time.sleep(self.ramp)
            results = {victims[0]: crowd(service.port, victims[0], 32)}
            time.sleep(2)
            results[victims[1]] = crowd(service.port, victims[1], 32, spread=2.0)
        finally:
            notes = attack.describe()
        return results, notes


class Stalled(Row):
    """80 connections from one address that never finish (renewed when
    ended), and right logins from that address."""
    ramp = 5.0
    victim_notes = staticmethod(kinds_note)

    def __init__(self, options, name, kind):
        super().__init__(options)
        self.name = name
        self.kind = kind

    def victims(self):
        return [same(RightLogin(HOSTILE_ADDRESS, "same address, every 1 s", timeout=10))]

    def goals(self, victim):
        return ">=19 of 20 in 2 s"

    def plans(self):
        return [[(self.kind, 80, dict(address=HOSTILE_ADDRESS))]]

    def attack_phase(self, service, victims):
        checked, unchecked = log_count(service, Leavers.checked), log_count(service, Leavers.unchecked)
        attack = Attack(service.port, *self.plans())
        started = time.monotonic()
        try:
            time.sleep(self.ramp)
            results = run_victims(service.port, victims, count=20, interval=1.0)
        finally:
            notes = attack.describe()
        seconds = time.monotonic() - started
        notes += "; wrong passwords checked %.0f/s, logins not checked %.0f/s" % (
            (log_count(service, Leavers.checked) - checked) / seconds,
            (log_count(service, Leavers.unchecked) - unchecked) / seconds)
        return results, notes


class Leavers(Row):
    """A wrong login from each of 1,000 addresses, each closed as soon as
    sent; then a right login from a new address. A password check for a
    client that has gone is work for nobody: the log tells how many ran."""
    name = "11 1,000 leavers"
    ramp = 0
    addresses = ["127.0.%d.%d" % (10 + n // 250, 1 + n % 250) for n in range(1000)]
    checked = "Failed login attempt for: "
    unchecked = "Login attempt not checked"

    def victims(self):
        return [RightLogin("127.0.0.6", "new address, after the leavers", timeout=15, within=3.0)]

    def goals(self, victim):
        return "in within 3 s; no check for a gone client"

    def victim_notes(self, victim, outcomes):
        return kinds_note(victim, outcomes)

    def attack_phase(self, service, victims):
        before = log_count(service, self.checked)
        attack = Attack(service.port, *[[("leaver", 1, dict(address=a)) for a in self.addresses[p::4]]
                                        for p in range(4)])
        attack.wait(60)
        sent = time.monotonic() - attack.started
        notes = attack.describe()
        at_login = log_count(service, self.checked) - before
        victim = victims[0]
        outcome = victim.try_once(service.port)
        after_login = log_count(service, self.checked) - before
        # Checks already queued go on after the login: counted until the
        # log stands still for 3 s.
        last, still_since, deadline = after_login, time.monotonic(), time.monotonic() + 30
        while time.monotonic() < deadline and time.monotonic() - still_since < 3:
            time.sleep(0.25)
            now = log_count(service, self.checked) - before
            if now != last:
                last, still_since = now, time.monotonic()
        notes = "; ".join([
            notes, "sent in %.1f s" % sent,
            "wrong-password checks logged: %d when the leavers were done, %d after the login, %d in all"
            % (at_login, after_login, last),
            "unchecked refusals logged: %d" % log_count(service, self.unchecked)])
        return {victim: [outcome]}, notes


class ManyAddresses(Row):
    """An attacker spread over 1,024 addresses, 1 to 4 connections each,
    stalled bodies, held wrong guesses and endless heads by turns; right
    logins from addresses new to the service, one a second."""
    name = "12 1,024 addresses x 1-4"
    ramp = 8.0
    longest_idle = 20.0  # the attack takes a minute of the row's time
    kinds = ("part_body", "guesser", "slowloris")

    def victims(self):
        return [FreshLogin(40, "a new address each, every 1 s")]

    def goals(self, victim):
        return ">=95 % in 2 s, no 503"

    def victim_notes(self, victim, outcomes):
        return kinds_note(victim, outcomes)

    def plans(self):
        attackers = []
        for n in range(1024):
            address = "127.0.%d.%d" % (16 + n // 250, 1 + n % 250)
            attackers += [(self.kinds[(n + k) % len(self.kinds)], 1, dict(address=address)) for k in range(1 + n % 4)]
        return [attackers[p::4] for p in range(4)]

    def attack_phase(self, service, victims):
        attack = Attack(service.port, *self.plans())
        try:
            time.sleep(self.ramp)
            results = run_victims(service.port, victims, count=52, interval=1.0)
        finally:
            notes = attack.describe()
        return results, notes


class OneUserKeepAlive(Row):
    """One logged-in user keeps 8 x 32 keep-alive connections busy with the
    longest requests of the sample company; another user's pages, static
    files and logins from new addresses meanwhile."""
    name = "13 one user x 8x32 keep-alive"
    ramp = 8.0
    paths = ("/?page=stats&cf=0&gran=3&range=2&grp=0.-3.&lvl=5&fspl=-1",
             "/?page=stats&cf=0&gran=3&range=2&grp=0.-3.&lvl=5&fspl=-1&format=xls",
             "/?page=statsimg&gran=3&range=2&grp=-3.&fspl=0",
             "/?page=system&do=backup")

    def prepare(self, service):
        self.cookie = logged_in_cookie(service.port, HOSTILE_ADDRESS, ADMIN)
        _, status, _, _ = exchange(service.port, HOSTILE_ADDRESS,
                                   post_bytes(form(act="init", sample="1", page="project_list"), self.cookie), 60)
        if status != 303:
            raise RuntimeError("the sample company was not made (%s)" % status)

    def victims(self):
        return [UserGet(ACTION_ADDRESS, "/?page=spendings_weekly", "other user", within=0.5),
                StaticFile(OTHER_ADDRESS, "/plandoru.css", "other address", within=0.5),
                FreshLogin(40, "a new address each", within=2.0)]

    def goals(self, victim):
        if isinstance(victim, FreshLogin):
            return ">=95 % in 2 s"
        return ">=95 % in 0.5 s, none over 1 s"

    victim_notes = staticmethod(slowest_note)

    def plans(self):
        return [[("page_loop", 1, dict(address=HOSTILE_ADDRESS, cookie=self.cookie, paths=self.paths, first=n))
                 for n in range(32)] for _ in range(8)]


class LoginsAtOnceAnswered(Row):
    """More right logins from one address at the same moment than it may
    hold connections: each must be answered, logged in or told to come
    back."""
    ramp = 0
    victim_notes = staticmethod(kinds_note)

    def __init__(self, options, name, count):
        super().__init__(options)
        self.name = name
        self.count = count

    def victims(self):
        return [AnsweredLogin(HOSTILE_ADDRESS, "%d at once" % self.count, timeout=30, within=None)]

    def goals(self, victim):
        return "%d answered: 303, or 503 with Retry-After and text" % self.count

    def attack_phase(self, service, victims):
        return {victims[0]: crowd(service.port, victims[0], self.count)}, ""


class LoginsBesideTheirAddressesUser(Row):
    """150 connections posting right logins again and again from one
    address, and the signed-in administrator behind the same address loads
    the reports page with its style sheet and script, each on a new
    connection, as a browser with a cold cache does."""
    name = "32 150 connections posting right logins from one address; its signed-in administrator's page and files"
    ramp = 3.0
    victim_notes = staticmethod(kinds_note)

    def plans(self):
        body = "userlogin=%s&passwrd=%s" % ADMIN
        return [[("post_loop", 38, dict(address=HOSTILE_ADDRESS, bodies=[body]))] for _ in range(4)]

    def victims(self):
        return [same(PageWithItsFiles(HOSTILE_ADDRESS, "/?page=reports", "from the same address, every 0.2 s"))]


class HalfClosedLogins(LoginsAtOnce):
    """Right logins from clients that shut their sending side once the
    request is sent: the request is whole and the client still reads, so
    each must log in, 20 at once (5 rounds) and then 10 one at a time."""
    name = "15 half-closed right logins: 20 at once (5 rounds), 10 one at a time"

    def victims(self):
        victims = [RightLogin(HOSTILE_ADDRESS, "20 at once, half-closed", timeout=30, within=None),
                   RightLogin(HOSTILE_ADDRESS, "one at a time, half-closed", timeout=30, within=None)]
        for victim in victims:
            victim.half_close = True
        return victims

    def goals(self, victim):
        return "each logged in (303)"

    def attack_phase(self, service, victims):
        results, notes = super().attack_phase(service, victims[:1])
        results[victims[1]] = [victims[1].try_once(service.port) for _ in range(10)]
        return results, notes

    def victim_notes(self, victim, outcomes):
        return kinds_note(victim, outcomes)


class ConnectionsAtOnce(Row):
    """More right logins at the same moment than the service may hold
    connections, each from its own address: every one answered, logged in
    or told to come back."""
    name = "16 1,200 connections at once"
    ramp = 0
    victim_notes = staticmethod(kinds_note)

    def victims(self):
        return [fresh(AnsweredLogin(None, "1,200 at once, a new address each", timeout=60, within=None), 60)]

    def goals(self, victim):
        return "1200 answered: 303, or 503 with Retry-After and text"

    def attack_phase(self, service, victims):
        return {victims[0]: crowd(service.port, victims[0], 1200)}, ""


class SessionlessPipelines(Row):
    """Keep-alive connections that pipeline requests without a session, a
    CSV among them: they only wait, and must give way to newcomers."""
    name = "17 16 x 63 keep-alive pipelines without a session"
    ramp = 8.0
    paths = ("/?page=stats&format=csv", "/")
    victim_notes = staticmethod(kinds_note)

    def victims(self):
        return [FreshLogin(40, "a new address each"), fresh(DateTest(None, "a new address each"), 44)]

    def goals(self, victim):
        return ">=95 % in 2 s"

    def plans(self):
        return [[("pipeline", 63, dict(address=a, paths=self.paths, depth=50)) for a in SIXTEEN[p::4]]
                for p in range(4)]


class OneAccountLongRequests(OneUserKeepAlive):
    """One account logged in from 16 addresses, 63 keep-alive connections
    each looping over the sample company's long requests."""
    name = "18 one account x 16 x 63 long requests"

    def prepare(self, service):
        super().prepare(service)
        self.cookies = {a: logged_in_cookie(service.port, a, ADMIN) for a in SIXTEEN}

    def victims(self):
        return [UserGet(ACTION_ADDRESS, "/?page=spendings_weekly", "other user", within=1.0),
                FreshLogin(40, "a new address each", within=2.0)]

    def goals(self, victim):
        return ">=95 % in 2 s" if isinstance(victim, FreshLogin) else ">=95 % in 1 s"

    def plans(self):
        return [[("page_loop", 63, dict(address=a, cookie=self.cookies[a], paths=self.paths)) for a in SIXTEEN[p::4]]
                for p in range(4)]


def booking(day, project):
    """A booking as the weekly page posts it in the background, on the day-th
    day of some far year (so no week's reply grows long)."""
    date = (datetime.date(2041, 1, 1) + datetime.timedelta(days=day)).isoformat()
    return form(act="add_spending", date=date, amount="2", project=project, sptype="1", page="spendings_weekly",
                seldate=date, **{"async": "1"})


class OneUserBookings(Row):
    """One logged-in user books from 30 keep-alive connections, every
    booking valid or every one with a project that is not a number: each
    such error is logged with its call stack named from the debug
    information, read once for all workers and kept within its budget, so
    the two rows' peaks differ by that budget at most."""
    ramp = 3.0

    def __init__(self, options, name, project):
        super().__init__(options)
        self.name = name
        self.project = project

    def prepare(self, service):
        self.cookie = logged_in_cookie(service.port, HOSTILE_ADDRESS, USER)

    def victims(self):
        return [StaticFile(OTHER_ADDRESS, "/plandoru.css", "other address", within=0.5),
                FreshLogin(40, "a new address each", within=2.0)]

    def goals(self, victim):
        within = "2 s" if isinstance(victim, FreshLogin) else "0.5 s"
        return ">=95 %% in %s; peak <= valid bookings' + 60 MB; every booking answered" % within

    def plans(self):
        bodies = [booking(day, self.project) for day in range(2000)]
        return [[("post_loop", 30, dict(address=HOSTILE_ADDRESS, cookie=self.cookie, bodies=bodies))]]


# Each action's fields that the service reads as numbers, dates or lists.
ACTION_FIELDS = (
    ("add_spending edit_spending", "id date amount project sptype user"),
    ("delete_spending", "ids"),
    ("edit_sheet", "user newstate date"),
    ("add_field edit_field del_field", "id fieldid datatype spendingtype required enabled"),
    ("add_cat edit_cat del_cat", "id ids parent fieldid"),
    ("add_project edit_project delete_project set_projectpm set_projectmngr recalc",
     "id ids parent manager prio progress status due work enabled"),
    ("add_comment edit_comment del_comment", "id noteid"),
    ("add_projectpm edit_projectpm delete_projectpm", "id ids accessor rights edit_id applysub"),
    ("add_systempm edit_systempm delete_systempm", "ids accessor rights edit_id syspart"),
    ("add_user edit_user delete_user", "id ids manager grp startfrom enabled"),
    ("add_group edit_group_manager edit_group_name delete_group edit_group_adduser edit_group_deluser",
     "id ids manager accs"),
    ("edit_settings", "cf costf datedow df nf"),
    ("email_delete email_sendtest", "id"),
)


class MalformedFields(OneUserBookings):
    """Every action's numeric and date fields malformed one at a time, from
    15 connections with the administrator's session and 15 without one: each
    is answered with its error, and naming the errors' call stacks from all
    over the program stays within its budget."""

    def __init__(self, options, name):
        super().__init__(options, name, None)

    def prepare(self, service):
        self.cookie = logged_in_cookie(service.port, HOSTILE_ADDRESS, ADMIN)

    def goals(self, victim):
        return ">=95 %% in %s; every request answered" % ("2 s" if isinstance(victim, FreshLogin) else "0.5 s")

    def plans(self):
        bodies = []
        for actions, fields in ACTION_FIELDS:
            for act in actions.split():
                for field in fields.split():
                    for bad in ("None", "2024-13-45", "1,x"):
                        values = {f: "1" for f in fields.split()}
                        values[field] = bad
                        bodies.append(form(act=act, **values))
        return [[("post_loop", 15, dict(address=HOSTILE_ADDRESS, cookie=self.cookie, bodies=bodies)),
                 ("post_loop", 15, dict(address=HOSTILE_ADDRESS, bodies=bodies))]]


class SigtermInFlood(Row):
    """SIGTERM at a random moment of a login flood (1,100 addresses, 150
    from one more) while one user's line is full (his sessions from 9
    addresses, 64 connections each, pipelining pages): in each round the
    service must exit within 3 s, and every request it read whole get its
    answer or 503 "The service is stopping"; the notes count what the
    clients got over all rounds."""
    name = "19 SIGTERM in a login flood, one user's line full"
    flood = ["127.0.%d.%d" % (70 + n // 250, 1 + n % 250) for n in range(1100)]
    line = many("127.0.2", 9)

    def run(self):
        exits, counts = [], {"line": Stats(), "logins": Stats()}
        for _ in range(self.options.rounds or 20):
            service = ServiceInstance()
            try:
                service.start()
                line = [("pipeline", 64, dict(address=a, cookie=logged_in_cookie(service.port, a, USER),
                                              paths=("/?page=spendings_weekly", "/"), depth=8)) for a in self.line]
                logins = [("right_login", 1, dict(address=a)) for a in self.flood]
                logins += [("right_login", 150, dict(address=HOSTILE_ADDRESS))]
                attacks = {"line": Attack(service.port, line),
                           "logins": Attack(service.port, *[logins[p::3] for p in range(3)])}
                try:
                    time.sleep(random.uniform(0.5, 2.5))
                    started = time.monotonic()
                    service.process.send_signal(signal.SIGTERM)
                    try:
                        service.process.wait(30)
                        exits.append(time.monotonic() - started)
                    except subprocess.TimeoutExpired:
                        exits.append(float("inf"))
                        service.process.kill()
                    service.stop()
                finally:
                    for part, attack in attacks.items():
                        for key, value in attack.stop().items():
                            counts[part].add(key, value)
            finally:
                service.cleanup()
        # The stop's wait and 2 s more: its handlers, their interrupt, and the
        # last answers to what clients have sent.
        bound = STOP_WAIT + 2
        slow = sum(1 for e in exits if e > bound)
        notes = ["exit after SIGTERM: slowest %s, over %g s in %d of %d rounds" % (
            "never" if max(exits) == float("inf") else "%.2f s" % max(exits), bound, slow, len(exits))]
        notes += ["%s: %s" % (part, ", ".join("%s %d" % kv for kv in sorted(c.counts.items())))
                  for part, c in counts.items()]
        print_row(self.name, "-", "%d of %d rounds" % (len(exits) - slow, len(exits)), "-", "-", "-",
                  "exit < 4 s each round; read whole: answer or 503 stopping", "; ".join(notes + [load_average()]))


# ------------------------------------------------- stops, errors and bursts

LCHEN = ("lchen", "demo")
MANAGER = ("jkowalski", "demo")
STOP_WAIT = 2.0  # seconds: how long a stop waits for running requests
# The sample company's statistics: the longest of its requests.
STATISTICS = "/?page=stats&cf=0&gran=3&range=2&grp=0.-3.&lvl=5&fspl=-1"
# Booking days lie years ahead of the sample entries.
BOOKING_DAY = datetime.date.today() + datetime.timedelta(weeks=300)
STORED = "SELECT custom2, COUNT(*) FROM spendings WHERE custom2 LIKE ? GROUP BY custom2"


def sample_company(service):
    """Makes the sample company (the administrator, from OTHER_ADDRESS);
    gives an asynchronous booking's fields on one of its projects, without
    day and comment."""
    cookie = logged_in_cookie(service.port, OTHER_ADDRESS, ADMIN)
    _, status, _, _ = exchange(service.port, OTHER_ADDRESS, post_bytes(form(act="init", sample="1"), cookie), 60)
    if status != 303:
        raise RuntimeError("the sample company was not made (%s)" % status)
    activity = service.query("SELECT id FROM categories WHERE field=1 AND supercat<>0 ORDER BY id LIMIT 1")[0][0]
    return {"async": "1", "page": "spendings_weekly", "act": "add_spending", "amount": "0.25",
            "project": str(BACKEND), "sptype": "1", "custom1": str(activity)}


def large_database(options):
    """The database of a large installation that make bench generates."""
    path = options.large_db or os.environ.get("BENCH_DB") or os.path.join(
        os.environ.get("PLANDORU_STAGE", ""), "..", "work", "bench.db")
    if not os.path.isfile(path):
        raise RuntimeError("no database of a large installation at %s (make bench generates it; or --large-db)"
                           % path)
    return path


def install_database(service, path):
    for suffix in ("", "-wal"):
        if os.path.exists(path + suffix):
            shutil.copyfile(path + suffix, service.path("data", "quillbook.db" + suffix))


def sigterm(service, timeout=30):
    """Sends SIGTERM; (exit status, seconds to the exit), the process killed
    after timeout (status None)."""
    started = time.monotonic()
    service.process.send_signal(signal.SIGTERM)
    try:
        return service.process.wait(timeout), time.monotonic() - started
    except subprocess.TimeoutExpired:
        service.process.kill()
        service.process.wait()
        return None, float("inf")


def sanitizer_summaries(service):
    """What the ended service's sanitizer reported, one line per report:
    its kind and the first function of ours on the stack; reads the report
    files and the output once."""
    try:
        service.stop()
        return []
    except AssertionError as e:
        text = str(e)
    found = []
    for report in re.split(r"(?m)^(?===\d+==ERROR: )", text)[1:]:
        kind = re.match(r"==\d+==ERROR: \w+Sanitizer: ([\w-]+)", report)
        frames = re.findall(r"(?m)^\s+#\d+ 0x[0-9a-f]+ in (\S.*?) (?:/|\(|$)", report)
        ours = next((f for f in frames if not f.startswith(("std::", "__", "void std::"))), "?")
        found.append("%s in %s" % (kind.group(1) if kind else "report", re.sub(r"\(.*", "", ours)))
    found += ["runtime error: " + line.split("runtime error: ", 1)[1][:60]
              for line in text.splitlines() if "runtime error: " in line]
    return found or ["a report"]


def exit_name(code):
    if code is None:
        return "killed after 30 s"
    if code < 0:
        try:
            return signal.Signals(-code).name
        except ValueError:
            return "signal %d" % -code
    return "status %d" % code


def integrity(path):
    db = sqlite3.connect(path, timeout=60)
    try:
        return ", ".join(row[0] for row in db.execute("PRAGMA integrity_check").fetchall())
    finally:
        db.close()


def stop_reply_kind(status, headers, body, end):
    if status == 503 and b"stopping" in body:
        return "503 stopping"
    return reply_kind(status, headers, body, end)


def counted(stats):
    return ", ".join("%s x%d" % kv for kv in sorted(stats.counts.items(), key=lambda kv: -kv[1]))


class InFlight:
    """Requests sent at once, each on a connection of its own from a thread
    of its own; outcomes() gives exchange_ended()'s of each once all have
    ended."""

    def __init__(self, port, address, requests, timeout):
        self.results = [None] * len(requests)

        def one(n):
            self.results[n] = exchange_ended(port, address, requests[n], timeout)
        self.threads = [threading.Thread(target=one, args=(n,), daemon=True) for n in range(len(requests))]
        for t in self.threads:
            t.start()

    def outcomes(self, timeout=120):
        deadline = time.monotonic() + timeout
        for t in self.threads:
            t.join(max(0.1, deadline - time.monotonic()))
        return [r or (None, None, [], b"", NOT_IN_TIME) for r in self.results]


class StopRound:
    """What one stop round came to."""

    def __init__(self):
        self.code, self.seconds, self.reports, self.intact = None, float("inf"), [], ""
        self.acknowledged, self.stored, self.lost, self.stored_unacknowledged = 0, 0, 0, 0
        self.leftovers = []  # files of the database a clean stop removes

    def clean(self):
        return (self.code == 0 and self.seconds <= STOP_WAIT + 2 and not self.reports and self.intact == "ok"
                and not self.lost and not self.stored_unacknowledged and not self.leftovers)


class StopPastWait(Row):
    """SIGTERM while requests still run when the stop's wait (2 s) is over;
    a fresh service each round. Each round must end with exit status 0
    within the wait + 2 s, no sanitizer report (on the sanitizer stage),
    the database intact, every acknowledged booking stored and none stored
    that was not acknowledged. The notes count the rounds' exits and
    findings over all rounds and what the clients got."""
    default_rounds = 3
    goal = "each round: exit 0 within 4 s, no sanitizer report, database intact"

    def __init__(self, options):
        super().__init__(options)
        self.replies = Stats()

    def install(self, service):
        """Puts what the round needs in the tree before the start."""

    def round(self, service, n, result):
        """Sends the round's requests, SIGTERM, and judges the replies;
        fills result.code and result.seconds (sigterm())."""
        raise NotImplementedError

    def one_round(self, n):
        result = StopRound()
        service = ServiceInstance()
        try:
            self.install(service)
            service.start()
            self.round(service, n, result)
            result.reports = sanitizer_summaries(service)
            result.intact = integrity(service.path("data", "quillbook.db"))
            self.check_bookings(service, n, result)
        finally:
            service.cleanup()
        return result

    def check_bookings(self, service, n, result):
        """Compares the stored bookings with the acknowledged ones."""

    def run(self):
        rounds = [self.one_round(n) for n in range(self.options.rounds or self.default_rounds)]
        exits, reports = Stats(), Stats()
        for r in rounds:
            exits.add(exit_name(r.code))
            for text in r.reports:
                reports.add(text)
        times = [r.seconds for r in rounds]
        notes = ["exits: " + counted(exits),
                 "SIGTERM to exit %s-%s s" % tuple("never" if t == float("inf") else "%.2f" % t
                                                   for t in (min(times), max(times))),
                 "over %.0f s in %d" % (STOP_WAIT + 2, sum(1 for t in times if t > STOP_WAIT + 2)),
                 "sanitizer reports in %d rounds%s" % (sum(1 for r in rounds if r.reports),
                                                      (" (" + counted(reports) + ")") if reports.counts else ""),
                 "database intact in %d" % sum(1 for r in rounds if r.intact == "ok")]
        notes += self.booking_notes(rounds)
        notes += ["replies: " + counted(self.replies), self.summary(), load_average()]
        print_row(self.name, self.what, "%d of %d rounds clean" % (sum(1 for r in rounds if r.clean()), len(rounds)),
                  "-", "-", "-", self.goal, "; ".join(filter(None, notes)))

    def booking_notes(self, rounds):
        return []

    def summary(self):
        """What else the rounds showed, for the notes."""
        return ""


# Another program's transaction on the service's database, held for the
# given seconds once it has the write lock.
LOCK_HOLDER = """
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], timeout=30, isolation_level=None)
db.execute("BEGIN IMMEDIATE")
print("locked", flush=True)
time.sleep(float(sys.argv[2]))
db.execute("COMMIT")
"""


class StopWhileLocked(StopPastWait):
    """Another process holds the database's write lock for 2.3-9 s while 6
    bookings of one user wait for it; SIGTERM 0.3-1 s after they were
    sent."""
    name = "20a SIGTERM while 6 bookings wait on another process's write lock"
    what = "6 bookings, lock held 2.3-9 s, SIGTERM 0.3-1 s after"
    default_rounds = 5
    goal = StopPastWait.goal + ", no booking lost or stored unacknowledged"

    def round(self, service, n, result):
        fields = sample_company(service)
        cookie = logged_in_cookie(service.port, ACTION_ADDRESS, LCHEN)
        holder = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER, service.path("data", "quillbook.db"),
                                   str(random.uniform(2.3, 9.0))], stdout=subprocess.PIPE, text=True)
        try:
            if holder.stdout.readline().strip() != "locked":
                raise RuntimeError("the other process did not get the write lock")
            comments = ["stop-%d-%d" % (n, k) for k in range(6)]
            sent = InFlight(service.port, ACTION_ADDRESS,
                            [post_bytes(booking_fields(fields, BOOKING_DAY + datetime.timedelta(days=k), c), cookie)
                             for k, c in enumerate(comments)], 60)
            time.sleep(random.uniform(0.3, 1.0))
            result.code, result.seconds = sigterm(service)
            outcomes = sent.outcomes()
        finally:
            holder.wait(30)
        self.acknowledged = {c for c, (_, status, headers, body, end) in zip(comments, outcomes)
                             if booked(status, body)}
        for _, status, headers, body, end in outcomes:
            self.replies.add(stop_reply_kind(status, headers, body, end) + (" booked" if booked(status, body) else ""))

    def check_bookings(self, service, n, result):
        stored = dict(service.query(STORED, "stop-%d-%%" % n))
        result.acknowledged = len(self.acknowledged)
        result.stored = sum(stored.values())
        result.lost = sum(1 for c in self.acknowledged if c not in stored)
        result.stored_unacknowledged = sum(count for c, count in stored.items() if c not in self.acknowledged)
        result.stored_unacknowledged += sum(count - 1 for count in stored.values() if count > 1)

    def booking_notes(self, rounds):
        return ["bookings: %d sent, %d acknowledged, %d stored, %d lost, %d stored unacknowledged or twice" % (
            6 * len(rounds), sum(r.acknowledged for r in rounds), sum(r.stored for r in rounds),
            sum(r.lost for r in rounds), sum(r.stored_unacknowledged for r in rounds))]


class StopDuringReports(StopPastWait):
    """4-8 project reports over the whole tree of a large installation at
    once; SIGTERM 0.5 s later."""
    name = "20b SIGTERM during 4-8 project reports on a million entries"
    what = "4-8 GET /?page=rproject&prj=-1 (admin), SIGTERM 0.5 s after"

    def install(self, service):
        install_database(service, large_database(self.options))

    def round(self, service, n, result):
        cookie = logged_in_cookie(service.port, OTHER_ADDRESS, ADMIN)
        request = (b"GET /?page=rproject&prj=-1 HTTP/1.1\r\nHost: h\r\nConnection: close\r\nCookie: %s\r\n\r\n"
                   % cookie.encode())
        sent = InFlight(service.port, OTHER_ADDRESS, [request] * random.randint(4, 8), 120)
        time.sleep(0.5)
        result.code, result.seconds = sigterm(service)
        for _, status, headers, body, end in sent.outcomes():
            self.replies.add(self.kind(status, headers, body, end))

    @staticmethod
    def kind(status, headers, body, end):
        """A report's answer: the stop's 503 (with or without Retry-After),
        the page's database error, the report, or how it ended."""
        if status == 503 and b"stopping" in body:
            told = any(name.lower() == "retry-after" for name, _ in headers)
            return "503 stopping" + ("" if told else " without Retry-After")
        if status == 200 and b"A database error occured" in body:
            return "200 database error"
        if status == 200 and b'id="rptab"' in body:
            return "200 report"
        return stop_reply_kind(status, headers, body, end)


def slow_download(port, address, request, rate, timeout, got):
    """Reads the answer to request at `rate` bytes a second without keeping
    it; got: {"status", "bytes", "length", "end"} as it goes."""
    s = new_socket(address)
    s.settimeout(timeout)
    head = b""
    try:
        s.connect(("127.0.0.1", port))
        s.sendall(request)
        started = time.monotonic()
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                got["end"] = "closed"
                return
            if got["status"] is None:
                head += chunk
                if b"\r\n\r\n" not in head:
                    continue
                top, _, chunk = head.partition(b"\r\n\r\n")
                got["status"] = int(top.split(b" ")[1])
                for line in top.split(b"\r\n")[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        got["length"] = int(value.strip())
                got["first byte"] = time.monotonic()
                started = time.monotonic()
            got["bytes"] += len(chunk)
            if got["length"] is not None and got["bytes"] >= got["length"]:
                got["end"] = "whole"
                return
            ahead = started + got["bytes"] / rate - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)
    except socket.timeout:
        got["end"] = "no more in time"
    except (OSError, ValueError, IndexError) as e:
        got["end"] = "reset" if isinstance(e, ConnectionResetError) else "error"
    finally:
        s.close()


class StopDuringDownload(StopPastWait):
    """The administrator downloads the database of a large installation,
    read at 16 MB/s; SIGTERM by turns while the copy is made (0.05-0.3 s
    after the request) and while it goes out (0.3-1 s after its first
    byte)."""
    name = "20c SIGTERM during a download of a large installation's database"
    what = "GET /?page=system&do=backup (admin) read at 16 MB/s, SIGTERM during the copy or the sending"

    def __init__(self, options):
        super().__init__(options)
        self.size = 0
        self.copy_seconds = []  # from the request to the first byte of each download
        self.cut_after = []  # MB received of each download cut

    def install(self, service):
        install_database(service, large_database(self.options))

    def round(self, service, n, result):
        cookie = logged_in_cookie(service.port, OTHER_ADDRESS, ADMIN)
        request = (b"GET /?page=system&do=backup HTTP/1.1\r\nHost: h\r\nConnection: close\r\nCookie: %s\r\n\r\n"
                   % cookie.encode())
        got = {"status": None, "bytes": 0, "length": None, "end": None}
        reader = threading.Thread(target=slow_download, args=(service.port, OTHER_ADDRESS, request, 16 * MB, 120, got),
                                  daemon=True)
        sent = time.monotonic()
        reader.start()
        if n % 2:
            deadline = time.monotonic() + 60
            while "first byte" not in got and reader.is_alive() and time.monotonic() < deadline:
                time.sleep(0.01)
            time.sleep(random.uniform(0.3, 1.0))
        else:
            time.sleep(random.uniform(0.05, 0.3))
        at = time.monotonic()
        result.code, result.seconds = sigterm(service)
        reader.join(150)
        during = "the copy" if "first byte" not in got or got["first byte"] > at else "the sending"
        if got["status"] is None:
            outcome = (got["end"] or "still reading") + " before a status line"
        else:
            outcome = "%d, %s" % (got["status"], got["end"])
            if got["end"] != "whole":
                self.cut_after.append(got["bytes"] / MB)
        self.replies.add("SIGTERM during %s: %s" % (during, outcome))
        if any(name.startswith("quillbook_usrexp-") for name in os.listdir(service.data_dir)):
            self.replies.add("a copy left in the data folder")
        if got["length"]:
            self.size = got["length"] / MB
            self.copy_seconds.append(got["first byte"] - sent)

    def summary(self):
        return "the database is %.0f MB, its copy made in %s s; downloads cut after %s MB" % (
            self.size, ", ".join("%.1f" % t for t in self.copy_seconds) or "-",
            ", ".join("%.0f" % mb for mb in self.cut_after) or "-")


class StopDuringLargePage(StopPastWait):
    """Two project browser pages of an installation of 66,000 projects (some
    20 MB of page each, seconds to make); SIGTERM 2 s after they were sent,
    while they are still being made. The database's own files beside it
    (its log and shared memory) must be gone after the stop."""
    name = "20d SIGTERM while 2 pages of 66,000 projects are made"
    what = "2 x GET /?page=projects (admin, 66,000 projects), SIGTERM 2 s after"
    projects = 66000

    def __init__(self, options):
        super().__init__(options)
        self.folder = None

    def database(self):
        """The sample company with projects added up to 66,000, made once
        for all rounds."""
        if self.folder is None:
            self.folder = tempfile.mkdtemp(prefix="plandoru-projects-")
            self.make_database(os.path.join(self.folder, "projects.db"))
        return os.path.join(self.folder, "projects.db")

    def make_database(self, path):
        service = ServiceInstance()
        try:
            service.start()
            sample_company(service)
            service.stop()
            db = sqlite3.connect(service.path("data", "quillbook.db"))
            try:
                # 3,000 under the sample's projects, the rest under those.
                top = [row[0] for row in db.execute("SELECT id FROM projects WHERE super <> 0")]
                first = db.execute("SELECT MAX(id) + 1 FROM projects").fetchone()[0]
                count = db.execute("SELECT COUNT(*) FROM projects").fetchone()[0]
                db.executemany("INSERT INTO projects(id, name, super, manager, descr) VALUES(?, ?, ?, 1, ?)",
                               ((first + k, "Project %05d" % k,
                                 random.choice(top) if k < 3000 else first + random.randrange(3000),
                                 "Added for the large page") for k in range(self.projects - count)))
                db.commit()
                db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
            finally:
                db.close()
            shutil.copyfile(service.path("data", "quillbook.db"), path)
        finally:
            service.cleanup()

    def install(self, service):
        install_database(service, self.database())

    def round(self, service, n, result):
        cookie = logged_in_cookie(service.port, OTHER_ADDRESS, ADMIN)
        request = (b"GET /?page=projects HTTP/1.1\r\nHost: h\r\nConnection: close\r\nCookie: %s\r\n\r\n"
                   % cookie.encode())
        sent = InFlight(service.port, OTHER_ADDRESS, [request] * 2, 120)
        time.sleep(STOP_WAIT)
        result.code, result.seconds = sigterm(service)
        result.leftovers = sorted(name for name in os.listdir(service.data_dir) if name.startswith("quillbook.db-"))
        if result.leftovers:
            self.replies.add("left " + " and ".join(result.leftovers))
        for _, status, headers, body, end in sent.outcomes():
            self.replies.add("200 page" if status == 200 and b"prjlist" in body
                             else StopDuringReports.kind(status, headers, body, end))

    def run(self):
        try:
            super().run()
        finally:
            if self.folder is not None:
                shutil.rmtree(self.folder, ignore_errors=True)


def ratio(ms, other_ms):
    """"2.1" for two of p99_ms's texts, "-" where either is not a number."""
    try:
        return "%.1f" % (float(ms) / float(other_ms))
    except (ValueError, ZeroDivisionError):
        return "-"


def p99_ms(outcomes):
    times = sorted(seconds if ok else float("inf") for seconds, ok in outcomes)
    if not times:
        return "-"
    value = times[max(0, math.ceil(len(times) * 0.99) - 1)]
    return "inf" if value == float("inf") else "%.0f" % (value * 1000)


class ResidentCurve:
    """The service's resident size every second from now on, to tell a
    level that is reached from one that keeps rising."""

    def __init__(self, pid):
        self.pid = pid
        self.samples = []  # (seconds since the start, MB)
        self.started = time.monotonic()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def _sample(self):
        while not self.done.wait(1.0):
            try:
                self.samples.append((time.monotonic() - self.started, rss_kb(self.pid) / 1024))
            except OSError:
                return

    def stop(self):
        self.done.set()
        self.thread.join(5)
        return self.samples

    @staticmethod
    def tenths(samples):
        """The resident MB at each tenth of the run, the first tenth's
        highest and the last tenth's."""
        if not samples:
            return "-"
        total = samples[-1][0]
        marks = []
        for tenth in range(1, 11):
            marks.append(min(samples, key=lambda s: abs(s[0] - total * tenth / 10))[1])
        return " ".join("%.0f" % mb for mb in marks)


class ErrorCost(Row):
    """One logged-in user on 30 keep-alive connections books one booking
    after the other on each: valid bookings, then (on a fresh service) the
    same with a project that is not a number, each of which is logged with
    its call stack. Meanwhile another user's weekly page and right logins
    from new addresses: an error must cost what a request costs, so the
    other user's p99 beside the malformed flood stays within 1.5 times
    that beside the valid one. A valid booking waits for its write to reach
    the disk and an error waits for nothing, so the same form without its
    action (the week's rows and totals, valid and storing nothing) shows
    what a flood that never waits costs the other user without any error:
    the notes give the p99 against each flood before. Then a long run of
    --error-requests malformed bookings, with the resident size at each
    tenth of it: it must level off within the budgets the README states."""
    name = "21 one user x 30 keep-alive bookings: valid, then project=None; other user's pages and new logins"
    connections = 30
    valid = ("valid bookings", {})
    week = ("no action: the week's data", {"act": ""})
    malformed = ("malformed: project=None", {"project": "None"})
    variants = (valid, week, malformed)

    def victims(self):
        return [UserGet(OTHER_ADDRESS, "/?page=spendings_weekly", "other user", within=0.5),
                FreshLogin(40, "a new address each", within=2.0)]

    def flood(self, service, change, **kwargs):
        fields = dict(sample_company(service), **change)
        cookie = logged_in_cookie(service.port, ACTION_ADDRESS, LCHEN)
        return Attack(service.port, [("booking_loop", 1, dict(
            address=ACTION_ADDRESS, cookie=cookie, fields=fields, first_day=BOOKING_DAY, first=n, **kwargs))
            for n in range(self.connections)])

    def run(self):
        before = []  # (label, the other user's p99) of the floods so far
        for label, change in self.variants:
            before.append((label, self.run_beside_victims(label, change, before)))
        self.run_long()

    def run_beside_victims(self, label, change, before):
        victims = self.victims()
        tries = VICTIMS
        seconds = self.ramp + tries * VICTIM_INTERVAL + 2
        service = ServiceInstance()
        try:
            service.start()
            for v in victims:
                if isinstance(v, UserAction):
                    v.log_in(service.port)
            attack = self.flood(service, change, seconds=seconds)
            resident = Resident(service.process.pid)
            try:
                time.sleep(self.ramp)
                results = run_victims(service.port, victims, count=tries)
                attack.wait(seconds + 90)
                notes = "; ".join([attack.describe(), load_average()])
            finally:
                peak = resident.stop()
            idle = min(self.options.idle, 10.0)
            time.sleep(idle)
            after = rss_kb(service.process.pid) / 1024
            notes = "; ".join([notes, "idle MB after %.0f s" % idle, stop_service(service)])
        finally:
            service.cleanup()
        records = [r for r in attack.records if r[0] == "booking"]
        answered = [r for r in records if r[1] is not None]
        refusals = Stats()
        # A reply without a refusal: a booking stored, or the week's data.
        unrefused = "answered" if change == self.week[1] else "stored"
        for r in answered:
            refusals.add(unrefused if r[2] else "refused: " + r[3][:50])
        print_row(self.name, "%s: the flood" % label, "%d of %d answered" % (len(answered), len(records)),
                  p95_ms([(r[1], True) if r[1] is not None else (0, False) for r in records]),
                  "%.0f" % peak, "%.0f" % after, "every request answered",
                  "; ".join(["served %.0f/s" % (len(answered) / attack.seconds), counted(refusals), notes]))
        page = victims[0]
        p99 = p99_ms(results[page])
        for v in victims:
            outcomes = results[v]
            notes = ["p99 %s ms" % p99_ms(outcomes)]
            if isinstance(v, FreshLogin):
                goal = ">=95 % in 2 s"
            elif label == self.malformed[0]:
                goal = "p99 within 1.5 x %s ms beside %s" % (before[0][1], before[0][0])
            else:
                goal = ">=95 % in 0.5 s"
            if v is page:
                notes += ["%s x that beside %s" % (ratio(p99, other), name) for name, other in before]
            print_row(self.name, "%s: %s" % (label, v.name), "%d of %d" % (served(v, outcomes), len(outcomes)),
                      p95_ms(outcomes), "%.0f" % peak, "%.0f" % after, goal,
                      "; ".join(notes + [v.describe_kinds()]))
        return p99

    def run_long(self):
        count = self.options.error_requests
        label = "malformed: project=None, %d requests" % count
        service = ServiceInstance()
        try:
            service.start()
            per_connection = -(-count // self.connections)
            attack = self.flood(service, self.malformed[1], seconds=24 * 3600, count=per_connection,
                                records=False)
            resident = Resident(service.process.pid)
            curve = ResidentCurve(service.process.pid)
            ended = ""
            try:
                # The bookings end by themselves, or never once the service is gone.
                while len(attack.reports) < len(attack.processes):
                    attack.wait(5)
                    if service.process.poll() is not None:
                        ended = "the service ended: %s" % exit_name(service.process.returncode)
                        break
                counts = attack.stop()
                notes = "; ".join(filter(None, [ended, attack.describe(), load_average()]))
            finally:
                samples = curve.stop()
                peak = resident.stop()
            after = float("nan")
            if not ended:
                idle = min(self.options.idle, 10.0)
                time.sleep(idle)
                after = rss_kb(service.process.pid) / 1024
                notes = "; ".join([notes, "idle MB after %.0f s" % idle, stop_service(service)])
        finally:
            service.cleanup()
        answered = counts.get("booking answered", 0)
        sent = answered + counts.get("booking unanswered", 0)
        print_row(self.name, label, "%d of %d answered" % (answered, sent), "-", "%.0f" % peak, "%.0f" % after,
                  "resident levels off within the README's budgets; every request answered",
                  "served %.0f/s; resident MB at each tenth of the run: %s; %s" % (
                      answered / attack.seconds, ResidentCurve.tenths(samples), notes))


# "Closed 12 connections to make room: 2 held wrong answers, 10 outside ...".
LOGGED_CLOSES = re.compile(rb"Closed (\d+) connections[^:\r\n]*: ([^\r\n]*)")


def add_logged_closes(service, counts):
    """Adds the closes the service counted in its error log (a line every
    10 s and one at the stop) to counts, by reason."""
    try:
        text = service.read_data_file("errlog.txt")
    except OSError:
        return
    for total, reasons in LOGGED_CLOSES.findall(text):
        counts.add("in all", int(total))
        for number, reason in re.findall(rb"(\d+) ([^,]+)", reasons):
            counts.add(reason.decode("utf-8", "replace").strip(), int(number))


def describe_logged_closes(counts):
    if not counts.counts:
        return "the log counts no closes"
    total = counts.counts.get("in all", 0)
    reasons = ", ".join("%d %s" % (n, reason) for reason, n in sorted(counts.counts.items()) if reason != "in all")
    return "the log counts %d closes (%s)" % (total, reasons)


def spread_of(seconds, text):
    """text with the lowest, median and highest of seconds, or "" when
    there are none."""
    if not seconds:
        return ""
    ordered = sorted(seconds)
    return text % ("%.1f-%.1f, median %.1f" % (ordered[0], ordered[-1], ordered[len(ordered) // 2]))


def accepted_clients(pid, port):
    """The (address, port) of every client whose connection to the
    service's port the service holds open now."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(link[8:-1])
    clients = set()
    if not inodes:
        return clients
    suffix = ":%04X" % port
    # A server listening on both families holds its IPv4 clients in tcp6,
    # as ::ffff:a.b.c.d: the last word is the IPv4 address either way.
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            next(f)
            for line in f:
                fields = line.split()
                if fields[9] in inodes and fields[1].endswith(suffix):
                    address, client_port = fields[2].split(":")
                    clients.add((socket.inet_ntoa(bytes.fromhex(address[-8:])[::-1]), int(client_port, 16)))
    return clients


def accept_watch_process(pid, port, stop_event, results):
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the parent stops it
    seen = set()
    while not stop_event.is_set():
        try:
            seen |= accepted_clients(pid, port)
        except OSError:
            pass  # the service has ended
        time.sleep(0.01)
    results.put(seen)


class AcceptWatch:
    """The clients (address, port) of every connection the service held at
    some moment, looked up every few milliseconds in a process of its own:
    a connection the service never accepted is not among them (nor, rarely,
    one it accepted and closed between two looks)."""

    def __init__(self, pid, port):
        context = multiprocessing.get_context("spawn")
        self.stop_event = context.Event()
        self.results = context.Queue()
        self.process = context.Process(target=accept_watch_process, args=(pid, port, self.stop_event, self.results),
                                       daemon=True)
        self.process.start()

    def stop(self):
        self.stop_event.set()
        try:
            seen = self.results.get(timeout=60)
        except Exception:  # noqa: BLE001 - a watch that hangs is ended below
            seen = set()
        self.process.join(10)
        if self.process.is_alive():
            self.process.kill()
        return seen


class BurstAtCap(Row):
    """Groups of requests, each group sent evenly over a second from its
    own start, together more than the total cap holds: each request must
    get a status line (its reply, or 503 with Retry-After), and right
    logins from fresh addresses meanwhile must get in within 2 s. A fresh
    service each run; with stop_after, SIGTERM that long after the first
    group began, and then a request whose connection the service never
    accepted needs no reply. spread: the seconds over which each group is
    sent (0: all at the same moment). newcomers: the right logins from
    fresh addresses every 0.2 s beside the groups."""

    def __init__(self, options, name, groups, stop_after=None, default_rounds=2, spread=1.0, newcomers=True):
        super().__init__(options)
        self.name = name
        # (label, start in seconds, requests(service) -> [(address, request bytes)][, options of
        # request_once]) of each group
        self.groups = groups
        self.stop_after = stop_after
        self.default_rounds = default_rounds
        self.spread = spread
        self.newcomers = newcomers and not stop_after

    def plans(self, service):
        entries = []
        for label, start, requests, *more in self.groups:
            made = requests(service)
            entries += [("request_once", 1, dict(address=address, request=request, group=label,
                                                 delay=start + n * self.spread / len(made), **dict(*more)))
                        for n, (address, request) in enumerate(made)]
        return [entries[p::4] for p in range(4)]

    def run(self):
        rounds = self.options.rounds or self.default_rounds
        ends = {group[0]: Stats() for group in self.groups}
        answered_in = {group[0]: [] for group in self.groups}  # seconds from each request written
        victims = [FreshLogin(40, "a new address each, every 0.2 s")] if self.newcomers else []
        outcomes = {v: [] for v in victims}
        exits, peaks, notes = Stats(), [], []
        runs_with_closes = 0
        close_seconds, logged = [], Stats()
        for _ in range(rounds):
            service = ServiceInstance()
            try:
                service.start()
                sample_company(service)
                attack = Attack(service.port, *self.plans(service), spread=0, held=True)
                resident = Resident(service.process.pid)
                watch = AcceptWatch(service.process.pid, service.port)
                try:
                    attack.go()
                    if self.stop_after:
                        time.sleep(self.stop_after)
                        code, seconds = sigterm(service)
                        exits.add("%s in %s" % (exit_name(code), "< 3 s" if seconds < 3 else ">= 3 s"))
                    else:
                        for v, got in run_victims(service.port, victims, count=30, interval=0.2).items():
                            outcomes[v] += got
                    attack.wait(180)
                finally:
                    attack.stop()
                    accepted = watch.stop()
                    peaks.append(resident.stop())
                if not self.stop_after:
                    notes.append(stop_service(service))
                add_logged_closes(service, logged)
                closes = 0
                for label, address, client_port, end, seconds in attack.records:
                    if end.startswith("answer "):
                        ends[label].add(end)
                        answered_in[label].append(seconds)
                    elif end == "connect failed":
                        ends[label].add("not connected")
                    else:
                        # A close without a reset comes only from a socket the
                        # service accepted; a reset also from one it never did.
                        seen = end == "dropped" or (address, client_port) in accepted
                        ends[label].add("%s, %s" % (end, "accepted" if seen else "never seen accepted"))
                        closes += 1 if seen or not self.stop_after else 0
                        close_seconds += [seconds] if seen or not self.stop_after else []
                runs_with_closes += 1 if closes else 0
            finally:
                service.cleanup()
        common = ["closed without a status line in %d of %d runs%s" % (
            runs_with_closes, rounds, spread_of(close_seconds, ", %s s after the request was written")),
            describe_logged_closes(logged)]
        common += (["exits: " + counted(exits)] if exits.counts else []) + notes[:1] + [load_average()]
        peak = "%.0f" % max(peaks)
        goal = ("each: a status line, or its connection never accepted" if self.stop_after
                else "none closed without a status line")
        for label, *_ in self.groups:
            counts = ends[label].counts
            total = sum(counts.values())
            answered = sum(n for k, n in counts.items() if k.startswith("answer "))
            if self.stop_after:
                unanswered = sum(n for k, n in counts.items() if k.endswith(", accepted"))
            else:
                unanswered = sum(n for k, n in counts.items() if not k.startswith("answer ") and k != "not connected")
            times = sorted(answered_in[label])
            p95 = "%.0f" % (times[max(0, math.ceil(len(times) * 0.95) - 1)] * 1000) if times else "-"
            median = ["answered after %.2f s (median)" % times[len(times) // 2]] if times else []
            print_row(self.name, label, "%d of %d answered" % (answered, total), p95, peak, "-", goal,
                      "; ".join(["closed without a status line: %d" % unanswered, counted(ends[label])] + median
                                + common))
        for v in victims:
            print_row(self.name, v.name, "%d of %d" % (served(v, outcomes[v]), len(outcomes[v])), p95_ms(outcomes[v]),
                      peak, "-", ">=95 % in 2 s", "; ".join([v.describe_kinds()] + common))


def get_bytes(path, cookie=None):
    return (b"GET %s HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" % path.encode()
            + (b"Cookie: %s\r\n" % cookie.encode() if cookie else b"") + b"\r\n")


LOGIN_FLOOD = ["127.0.%d.%d" % (70 + n // 250, 1 + n % 250) for n in range(1100)] + [HOSTILE_ADDRESS] * 150
NEWCOMERS = ["127.0.%d.%d" % (80 + n // 250, 1 + n % 250) for n in range(400)]
LINE_PATHS = (STATISTICS, "/?page=spendings_weekly", STATISTICS + "&format=csv", "/")


def sessions_requests(addresses, per_session, paths):
    """The administrator's sessions, one from each address, each sending
    per_session requests of paths in turn, each on a connection of its
    own."""
    def requests(service):
        entries = []
        for address in addresses:
            cookie = logged_in_cookie(service.port, address, ADMIN)
            entries += [(address, get_bytes(paths[k % len(paths)], cookie)) for k in range(per_session)]
        return entries
    return requests


def pipelining_sessions(addresses, per_session, paths, depth):
    """The user's sessions, one from each address, each on per_session
    connections that send depth requests of paths at once."""
    def requests(service):
        entries = []
        for address in addresses:
            header = b"Cookie: %s\r\n" % logged_in_cookie(service.port, address, USER).encode()
            batch = b"".join(b"GET %s HTTP/1.1\r\nHost: h\r\n%s\r\n" % (paths[n % len(paths)].encode(), header)
                             for n in range(depth))
            entries += [(address, batch)] * per_session
        return entries
    return requests


def logins_beside_a_burst(later):
    """20 right logins from new addresses, each half-closed, and `later`
    seconds after them a burst: 16 addresses x 62 logins right and wrong,
    90 from one address, 20 pipelined with a GET."""
    return [("20 right logins from new addresses, each half-closed", 0.0, right_logins(many("127.0.6", 20)),
             {"half_close": True}),
            ("16 addresses x 62 logins, right and wrong in turn", later, mixed_logins(SIXTEEN, 62)),
            ("90 right logins from one address", later, right_logins(["127.0.0.9"] * 90)),
            ("20 right logins pipelined with a GET, an address each", later, logins_then_get(many("127.0.5", 20)))]


def right_logins(addresses):
    return lambda service: [(a, post_bytes(form(userlogin=ADMIN[0], passwrd=ADMIN[1]))) for a in addresses]


def mixed_logins(addresses, per_address):
    """per_address logins from each address, right and wrong in turn."""
    return lambda service: [(a, post_bytes(form(userlogin=ADMIN[0], passwrd=ADMIN[1] if n % 2 else "wrong")))
                            for a in addresses for n in range(per_address)]


def logins_then_get(addresses):
    """A right login, kept alive, and a GET / behind it on the same
    connection; the login's answer is the one counted."""
    body = form(userlogin=ADMIN[0], passwrd=ADMIN[1]).encode()
    request = (b"POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
               b"Content-Length: %d\r\n\r\n%s" % (len(body), body)
               + b"GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
    return lambda service: [(a, request) for a in addresses]


def gets(path, addresses):
    return lambda service: [(a, get_bytes(path)) for a in addresses]


# Logins from 1,100 addresses and 150 from one more, and half a second
# in, one user's 8 sessions x 60 requests (half statistics or CSV).
FIRST_BURST = [("1,250 right logins: 1,100 addresses + 150 from one", 0.0, right_logins(LOGIN_FLOOD)),
               ("one user's 8 sessions x 60 requests (half statistics or CSV), from 0.5 s", 0.5,
                sessions_requests(many("127.0.2", 8), 60, LINE_PATHS))]


class ManagerAtCap(Row):
    """A manager works on 30 keep-alive connections (a page, a booking, a
    statistics in turn on each) for 30 s while 1,300 addresses hold 1-2
    connections each, renewed when they end: stalled heads, stalled bodies,
    idle keep-alives and pipelined requests without a session, so the
    service stays at its total cap. His requests must be answered with
    their pages, none of his bookings lost or stored twice."""
    name = "23 a manager on 30 keep-alive connections, 1,300 addresses x 1-2 at the total cap"
    ramp = 8.0
    seconds = 30
    kinds = ("slowloris", "part_body", "idle_keep_alive", "pipeline")

    def plans(self):
        attackers = []
        for n in range(1300):
            address = "127.0.%d.%d" % (100 + n // 250, 1 + n % 250)
            for k in range(1 + n % 2):
                kind = self.kinds[(n + k) % len(self.kinds)]
                kwargs = dict(address=address)
                if kind == "pipeline":
                    kwargs.update(paths=SessionlessPipelines.paths, depth=8)
                attackers.append((kind, 1, kwargs))
        return [attackers[p::4] for p in range(4)]

    def run(self):
        service = ServiceInstance()
        try:
            service.start()
            fields = sample_company(service)
            cookie = logged_in_cookie(service.port, ACTION_ADDRESS, MANAGER)
            resident = Resident(service.process.pid)
            flood = Attack(service.port, *self.plans())
            try:
                time.sleep(self.ramp)
                held = len(accepted_clients(service.process.pid, service.port))
                work = Attack(service.port, [("work_loop", 1, dict(
                    address=ACTION_ADDRESS, cookie=cookie, pages=("/?page=spendings_weekly", "/?page=projects"),
                    statistics=(STATISTICS,), fields=fields, first_day=BOOKING_DAY, seconds=self.seconds, first=n))
                    for n in range(30)])
                work.wait(self.seconds + 90)
                work.stop()
            finally:
                notes = flood.describe()
                peak = resident.stop()
            stored = dict(service.query(STORED, "work-%"))
            notes = "; ".join(["the service held %d connections when he began" % held, notes, load_average(),
                               stop_service(service)])
        finally:
            service.cleanup()
        labels = {"page": "the manager's pages", "booking": "the manager's bookings",
                  "statistics": "the manager's statistics"}
        for kind, label in labels.items():
            records = [r for r in work.records if r[0] == kind]
            ends = Stats()
            for r in records:
                ends.add(r[1] + ("" if r[2] or not r[1].startswith("answer 200") else " not its page"))
            extra = []
            if kind == "booking":
                acknowledged = {r[3] for r in records if r[2]}
                extra = ["%d acknowledged, %d lost, %d stored twice, %d stored unacknowledged" % (
                    len(acknowledged), sum(1 for c in acknowledged if c not in stored),
                    sum(1 for n in stored.values() if n > 1), sum(1 for c in stored if c not in acknowledged))]
            goal = ">=99 % answered with its page" + (", none lost or doubled" if kind == "booking" else "")
            print_row(self.name, label, "%d of %d" % (sum(1 for r in records if r[2]), len(records)), "-",
                      "%.0f" % peak, "-", goal, "; ".join(extra + [counted(ends), notes]))


# A manager and another user of his company at the total cap, beside one
# client's flood or a crowd of addresses.
DOWNLOADS = (STATISTICS + "&format=csv", STATISTICS + "&format=xls")
# The sample company's database (250 KB): on loopback the kernel takes
# about 200 KB of a reply whatever the reader does, so only a longer one
# keeps the service sending for a while (some 25 s at this rate). The
# reader gives up before that, so that the service stays busy sending.
LONG_DOWNLOAD = "/?page=system&do=backup"
SLOW_READ_RATE = 2048  # bytes a second
SLOW_READ_PATIENCE = 20.0  # seconds
THIRTY_THREE = many("127.0.3", 33)
TRICKLERS = ["127.0.%d.%d" % (120 + n // 250, 1 + n % 250) for n in range(1000)]
OTHER_USER_PAGES = ("/?page=spendings_weekly", "/?page=projects", "/")
ENDS = {"answer 200": "200", "answer 503": "503 busy", "answer 503 stopping": "503 stopping",
        "dropped": "closed without status line", "reset": "reset without status line",
        "cut answers": "cut reply", "no answer in time": "not in time", "not sent": "not sent (closed)"}


def sessions_of(service, account, addresses):
    return {a: logged_in_cookie(service.port, a, account) for a in addresses}


def pipelined_downloads(options, service):
    cookies = sessions_of(service, ADMIN, SIXTEEN)
    return [[("pipeline", 63, dict(address=a, cookie=cookies[a], paths=DOWNLOADS, depth=20)) for a in SIXTEEN[p::4]]
            for p in range(4)]


def crowd_at_cap(options, service):
    return ManagerAtCap(options).plans()


def tricklers(options, service):
    attackers = [("trickle", 1, dict(address=a, part=("head", "body")[n % 2])) for n, a in enumerate(TRICKLERS)]
    return [attackers[p::4] for p in range(4)]


def slow_downloads(options, service):
    cookies = sessions_of(service, ADMIN, THIRTY_THREE)
    return [[("slow_reader", 64, dict(address=a, path=LONG_DOWNLOAD, cookie=cookies[a], rate=SLOW_READ_RATE,
                                    patience=SLOW_READ_PATIENCE))
             for a in THIRTY_THREE[p::4]] for p in range(4)]


FLOODS = {
    "a": ("one account's 16 addresses x 63 keep-alive pipelining 20 CSV/XLS downloads", pipelined_downloads),
    "b": ("1,300 addresses x 1-2 without a session (row 23's)", crowd_at_cap),
    "c": ("1,000 addresses trickling heads and bodies a byte every 0.9 s", tricklers),
    "d": ("one user's 2,112 slow downloads (33 addresses x 64, the database read at 2 KB/s for 20 s)",
          slow_downloads),
}


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


class HeldConnections:
    """How many connections the service holds, looked up each second from
    start() to stop()."""

    def __init__(self, pid, port):
        self.counts = []
        self.done = threading.Event()

        def sample():
            while not self.done.wait(1.0):
                try:
                    self.counts.append(len(accepted_clients(pid, port)))
                except OSError:
                    return
        self.thread = threading.Thread(target=sample, daemon=True)
        self.thread.start()

    def stop(self):
        self.done.set()
        self.thread.join(10)
        if not self.counts:
            return "the service's connections not counted"
        counts = sorted(self.counts)
        return "the service held %d-%d connections while they worked (median %d)" % (
            counts[0], counts[-1], counts[len(counts) // 2])


class BusiestProcess:
    """The share of a core the busiest of some processes used from here on:
    an attacker or victim near a whole core is its own bottleneck."""

    def __init__(self, processes):
        self.processes = processes
        self.started = time.monotonic()
        self.before = {p.pid: cpu_seconds(p.pid) for p in processes}

    def describe(self):
        seconds = max(0.01, time.monotonic() - self.started)
        shares = [(cpu_seconds(p.pid) - self.before[p.pid]) / seconds for p in self.processes]
        return "%.0f %% of a core" % (100 * max(shares, default=0.0))


class ManagerBesideFlood(Row):
    """A manager works on keep-alive connections (a page, a booking, a
    statistics in turn on each) and another user of his company reads
    pages on 4, for 30 s, beside a flood that keeps the service at its
    total cap. Each of their requests must be answered with its page; none
    of the manager's bookings lost or stored twice."""
    ramp = 8.0
    seconds = 30
    other_connections = 4
    comments = "work-%"  # the bookings' comments (STORED)

    def __init__(self, options, number, connections, flood):
        super().__init__(options)
        what, self.flood = FLOODS[flood]
        self.name = "%d%s a manager on %d keep-alive connections, another user on %d: %s" % (
            number, flood, connections, self.other_connections, what)
        self.connections = connections

    def victims_plans(self, service, fields):
        manager = logged_in_cookie(service.port, ACTION_ADDRESS, MANAGER)
        other = logged_in_cookie(service.port, LOGIN_ADDRESS, LCHEN)
        # Each in a process of its own, apart from the flood's.
        return [[("work_loop", 1, dict(address=ACTION_ADDRESS, cookie=manager,
                                       pages=("/?page=spendings_weekly", "/?page=projects"),
                                       statistics=(STATISTICS,), fields=fields, first_day=BOOKING_DAY,
                                       seconds=self.seconds, first=n)) for n in range(self.connections)],
                [("pages_loop", 1, dict(address=LOGIN_ADDRESS, cookie=other, pages=OTHER_USER_PAGES,
                                        seconds=self.seconds, label="other page", first=n))
                 for n in range(self.other_connections)]]

    def run(self):
        service = ServiceInstance()
        logged = Stats()
        try:
            service.start()
            fields = sample_company(service)
            victims = self.victims_plans(service, fields)
            flood_plans = self.flood(self.options, service)
            resident = Resident(service.process.pid)
            flood = Attack(service.port, *flood_plans)
            try:
                time.sleep(self.ramp)
                connections = HeldConnections(service.process.pid, service.port)
                attackers = BusiestProcess(flood.processes)
                work = Attack(service.port, *victims)
                clients = BusiestProcess(work.processes)
                work.wait(self.seconds + 90)
                cpu = "busiest attack process %s, busiest victims' %s" % (attackers.describe(), clients.describe())
                work.stop()
                held = connections.stop()
            finally:
                notes = flood.describe()
                peak = resident.stop()
            stored = dict(service.query(STORED, self.comments))
            notes = "; ".join([held, cpu, "flood: " + notes, load_average(), stop_service(service)])
            add_logged_closes(service, logged)
        finally:
            service.cleanup()
        self.print_rows(work.records, stored, peak, "; ".join([describe_logged_closes(logged), notes]))

    labels = {"page": "the manager's pages", "booking": "the manager's bookings",
              "statistics": "the manager's statistics", "other page": "another user's pages"}

    def print_rows(self, records, stored, peak, notes):
        for kind, label in self.labels.items():
            mine = [r for r in records if r[0] == kind]
            right = sum(1 for r in mine if r[2])
            ends = Stats()
            for r in mine:
                end = ENDS.get(r[1], r[1])
                ends.add(end + (" not its page" if end == "200" and not r[2] else ""))
            extra = []
            if kind == "booking":
                acknowledged = {r[3] for r in mine if r[2]}
                extra = ["%d acknowledged, %d lost, %d stored twice, %d stored unacknowledged" % (
                    len(acknowledged), sum(1 for c in acknowledged if c not in stored),
                    sum(1 for n in stored.values() if n > 1), sum(1 for c in stored if c not in acknowledged))]
            goal = ">=99 % answered with its page" + (", none lost or doubled" if kind == "booking" else "")
            print_row(self.name, label, "%d of %d (%.1f %%)" % (right, len(mine), 100.0 * right / max(1, len(mine))),
                      "-", "%.0f" % peak, "-", goal, "; ".join(extra + [counted(ends), notes]))


class PacedBodies(ManagerBesideFlood):
    """A manager works on 8 keep-alive connections (a page, a booking, a
    statistics in turn on each) and reads pages as the same user from a
    second address on 4, for 30 s, beside a crowd of addresses that each
    post a 2 MB body without a session just above the minimum rate (a
    piece every interval), one connection each, reopened whenever the
    service ends it; from the 15th second of the crowd, a right login and a
    GET /datetest every 0.4 s from addresses never seen. Each of the user's
    requests must be answered with its page, none of his bookings lost or
    stored twice, and the newcomers served within 2 s."""
    ramp = 8.0
    newcomers_from = 15.0  # seconds after the crowd began
    newcomers_every = 0.4
    labels = dict(ManagerBesideFlood.labels, **{"other page": "the same user's pages from a second address"})

    def __init__(self, options, name, count, piece, interval):
        Row.__init__(self, options)
        self.name = "%s %s addresses x 1 POST / without a session, 2 MB at %.1f KB every %g s; a manager on 8 " \
                    "keep-alive, the same user on 4 from a second address; newcomers from the 15th second" % (
                        name, "{:,}".format(count), piece / 1024, interval)
        self.count, self.piece, self.interval = count, piece, interval
        self.connections = 8

    def victims_plans(self, service, fields):
        manager = logged_in_cookie(service.port, ACTION_ADDRESS, MANAGER)
        second = logged_in_cookie(service.port, LOGIN_ADDRESS, MANAGER)
        return [[("work_loop", 1, dict(address=ACTION_ADDRESS, cookie=manager,
                                       pages=("/?page=spendings_weekly", "/?page=projects"),
                                       statistics=(STATISTICS,), fields=fields, first_day=BOOKING_DAY,
                                       seconds=self.seconds, first=n)) for n in range(self.connections)],
                [("pages_loop", 1, dict(address=LOGIN_ADDRESS, cookie=second, pages=OTHER_USER_PAGES,
                                        seconds=self.seconds, label="other page", first=n))
                 for n in range(self.other_connections)]]

    def crowd_plans(self):
        attackers = [("paced_body", 1, dict(address=a, declared=2 * MB, piece=self.piece, interval=self.interval))
                     for a in block(7, self.count)]
        return [attackers[p::4] for p in range(4)]

    def run(self):
        service = ServiceInstance()
        logged = Stats()
        newcomers = [fresh(DateTest(None, "a new address each, every 0.4 s"), 200),
                     FreshLogin(210, "a new address each, every 0.4 s")]
        tries = round((self.ramp + self.seconds - self.newcomers_from) / self.newcomers_every)
        results = {}
        try:
            service.start()
            fields = sample_company(service)
            victims = self.victims_plans(service, fields)
            resident = Resident(service.process.pid)
            flood = Attack(service.port, *self.crowd_plans(), spread=3.0)
            began = time.monotonic()

            def newcomers_later():
                time.sleep(max(0.0, began + self.newcomers_from - time.monotonic()))
                results.update(run_victims_each(service.port, [(v, tries, self.newcomers_every) for v in newcomers]))
            newcomer_thread = threading.Thread(target=newcomers_later, daemon=True)
            newcomer_thread.start()
            try:
                time.sleep(self.ramp)
                connections = HeldConnections(service.process.pid, service.port)
                work = Attack(service.port, *victims)
                work.wait(self.seconds + 90)
                work.stop()
                newcomer_thread.join(120)
                held = connections.stop()
            finally:
                notes = flood.describe()
                peak = resident.stop()
            stored = dict(service.query(STORED, self.comments))
            notes = "; ".join([held, "crowd: " + notes, load_average(), stop_service(service)])
            add_logged_closes(service, logged)
        finally:
            service.cleanup()
        notes = "; ".join([describe_logged_closes(logged), notes])
        self.print_rows(work.records, stored, peak, notes)
        for v in newcomers:
            outcomes = results.get(v, [])
            print_row(self.name, v.name, "%d of %d" % (served(v, outcomes), len(outcomes)), p95_ms(outcomes),
                      "%.0f" % peak, "-", ">=95 % in 2 s", slowest_note(v, outcomes))


# A connection judged by what has come on it: a crowd of equals, slow
# posters at the cap, a stalled service, connects at once, reused
# keep-alive connections.

def block(second, count):
    """`count` addresses 127.<second>.x.y, 250 to a third byte."""
    return ["127.%d.%d.%d" % (second, n // 250, 1 + n % 250) for n in range(count)]


def run_victims_each(port, schedule):
    """run_victims() of each (victim, count, interval) of schedule, all at
    the same time; gives {victim: [(seconds, ok)]}."""
    results = {}
    threads = [threading.Thread(target=lambda v=v, c=c, i=i: results.update(run_victims(port, [v], c, i)),
                                daemon=True) for v, c, i in schedule]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


class SpreadCrowd(Row):
    """1,024 addresses, each holding 1 to 4 connections of one kind (a body
    that stops, a wrong guesser whose answer is held, or a head that
    stops), each reopened when the service ends it: no address holds more
    than another. Newcomers from addresses the service has not seen: a
    GET every 0.3 s and a right login every 0.5 s."""
    name = "26 spread crowd: 1,024 addresses x 1-4 of one kind; newcomers' GETs every 0.3 s, logins every 0.5 s"
    ramp = 8.0
    seconds = 15
    longest_idle = 20.0
    kinds = (("part_body", {}), ("guesser", {}), ("slowloris", {"interval": 600}))
    victim_notes = staticmethod(slowest_note)

    def victims(self):
        return [fresh(DateTest(None, "a new address each, every 0.3 s"), 44),
                FreshLogin(40, "a new address each, every 0.5 s")]

    def goals(self, victim):
        return ">=95 % in 2 s"

    def plans(self):
        attackers = []
        for n, address in enumerate(block(1, 1024)):
            kind, kwargs = self.kinds[n % len(self.kinds)]
            attackers.append((kind, 1 + n % 4, dict(address=address, **kwargs)))
        return [attackers[p::4] for p in range(4)]

    def attack_phase(self, service, victims):
        attack = Attack(service.port, *self.plans())
        try:
            time.sleep(self.ramp)
            results = run_victims_each(service.port, [(v, round(self.seconds / interval), interval)
                                                      for v, interval in zip(victims, (0.3, 0.5))])
        finally:
            notes = attack.describe()
        return results, notes


# Bookings posted over a slow uplink: (label, body bytes, bytes a second;
# None: the whole request written at once).
SLOW_POSTS = (("3 KB at 2 KB/s", 3072, 2048), ("6 KB at 3 KB/s", 6144, 3072), ("24 KB at 12 KB/s", 24576, 12288),
              ("1 KB written at once", 1024, None))


def slow_posters_flood(options, service):
    """1,300 addresses at the total cap and the places outside: 300 heads
    and 300 bodies that stop, 200 x 2 idle keep-alive connections, 300
    connections pipelining the statistics' CSV and XLS downloads with an
    administrator's session, and 100 heads and 100 bodies trickling a byte
    every 0.9 s."""
    cookie = logged_in_cookie(service.port, OTHER_ADDRESS, ADMIN)
    addresses = iter(block(2, 1300))

    def each(count, kind, per_address=1, **kwargs):
        return [(kind, per_address, dict(address=next(addresses), **kwargs)) for _ in range(count)]
    attackers = (each(300, "slowloris", interval=600) + each(300, "part_body") + each(200, "idle_keep_alive", 2)
                 + each(300, "pipeline", paths=DOWNLOADS, depth=20, cookie=cookie)
                 + each(100, "trickle", part="head") + each(100, "trickle", part="body"))
    return [attackers[p::4] for p in range(4)]


class SlowPosters(ManagerBesideFlood):
    """An employee books over a slow uplink (SLOW_POSTS, each shape in a
    loop of its own for 30 s, each booking on a new connection, the head
    in two pieces 0.4 s apart) beside slow_posters_flood. Each booking must
    be answered with its page and stored: none reset, none closed before a
    status line."""
    name = "27 slow posters (2, 3 and 12 KB/s, the head in two pieces) beside 1,300 addresses at the total cap"
    comments = "slow-%"

    def __init__(self, options):
        Row.__init__(self, options)
        self.flood = slow_posters_flood

    def victims_plans(self, service, fields):
        cookie = logged_in_cookie(service.port, ACTION_ADDRESS, LCHEN)
        return [[("slow_poster", 1, dict(address=ACTION_ADDRESS, cookie=cookie, fields=fields, first_day=BOOKING_DAY,
                                         size=size, rate=rate, seconds=self.seconds, label=label, first=n))
                 for n, (label, size, rate) in enumerate(SLOW_POSTS)]]

    def print_rows(self, records, stored, peak, notes):
        for label, _, _ in SLOW_POSTS:
            mine = [r for r in records if r[0] == label]
            ends = Stats()
            for r in mine:
                end = ENDS.get(r[1], r[1])
                ends.add(end + (" not booked" if end == "200" and not r[2] else ""))
            acknowledged = {r[3] for r in mine if r[2]}
            booked_here = {r[3] for r in mine} & set(stored)
            print_row(self.name, "bookings " + label, "%d of %d booked" % (len(booked_here), len(mine)), "-",
                      "%.0f" % peak, "-", "each answered with its page and stored; none reset",
                      "; ".join(["%d acknowledged, %d lost, %d stored unacknowledged" % (
                          len(acknowledged), len(acknowledged - booked_here), len(booked_here - acknowledged)),
                          counted(ends), notes]))


DATETEST = b"GET /datetest HTTP/1.1\r\nHost: h\r\n\r\n"


class ServiceStalled(Row):
    """The service stopped with SIGSTOP for 6 s, then 10 s (each round),
    as a swapping or overloaded machine stalls it, with no other load.
    During each stall GET /datetest is written whole on 4 connections of
    each kind, each from an address of its own: opened just before the
    stall, opened 4 s before it, a keep-alive connection right after its
    first 200, one that shuts its sending side after the request, and one
    connected during the stall (in the system's backlog). After SIGCONT
    every one must get its 200. --rounds: rounds of the two stalls, on one
    service."""
    name = "28 service stalled 6 s and 10 s (SIGSTOP), GET /datetest written whole during the stall"
    default_rounds = 2
    pauses = (6.0, 10.0)
    per_kind = 4
    kinds = ("fresh", "opened 4 s before the stall", "keep-alive after its first 200", "half-closed",
             "connected during the stall")

    def stall(self, service, pause, addresses, ends):
        pid = service.process.pid
        opened = {kind: [] for kind in self.kinds}

        def open_one(kind):
            s = new_socket(next(addresses))
            opened[kind].append(s)
            s.settimeout(10)
            s.connect(("127.0.0.1", service.port))
            return s
        try:
            first = time.monotonic()
            for _ in range(self.per_kind):
                open_one("opened 4 s before the stall")
            time.sleep(max(0.0, first + 4 - time.monotonic()))
            for _ in range(self.per_kind):
                open_one("fresh")
                open_one("half-closed")
                s = open_one("keep-alive after its first 200")
                s.sendall(DATETEST)
                if reply_ended(s, time.monotonic(), time.monotonic() + 10)[1] != 200:
                    raise RuntimeError("the keep-alive connection's first GET was not answered 200")
            time.sleep(0.2)  # the service accepts them meanwhile
            os.kill(pid, signal.SIGSTOP)
            try:
                for _ in range(self.per_kind):
                    open_one("connected during the stall")
                for kind, sockets in opened.items():
                    for s in sockets:
                        s.sendall(DATETEST)
                        if kind == "half-closed":
                            s.shutdown(socket.SHUT_WR)
                time.sleep(pause)
            finally:
                os.kill(pid, signal.SIGCONT)
            resumed = time.monotonic()
            for kind, sockets in opened.items():
                for s in sockets:
                    _, status, headers, body, end = reply_ended(s, resumed, resumed + 10)
                    ends[kind, pause].add(reply_kind(status, headers, body, end))
        finally:
            for sockets in opened.values():
                for s in sockets:
                    s.close()

    def run(self):
        ends = {(kind, pause): Stats() for kind in self.kinds for pause in self.pauses}
        addresses = iter(block(3, 5000))
        rounds = self.options.rounds or self.default_rounds
        service = ServiceInstance()
        logged = Stats()
        try:
            service.start()
            for _ in range(rounds):
                for pause in self.pauses:
                    self.stall(service, pause, addresses, ends)
                    time.sleep(1)
            notes = "; ".join([load_average(), stop_service(service)])
            add_logged_closes(service, logged)
        finally:
            service.cleanup()
        for kind in self.kinds:
            mine = [ends[kind, pause] for pause in self.pauses]
            answered = sum(stats.counts.get("200", 0) for stats in mine)
            print_row(self.name, kind, "%d of %d answered 200" % (answered, sum(sum(stats.counts.values())
                                                                                for stats in mine)),
                      "-", "-", "-", "every one answered",
                      "; ".join(["%d rounds" % rounds] + ["stalled %g s: %s" % (pause, counted(stats))
                                                          for pause, stats in zip(self.pauses, mine)]
                                + [describe_logged_closes(logged), notes]))


class ReusedKeepAlive(Row):
    """144 addresses x 8 keep-alive connections (1,152, above the total
    cap), each pipelining 20 GET / and writing its next batch as soon as
    the last reply is read, for 30 s: every batch sent must be answered
    (its replies, or 503), none left without any reply, none cut mid-way;
    the log's closes for room beside what the clients saw."""
    name = "30 reused keep-alive: 144 addresses x 8 connections pipelining 20 GET /, 30 s"
    seconds = 30

    def run(self):
        service = ServiceInstance()
        logged = Stats()
        try:
            service.start()
            resident = Resident(service.process.pid)
            addresses = block(5, 144)
            attack = Attack(service.port, *[[("pipeline", 8, dict(address=a, paths=("/",), depth=20, batches=True))
                                             for a in addresses[p::4]] for p in range(4)])
            try:
                time.sleep(self.seconds)
            finally:
                counts = dict(attack.stop())
                notes = attack.describe()
                peak = resident.stop()
            notes = "; ".join([notes, load_average(), stop_service(service)])
            add_logged_closes(service, logged)
        finally:
            service.cleanup()
        batches = sum(n for key, n in counts.items() if key.startswith("batches "))
        print_row(self.name, "their batches", "%d of %d answered whole" % (
            counts.get("batches answered whole", 0), batches), "-", "%.0f" % peak, "-",
            "none without any reply, none cut mid-way", "; ".join([describe_logged_closes(logged), notes]))


FOUR_THOUSAND = block(4, 4000)


def all_rows(options):
    single = [HOSTILE_ADDRESS]
    return [
        Quiet(options),
        SlowBodies(options, "0a slow bodies: 64 x 31 of 32 MB, one address", single),
        SlowBodies(options, "0b slow bodies: 128 x 31 of 32 MB, two addresses", [HOSTILE_ADDRESS, "127.0.0.5"]),
        Idle(options, "0c idle connections: 64, one address", single, 64),
        Idle(options, "0d idle connections: 16 x 63", SIXTEEN, 63),
        BodyBudget(options),
        Busy(options, "2a stalled bodies: 16 x 63", "stalled_body", SIXTEEN, 63),
        Busy(options, "2b keep-alive guessers: 16 x 63", "guesser", SIXTEEN, 63),
        Busy(options, "2a stalled bodies: 64, one address", "stalled_body", single, 64),
        Busy(options, "2b keep-alive guessers: 64, one address", "guesser", single, 64),
        LoginsAtOnce(options),
        Soak(options),
        OpenLoop(options, 10),
        OpenLoop(options, 20),
        OpenLoop(options, 50),
        LoginFlood(options),
        BigHeads(options),
        Sigterm(options),
        FoldedHeader(options),
        WrongPerSecond(options),
        Colleagues(options),
        Stalled(options, "10a 80 stalled, one address: bodies", "part_body"),
        Stalled(options, "10b 80 stalled, one address: slowloris heads", "slowloris"),
        Stalled(options, "10c 80 stalled, one address: held wrong guesses", "guesser"),
        Leavers(options),
        ManyAddresses(options),
        OneUserKeepAlive(options),
        LoginsAtOnceAnswered(options, "14 150 right logins at once, one address", 150),
        LoginsAtOnceAnswered(options, "14a 400 right logins at once, one address", 400),
        HalfClosedLogins(options),
        ConnectionsAtOnce(options),
        SessionlessPipelines(options),
        OneAccountLongRequests(options),
        SigtermInFlood(options),
        StopWhileLocked(options),
        StopDuringReports(options),
        StopDuringDownload(options),
        StopDuringLargePage(options),
        ErrorCost(options),
        MalformedFields(options, "21a each action's malformed fields x 30 keep-alive, with and without a session"),
        BurstAtCap(options, "22a burst at the cap: one user's 8 x 60 requests, 1,250 logins", FIRST_BURST),
        BurstAtCap(options, "22b burst at the cap: one account's 16 x 62 long requests, 300 logins, 400 newcomers", [
            ("one account's 16 sessions x 62 long requests", 0.0,
             sessions_requests(SIXTEEN, 62, OneUserKeepAlive.paths)),
            ("300 right logins, one address each, from 0.5 s", 0.5, right_logins(LOGIN_FLOOD[:300])),
            ("400 newcomers without a session, one address each, from 0.5 s", 0.5, gets("/datetest", NEWCOMERS))]),
        BurstAtCap(options, "22c SIGTERM 0.6 s into the first burst", FIRST_BURST, stop_after=0.6, default_rounds=3),
        BurstAtCap(options, "22d SIGTERM 0.6 s into the flood of SIGTERM in a login flood", [
            ("1,250 right logins: 1,100 addresses + 150 from one", 0.0, right_logins(LOGIN_FLOOD)),
            ("one user's 9 sessions x 64 connections pipelining 8 pages", 0.0,
             pipelining_sessions(SigtermInFlood.line, 64, ("/?page=spendings_weekly", "/"), 8))],
                   stop_after=0.6, default_rounds=3),
        ManagerAtCap(options),
    ] + [ManagerBesideFlood(options, number, connections, flood)
         for number, connections in ((24, 30), (25, 8)) for flood in sorted(FLOODS)] + [
        SpreadCrowd(options),
        SlowPosters(options),
        ServiceStalled(options),
        BurstAtCap(options, "29 4,000 connects at once: GET / and right logins, an address each, Connection: close", [
            ("2,000 GET /, one address each", 0.0, gets("/", FOUR_THOUSAND[::2])),
            ("2,000 right logins, one address each", 0.0, right_logins(FOUR_THOUSAND[1::2]))], spread=0),
        ReusedKeepAlive(options),
        PacedBodies(options, "31a", 1100, 4608, 0.5),
        PacedBodies(options, "31b", 3000, 4608, 0.5),
        PacedBodies(options, "31c", 1100, 9728, 0.95),
        PacedBodies(options, "31d", 9000, 4608, 0.5),
        LoginsBesideTheirAddressesUser(options),
    ] + [BurstAtCap(options, "33%s 20 half-closed right logins from new addresses, %s" % (number, when),
                    logins_beside_a_burst(later), spread=0, default_rounds=5, newcomers=False)
         for number, later, when in (("a", 0.0, "a burst of 1,102 logins at the same moment"),
                                     ("b", 0.1, "0.1 s later a burst of 1,102 logins"))]


def chosen_rows(rows, text):
    """The rows whose number begins with text ("24": 24a-24d, not row 12's
    "1,024"), else those whose name holds it."""
    text = text.lower()
    numbered = [r for r in rows if r.name.lower().split(" ", 1)[0].startswith(text)]
    return numbered or [r for r in rows if text in r.name.lower()]


def stage_label(stage):
    """The commit of a stage that bench/base_stage.sh built, else its path."""
    try:
        with open(os.path.join(stage, "..", "commit")) as f:
            return f.read().strip()
    except OSError:
        return stage


def row_options(options):
    """The options of a row's own process, as --vs starts it: the machine
    is kept busy (or not) by the caller, for both stages at once."""
    args = ["--idle", str(options.idle), "--soak", str(options.soak), "--bursts", str(options.bursts),
            "--burst-size", str(options.burst_size), "--error-requests", str(options.error_requests)]
    if options.probe:
        args.append("--probe")
    if options.rounds is not None:
        args += ["--rounds", str(options.rounds)]
    try:
        args += ["--large-db", os.path.abspath(large_database(options))]
    except RuntimeError:
        pass  # only the stops on a large installation need it, and they say so
    return args


def run_side_by_side(row, index, stages, options):
    """Runs the row, the index-th of the table, on each stage at the same
    moment, each in a process of its own with a service of its own, and
    prints their lines one under the other, each labelled with its stage."""
    command = [sys.executable, os.path.abspath(__file__), "--row", str(index)] + row_options(options)
    processes = [subprocess.Popen(command, env=dict(os.environ, PLANDORU_STAGE=stage), stdout=subprocess.PIPE,
                                  text=True) for stage in stages]
    lines = []
    for process in processes:
        output = process.communicate()[0]
        # Past the table's head: the row's own lines.
        mine = [line.strip()[2:-2].split(" | ") for line in output.splitlines() if line.startswith("| ")][2:]
        lines.append(mine or [[row.name] + ["-"] * (len(COLUMNS) - 2) + ["no line: exit %s" % process.returncode]])
    for together in itertools.zip_longest(*lines):
        for stage, cells in zip(stages, together):
            if cells is not None:
                print_row(stage_label(stage), *cells)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--only", default="", help="run only the rows whose name holds this text")
    parser.add_argument("--idle", type=float, default=40.0, help="seconds of idle before the last resident size")
    parser.add_argument("--soak", type=int, default=60, help="seconds of the 32-client login soak")
    parser.add_argument("--bursts", type=int, default=3, help="bursts of requests closed mid-body")
    parser.add_argument("--burst-size", type=int, default=30000, help="requests per burst")
    parser.add_argument("--rounds", type=int, default=None,
                        help="rounds (runs) of each row that has them (default: 20 for SIGTERM in a login flood, "
                             "2-5 for the others)")
    parser.add_argument("--error-requests", type=int, default=100000,
                        help="malformed bookings of the long run of row 21 (1,000,000 for the record)")
    parser.add_argument("--large-db", default=None,
                        help="the database of a large installation (default: $BENCH_DB, else the one make bench "
                             "generates beside the stage, <stage>/../work/bench.db)")
    parser.add_argument("--busy", action="store_true",
                        help="keep the machine busy beside each row: " + " ".join(STRESS))
    parser.add_argument("--vs", metavar="STAGE", default=None,
                        help="run each row at the same moment on this stage too, and print the two lines one under "
                             "the other, labelled by stage")
    parser.add_argument("--probe", action="store_true",
                        help="a GET /datetest every second from a fresh address beside every row: the notes say the "
                             "longest run of them unanswered")
    parser.add_argument("--row", type=int, default=None,
                        help="run only the row at this place of the table (from 0), as each process of --vs does")
    options = parser.parse_args()
    if options.probe:
        probe_every_service()

    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    rows = all_rows(options)
    chosen = [rows[options.row]] if options.row is not None else chosen_rows(rows, options.only)
    columns = (("stage",) if options.vs else ()) + COLUMNS
    print_row(*columns)
    print_row(*["---"] * len(columns))
    busy = BusyMachine() if options.busy else None
    if busy:
        RUN_NOTES.append(busy.describe())
    for row in chosen:
        started = time.monotonic()
        PROBES.clear()
        try:
            if busy:
                busy.start()
            if options.vs:
                run_side_by_side(row, rows.index(row), [os.environ.get("PLANDORU_STAGE", ""), options.vs], options)
            else:
                row.run()
        except Exception as e:  # noqa: BLE001 - one failed row must not hide the others
            print_row(row.name, "-", "-", "-", "-", "-", "-", "row failed: %s" % e)
        finally:
            if busy:
                busy.stop()
        print("  (%s: %.0f s)" % (row.name.split(" ")[0], time.monotonic() - started), file=sys.stderr, flush=True)


if __name__ == "__main__":
    main()
