"""The ports the tests give the service: outside the kernel's ephemeral range,
never handed to two test processes at once, and a start that finds its port
taken by some other program moves to another one."""
import os
import socket
import subprocess
import sys
import unittest

from loopback_ports import claim_port, ephemeral_range
from service_fixture import ServiceTestCase

HERE = os.path.dirname(os.path.abspath(__file__))

CLAIM_IN_CHILD = """
import sys
sys.path.insert(0, %r)
import loopback_ports
held = set(int(p) for p in sys.argv[1:])
got = [loopback_ports.claim_port() for _ in range(40)]
print(sorted(held & set(got)))
"""


class PortClaimTest(ServiceTestCase):
    def test_claims_lie_outside_the_ephemeral_range_and_are_exclusive(self):
        low, high = ephemeral_range()
        mine = [claim_port() for _ in range(40)]
        self.assertEqual(len(set(mine)), len(mine))
        for port in mine:
            self.assertFalse(low <= port <= high, port)
        # Another test process never gets a port this one holds.
        child = subprocess.run([sys.executable, "-c", CLAIM_IN_CHILD % HERE] + [str(p) for p in mine],
                               capture_output=True, text=True, check=True)
        self.assertEqual(child.stdout.strip(), "[]", child.stderr)

    def test_start_moves_on_when_another_program_took_the_port(self):
        service = self.make_service()
        taken = service.port
        blocker = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        self.addCleanup(blocker.close)
        blocker.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        blocker.bind(("::", taken))
        blocker.listen(1)
        service.start()
        self.assertNotEqual(service.port, taken)
        self.assertEqual(service.request("/plandoru.css").status, 200)
        self.assert_clean_stop(service)


if __name__ == "__main__":
    unittest.main()
