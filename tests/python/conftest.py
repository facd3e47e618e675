"""What the Python module's tests share: the tool to compare with, and a scratch folder per test."""
import os
import subprocess
import threading

import pytest

BATCH = os.environ.get("KOLONIA_BATCH", "kolonia-batch")
SOURCE_DIR = os.environ.get("KOLONIA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
# The sanitizer build: its module runs in an interpreter that the sanitizers' runtimes were preloaded
# into, where address-space limits cannot hold.
SANITIZED = os.environ.get("KOLONIA_SANITIZED") == "1"


class Batch:
    """kolonia-batch run on a script in the current folder: its exit status, output and messages."""

    def __call__(self, script, *options, check=True):
        done = subprocess.run([BATCH, *options, "-"], input=script.encode(), capture_output=True)
        if check and done.returncode != 0:
            raise AssertionError(f"kolonia-batch failed ({done.returncode}): {done.stderr.decode()}")
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def lines(self, script, *options):
        return self(script, *options)[1].splitlines()


@pytest.fixture
def batch():
    return Batch()


@pytest.fixture(autouse=True)
def scratch(tmp_path, monkeypatch):
    """Every test runs in a folder of its own, since kolon.txt is named relative to it."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


def interpreter_free_during(work):
    """Whether this thread ran on while `work` ran on another: a call that held the interpreter
    would let it run only once the call was over."""
    started = threading.Event()

    def run():
        started.set()
        work()

    worker = threading.Thread(target=run)
    worker.start()
    started.wait()
    count, alive_at_a_thousand = 0, None
    while worker.is_alive():
        count += 1
        if count == 1000:
            alive_at_a_thousand = worker.is_alive()
    worker.join()
    return alive_at_a_thousand is True
