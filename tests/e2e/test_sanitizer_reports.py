"""The fixture fails a test on a sanitizer report of the service, wherever
the report lands: UndefinedBehaviorSanitizer writes to standard error (the
service's output), AddressSanitizer to the log files named by log_path. The
service is played by a small program built with the same flags, which fails
its start with exit code 1 after the fault it is told to make, so a test
that expects exit 1 would pass it by the code alone."""
import os
import shutil
import unittest

from service_fixture import STOP_TIMEOUT, ServiceTestCase

CANARY = os.environ.get("PLANDORU_SANITIZER_CANARY", "")


@unittest.skipUnless(os.environ.get("PLANDORU_SANITIZED") == "1", "a build without the sanitizers")
class SanitizerReportTest(ServiceTestCase):
    # (fault, the text of its report), "" where no report is made.
    ROWS = [
        ("overflow", "runtime error: signed integer overflow"),
        ("heap", "ERROR: AddressSanitizer: heap-buffer-overflow"),
        ("none", ""),
    ]

    def canary_service(self):
        service = self.make_service()
        os.remove(service.program)
        shutil.copy2(CANARY, service.program)
        return service

    def test_a_started_service_that_fails(self):
        for fault, report in self.ROWS:
            with self.subTest(fault):
                service = self.canary_service()
                service.launch(env={"PLANDORU_CANARY_FAULT": fault})
                if report:
                    with self.assertRaisesRegex(AssertionError, report):
                        self.assert_failed_start_exit(service, stop_lines=False)
                else:
                    self.assert_failed_start_exit(service, stop_lines=False)
                    self.assertIn("Cannot listen on port", service.output())

    def test_a_program_run_by_hand_that_fails(self):
        for fault, report in self.ROWS:
            with self.subTest(fault):
                service = self.canary_service()
                env = {"PLANDORU_CANARY_FAULT": fault}
                if report:
                    with self.assertRaisesRegex(AssertionError, report):
                        service.run_program(env=env, timeout=STOP_TIMEOUT)
                else:
                    done = service.run_program(env=env, timeout=STOP_TIMEOUT)
                    self.assertEqual(done.returncode, 1)


if __name__ == "__main__":
    unittest.main()
