"""A busy machine for the tests that must hold on one: processes that keep every core busy and
end by themselves, so a test that dies leaves nothing spinning behind it."""

import os
import subprocess
import sys

SPIN = "import time\nend = time.monotonic() + {seconds}\nwhile time.monotonic() < end:\n    pass\n"


class MachineLoad:
    """Use as `with MachineLoad(seconds):`. One spinning process per core (at least two), each
    ending after seconds at the latest, and all of them when the block is left."""

    def __init__(self, seconds, processes=None):
        self.seconds = seconds
        self.count = processes or max(2, os.cpu_count() or 2)
        self.spinners = []

    def __enter__(self):
        code = SPIN.format(seconds=float(self.seconds))
        self.spinners = [subprocess.Popen([sys.executable, "-c", code],
                                          stdin=subprocess.DEVNULL)
                         for _ in range(self.count)]
        return self

    def running(self):
        return sum(1 for spinner in self.spinners if spinner.poll() is None)

    def __exit__(self, *exc):
        for spinner in self.spinners:
            if spinner.poll() is None:
                spinner.kill()
            spinner.wait()
        return False
