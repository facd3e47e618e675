"""What the Python module's tests share: the tool to compare with, and a scratch folder per test."""
import os
import subprocess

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
