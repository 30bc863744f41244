"""Test-wide settings: a headless plotting backend, UTC clocks, and plotting
styles that one test sets (seaborn themes, for example) undone after it."""
import os
import time

import pytest

os.environ["MPLBACKEND"] = "Agg"
os.environ["TZ"] = "UTC"
time.tzset()

try:
    import matplotlib
except ImportError:  # plotting tests skip themselves
    matplotlib = None
else:
    matplotlib.use("Agg")


@pytest.fixture(autouse=True)
def _plotting_style_kept_per_test():
    if matplotlib is None:
        yield
        return
    with matplotlib.rc_context():
        yield


@pytest.fixture
def in_child():
    """Runs Python code in a fresh interpreter and returns what it printed, stripped.

    For calls that once crashed, hung or exhausted memory: the test fails with the
    child's exit code and error output instead of ending the run.  ``memory_gb``
    caps the child's address space, so runaway growth ends in a MemoryError.
    """
    import subprocess
    import sys
    import textwrap

    import tavori_ts_libs

    python_dir = os.path.dirname(os.path.dirname(os.path.abspath(tavori_ts_libs.__file__)))

    def run(code, memory_gb=None):
        code = textwrap.dedent(code)
        if memory_gb is not None:
            code = (f"import resource\nresource.setrlimit(resource.RLIMIT_AS, ({int(memory_gb * 2**30)},) * 2)\n"
                    + code)
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300,
                              env=dict(os.environ, PYTHONPATH=python_dir))
        assert done.returncode == 0, f"the child ended with {done.returncode}: {done.stderr[-2000:]}"
        return done.stdout.strip()

    return run
