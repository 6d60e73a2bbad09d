"""HTTPS with a PKCS#12 file made here with openssl: a served request (with
HSTS), the certificate chain of the file, a wrong password, an old-style
(legacy) file and the TLS alert log lines, read while their sessions live."""
import os
import socket
import ssl
import struct
import subprocess
import time
import unittest

from service_fixture import ServiceTestCase, make_pkcs12


class HttpsTest(ServiceTestCase):
    def setUp(self):
        self.folder = self.temp_folder("plandoru-e2e-cert-")

    def test_served_over_https_with_the_certificate(self):
        pfx = make_pkcs12(self.folder, "S3cret pass")
        service = self.make_https_service(pfx, "S3cret pass")
        service.start()
        self.assertIn("HTTPS Certificate loaded", service.log_texts(level=4))
        reply = service.request("/datetest")
        self.assertEqual(reply.status, 200)
        self.assertTrue(reply.text.startswith("<p>"))
        self.assertEqual(reply.header("Strict-Transport-Security"), "max-age=31536000")
        # The certificate served is the one of the file.
        with open(os.path.join(self.folder, "cert.pem")) as f:
            expected = ssl.PEM_cert_to_DER_cert(f.read())
        served = ssl.get_server_certificate(("127.0.0.1", service.port))
        self.assertEqual(ssl.PEM_cert_to_DER_cert(served), expected)
        # A client that does not trust the certificate aborts with an alert,
        # which the server logs as an error.
        strict = ssl.create_default_context()
        # The server's TLS layer reports alerts of a TLS 1.2 handshake only.
        strict.maximum_version = ssl.TLSVersion.TLSv1_2
        with self.assertRaises(ssl.SSLError):
            service.request("/datetest", context=strict)
        deadline = time.monotonic() + 60
        while not any(t.startswith("HTTPS IncomingAlert, ") for t in service.log_texts("errlog.txt", 2)):
            self.assertLess(time.monotonic(), deadline, service.log_texts("errlog.txt"))
            time.sleep(0.1)
        # Clients that close properly leave no alert line.
        self.assertFalse(any(t.startswith("HTTPS OutgoingAlert, close notify") for t in service.log_texts()))
        self.assert_clean_stop(service)

    def test_alerts_are_read_before_their_sessions_are_freed(self):
        """Closes of every kind, with a shim preloaded into the service that
        counts the reads of a session's last alert made after the session
        was freed: none, and a client's refusal still logged."""
        shim = os.path.join(self.folder, "tls_alert_shim.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", shim,
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "tls_alert_shim.c"), "-ldl"],
                       check=True, capture_output=True)
        report = os.path.join(self.folder, "shim.txt")
        pfx = make_pkcs12(self.folder, "pw")
        service = self.make_https_service(pfx, "pw")
        # The sanitizer build's runtime need not come first for the shim.
        service.start(env={"LD_PRELOAD": shim, "TLS_SHIM_REPORT": report,
                           "ASAN_OPTIONS": "verify_asan_link_order=0"})
        self.assertEqual(service.request("/datetest").status, 200)
        strict = ssl.create_default_context()
        strict.maximum_version = ssl.TLSVersion.TLSv1_2
        with self.assertRaises(ssl.SSLError):
            service.request("/datetest", context=strict)
        unverified = ssl.create_default_context()
        unverified.check_hostname = False
        unverified.verify_mode = ssl.CERT_NONE

        def reset(s):
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
        for _ in range(3):
            # Reset in the handshake, and after a request.
            raw = socket.create_connection(("127.0.0.1", service.port))
            raw.sendall(b"\x16\x03\x01\x00\xff\x01")
            reset(raw)
            tls = unverified.wrap_socket(socket.create_connection(("127.0.0.1", service.port)))
            tls.sendall(b"GET /datetest HTTP/1.1\r\nHost: h\r\n\r\n")
            reset(tls)
        self.assert_clean_stop(service)
        with open(report) as f:
            reads, reads_of_freed, frees = map(int, f.read().split())
        self.assertGreaterEqual(frees, 8)
        self.assertEqual(reads_of_freed, 0, "of %d alert reads" % reads)
        self.assertTrue(any(t.startswith("HTTPS IncomingAlert, ") for t in service.log_texts("errlog.txt", 2)),
                        service.log_texts("errlog.txt"))

    def test_wrong_password_is_a_failed_start(self):
        pfx = make_pkcs12(self.folder, "right")
        service = self.make_https_service(pfx, "wrong")
        result = service.start(expect_ok=False)
        self.assertEqual(result["OK"], "0")
        self.assertIn("Cannot load the certificate file " + pfx, result["ErrorMsg"])
        self.assertNotIn("HTTPS Certificate loaded", service.log_texts())
        self.assertFalse(any(t.startswith("Webserver started") for t in service.log_texts()))
        self.assert_failed_start_exit(service)

    def test_missing_file_is_a_failed_start(self):
        service = self.make_https_service(os.path.join(self.folder, "none.pfx"), "")
        result = service.start(expect_ok=False)
        self.assertEqual(result["OK"], "0")
        self.assertIn("none.pfx", result["ErrorMsg"])
        self.assert_failed_start_exit(service)

    def test_the_chain_of_the_file_is_served(self):
        """A certificate of an intermediate authority: a client that trusts
        only the root verifies the server through the chain in the file."""
        def run(*args):
            subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=self.folder)
        with open(os.path.join(self.folder, "ca.ext"), "w") as f:
            f.write("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n")
        with open(os.path.join(self.folder, "leaf.ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\n")
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out", "root.pem", "-days", "2",
            "-subj", "/CN=Test Root", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "mid.key", "-out", "mid.csr", "-subj", "/CN=Test Mid")
        run("x509", "-req", "-in", "mid.csr", "-CA", "root.pem", "-CAkey", "root.key", "-CAcreateserial",
            "-out", "mid.pem", "-days", "2", "-extfile", "ca.ext")
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=127.0.0.1")
        run("x509", "-req", "-in", "leaf.csr", "-CA", "mid.pem", "-CAkey", "mid.key", "-CAcreateserial",
            "-out", "leaf.pem", "-days", "2", "-extfile", "leaf.ext")
        run("pkcs12", "-export", "-inkey", "leaf.key", "-in", "leaf.pem", "-certfile", "mid.pem",
            "-out", "chain.pfx", "-passout", "pass:chain")
        service = self.make_https_service(os.path.join(self.folder, "chain.pfx"), "chain")
        service.start()
        trusting_root = ssl.create_default_context(cafile=os.path.join(self.folder, "root.pem"))
        self.assertEqual(service.request("/datetest", context=trusting_root).status, 200)
        self.assert_clean_stop(service)

    def test_legacy_file_without_password(self):
        pfx = make_pkcs12(self.folder, "", legacy=True)
        service = self.make_https_service(pfx, "")
        service.start()
        self.assertEqual(service.request("/datetest").status, 200)
        self.assert_clean_stop(service)


if __name__ == "__main__":
    unittest.main()
