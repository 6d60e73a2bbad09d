"""A busy machine beside the service: stress-ng keeps the cores, the disk and
the memory busy while a row runs, so the front door's table can be read
quiet and busy. The service's fairness must hold when its own threads and
its clients' wait for the cores too."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

STRESS = ["stress-ng", "--cpu", "24", "--iomix", "4", "--vm", "2", "--vm-bytes", "256M"]
# stress-ng starts its workers over a moment; a row measured before they all
# run would be quieter than it says.
WARM_UP = 3.0  # seconds


class BusyMachine:
    """stress-ng from start() to stop(), its files in a folder of its own."""

    def __init__(self):
        self.process = None
        self.folder = None

    def describe(self):
        return "busy: " + " ".join(STRESS)

    def start(self):
        if shutil.which(STRESS[0]) is None:
            raise RuntimeError("--busy needs stress-ng (scripts/install-deps bench)")
        self.folder = tempfile.mkdtemp(prefix="plandoru-busy-")
        # Its own session, so that stop() ends stress-ng and every worker it
        # forked, and nothing else.
        self.process = subprocess.Popen(STRESS + ["--temp-path", self.folder], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        time.sleep(WARM_UP)
        if self.process.poll() is not None:
            raise RuntimeError("stress-ng ended at once (exit %s)" % self.process.returncode)

    def stop(self):
        if self.process is not None:
            for sig, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, 10)):
                try:
                    os.killpg(self.process.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    self.process.wait(wait)
                    break
                except subprocess.TimeoutExpired:
                    continue
            self.process = None
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None
