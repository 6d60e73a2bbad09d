"""Hostile clients for the front-door load tests and the benchmark: idle
connections, slowloris senders, parallel wrong passwords, heads of long
queries waiting for their bodies, and the timed request of another,
well-behaved client (from its own loopback address)."""
import http.client
import socket
import threading
import time

from service_fixture import form

HOSTILE_ADDRESS = "127.0.0.1"
OTHER_ADDRESS = "127.0.0.2"  # the whole of 127/8 is loopback on Linux


def open_idle(port, count, address=HOSTILE_ADDRESS):
    """count connections that never send a byte (refused ones are skipped)."""
    sockets = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(2)
        try:
            s.bind((address, 0))
            s.connect(("127.0.0.1", port))
            sockets.append(s)
        except OSError:
            s.close()
    return sockets


class Slowloris:
    """count connections that send a request head one header line at a
    time, one line per interval, and never finish it."""

    def __init__(self, port, count, interval=1.0, address=HOSTILE_ADDRESS):
        self.sockets = open_idle(port, count, address)
        self.interval = interval
        self.stop_event = threading.Event()
        for s in self.sockets:
            self._send(s, b"GET / HTTP/1.1\r\nHost: x\r\n")
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    @staticmethod
    def _send(s, data):
        try:
            s.sendall(data)
        except OSError:
            pass

    def _run(self):
        n = 0
        while not self.stop_event.wait(self.interval):
            n += 1
            for s in self.sockets:
                self._send(s, b"X-Slow-%d: x\r\n" % n)

    def close(self):
        self.stop_event.set()
        self.thread.join()
        for s in self.sockets:
            s.close()


class LongQueryHeads:
    """count connections, per_address from each loopback address 127.0.<n>.x,
    that each send a head of 26 KB (POST /?q0=1&...&q3499=1) declaring a body
    of declared bytes, and sent bytes of it; then nothing until closed.
    Connections the service refuses are skipped."""

    def __init__(self, port, count, per_address=50, declared=1000000, sent=3072, first_group=10):
        query = "&".join("q%d=1" % i for i in range(3500))
        request = ("POST /?%s HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                   "Content-Length: %d\r\n\r\n" % (query, declared)).encode() + b"a" * sent
        self.port = port
        self.sockets = []
        for i in range(count):
            n = i // per_address
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.settimeout(30)
            try:
                s.bind(("127.0.%d.%d" % (first_group + n // 250, 1 + n % 250), 0))
                s.connect(("127.0.0.1", port))
                s.sendall(request)
                self.sockets.append(s)
            except OSError:
                s.close()

    def wait_read(self, timeout):
        """Waits until the service has read every byte these connections
        sent (or they are gone); False when it has not within timeout."""
        ports = {s.getsockname()[1] for s in self.sockets}
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not unread_bytes(self.port, ports):
                return True
            time.sleep(0.1)
        return False

    def close(self):
        for s in self.sockets:
            s.close()
        self.sockets = []


def unread_bytes(server_port, client_ports):
    """Bytes from the given client ports waiting in the receive queues of
    the server's sockets, unread by the server (also while a connection
    waits to be accepted)."""
    unread = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                lines = f.readlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            local_port = int(fields[1].rsplit(":", 1)[1], 16)
            remote_port = int(fields[2].rsplit(":", 1)[1], 16)
            if local_port == server_port and remote_port in client_ports:
                unread += int(fields[4].split(":")[1], 16)
    return unread


def read_status(s):
    """The status of the answer on the socket, or None when none comes."""
    answer = b""
    try:
        while b"\r\n" not in answer:
            data = s.recv(65536)
            if not data:
                break
            answer += data
    except OSError:
        pass
    return int(answer.split(b" ")[1]) if answer.startswith(b"HTTP/1.") else None


def timed_request(port, path="/", method="GET", body=None, headers=None, address=OTHER_ADDRESS,
                  timeout=30):
    """(seconds, status, reply body) of one request on a new connection."""
    started = time.monotonic()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout, source_address=(address, 0))
    try:
        all_headers = dict(headers or {})
        if body is not None:
            all_headers.setdefault("Content-Type", "application/x-www-form-urlencoded")
        conn.request(method, path, body=body, headers=all_headers)
        response = conn.getresponse()
        data = response.read()
        return time.monotonic() - started, response.status, data
    except OSError as e:
        return time.monotonic() - started, None, str(e).encode()
    finally:
        conn.close()


class LoginFlood:
    """count parallel wrong-password logins, each on its own connection."""

    def __init__(self, port, count, user="admin", address=HOSTILE_ADDRESS):
        self.results = []
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self._one, args=(port, user, address), daemon=True)
                        for _ in range(count)]
        for t in self.threads:
            t.start()

    def _one(self, port, user, address):
        result = timed_request(port, "/", "POST", form(userlogin=user, passwrd="wrong"), address=address,
                               timeout=60)
        with self.lock:
            self.results.append(result)

    def join(self):
        for t in self.threads:
            t.join()
        return self.results
