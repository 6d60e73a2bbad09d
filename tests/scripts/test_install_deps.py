"""scripts/install-deps beside another package manager that holds the
package lock (as automatic updates do at a fresh machine's first boot): it
waits for the lock, saying so, and installs once it is free; past its time
limit it fails with the package manager's own words. The package manager
is a stand-in that answers as apt-get does while a lock file is held, and
records what it was asked."""
import fcntl
import os
import subprocess
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "install-deps")
MISSING = "wrk"  # of the set "test": the one package the stand-in lacks

APT_GET = """#!/bin/sh
echo "$*" >> "$STUB_RECORD"
if ! flock -n "$STUB_LOCK" true; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)" >&2
  echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
  exit 100
fi
"""
DPKG_QUERY = """#!/bin/sh
for last; do :; done
[ "$last" = "%s" ] && exit 1
printf 'install ok installed'
""" % MISSING
SUDO = """#!/bin/sh
exec "$@"
"""


class InstallDepsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        stubs = os.path.join(self.folder.name, "bin")
        os.mkdir(stubs)
        for name, text in (("apt-get", APT_GET), ("dpkg-query", DPKG_QUERY), ("sudo", SUDO)):
            path = os.path.join(stubs, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        self.record = os.path.join(self.folder.name, "asked")
        self.lock_path = os.path.join(self.folder.name, "lock-frontend")
        open(self.lock_path, "w").close()
        self.env = dict(os.environ, PATH=stubs + ":" + os.environ["PATH"], STUB_RECORD=self.record,
                        STUB_LOCK=self.lock_path)

    def hold_lock(self):
        held = open(self.lock_path)
        fcntl.flock(held, fcntl.LOCK_EX)
        return held

    def asked(self):
        with open(self.record) as f:
            return [line.split()[0] + (" " + line.split()[-1] if "install" in line else "") for line in f]

    def test_waits_for_a_held_lock_then_installs(self):
        held = self.hold_lock()
        run = subprocess.Popen([SCRIPT, "test"], env=dict(self.env, INSTALL_DEPS_LOCK_WAIT="120"),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        told = []

        def read_errors():
            for line in run.stderr:
                told.append(line)
                if "waiting" in line:
                    held.close()  # the other package manager is done
        reader = threading.Thread(target=read_errors)
        reader.start()
        try:
            out = run.stdout.read()  # to its end: the script has ended
            run.wait(timeout=60)
        finally:
            run.kill()
            reader.join()
            held.close()
            run.stdout.close()
            run.stderr.close()
        self.assertEqual(run.returncode, 0, "".join(told))
        self.assertIn("install-deps: installing %s\n" % MISSING, out)
        waiting = [line for line in told if "install-deps:" in line]
        self.assertEqual(waiting, ["install-deps: another package manager holds the package lock; waiting for it "
                                   "(at most 2 minutes)\n"])
        self.assertEqual(self.asked()[0], "update")
        self.assertEqual(self.asked()[-2:], ["update", "install " + MISSING])

    def test_past_its_time_limit_it_fails_with_the_package_managers_words(self):
        held = self.hold_lock()
        try:
            done = subprocess.run([SCRIPT, "test"], env=dict(self.env, INSTALL_DEPS_LOCK_WAIT="0"),
                                  capture_output=True, text=True, timeout=120)
        finally:
            held.close()
        self.assertEqual(done.returncode, 100)
        self.assertIn("E: Could not get lock /var/lib/dpkg/lock-frontend", done.stderr)
        self.assertEqual(self.asked(), ["update"])


if __name__ == "__main__":
    unittest.main()
