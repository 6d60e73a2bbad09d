"""Ports for services that the tests must name a port to (the service reads
it from its config.ini, so it cannot simply take port 0 and report it).

A port the kernel reports free lies in its ephemeral range, from which it
also picks the local ports of outgoing connections: between the test picking
it and the service binding it, any connection may take it. So the ports are
taken outside that range, where the kernel never picks one by itself, and
each is claimed with an exclusive lock on a file in a folder that every test
process shares (tests/common/claimed_port.h takes part in the same scheme),
so tests run in parallel never pick the same one. A claim lasts as long as
the process: every test program is a process of its own.
"""
import fcntl
import os
import random
import socket

FIRST_PORT = 20000
LOCK_DIR = os.path.join(os.environ.get("TMPDIR") or "/tmp", "plandoru-test-ports")

_claims = {}  # port -> open lock file


def ephemeral_range():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(n) for n in f.read().split())
        return low, high
    except (OSError, ValueError):
        return 32768, 60999


def candidate_ports():
    low, high = ephemeral_range()
    ports = list(range(FIRST_PORT, low)) + list(range(max(high + 1, FIRST_PORT), 65536))
    # A system whose ephemeral range covers everything leaves only the
    # ports of that range, and the start's retry on a taken port.
    return ports or list(range(FIRST_PORT, 65536))


def bindable(port):
    """Whether a listening socket could take the port now, as the service
    binds it: on all addresses of both families, with SO_REUSEADDR."""
    try:
        s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        address = ("::", port)
    except OSError:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        address = ("0.0.0.0", port)
    with s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(address)
            return True
        except OSError:
            return False


def _lock(port):
    """The open lock file of the port when this process got its lock, else None."""
    try:
        fd = os.open(os.path.join(LOCK_DIR, "%d.lock" % port), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
    except OSError:
        return None
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        return None
    return fd


def claim_port():
    """A loopback port outside the ephemeral range that no other test holds
    and nothing listens on; it stays claimed until the process ends."""
    os.makedirs(LOCK_DIR, exist_ok=True)
    ports = candidate_ports()
    start = random.randrange(len(ports))
    for port in ports[start:] + ports[:start]:
        if port in _claims:
            continue
        fd = _lock(port)
        if fd is None:
            continue
        if bindable(port):
            _claims[port] = fd
            return port
        os.close(fd)
    raise RuntimeError("no free test port outside the ephemeral range (lock folder %s)" % LOCK_DIR)
