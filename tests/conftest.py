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


@pytest.fixture
def interrupted_child():
    """Runs Python code in a fresh interpreter and sends it SIGINT (Ctrl-C) while it runs a long call.

    The code defines ``call()`` and may define ``after()``; the child runs ``call()`` and,
    on KeyboardInterrupt, notes the time and runs ``after()``, which tells its findings with
    ``report(...)`` (what the library prints passes by).  The signal goes ``delay`` seconds
    after ``call()`` starts.  Returns the seconds from the signal to the KeyboardInterrupt
    (None when ``call()`` ended first) and the lines ``after()`` reported.
    """
    import signal
    import subprocess
    import sys
    import tempfile
    import textwrap
    import threading

    import tavori_ts_libs

    python_dir = os.path.dirname(os.path.dirname(os.path.abspath(tavori_ts_libs.__file__)))
    head = "def report(*findings):\n    print('>', *findings, flush=True)\n"
    tail = textwrap.dedent("""
        import time as _time
        print("> ready", flush=True)
        try:
            call()
        except KeyboardInterrupt:
            print("> interrupted", repr(_time.time()), flush=True)
            if "after" in globals():
                after()
        else:
            print("> finished", flush=True)
    """)

    def run(code, delay=1.0):
        errors = tempfile.TemporaryFile(mode="w+")
        child = subprocess.Popen([sys.executable, "-c", head + textwrap.dedent(code) + tail],
                                 stdout=subprocess.PIPE, stderr=errors, text=True,
                                 env=dict(os.environ, PYTHONPATH=python_dir))
        lines, started = [], threading.Event()

        def read():
            for line in child.stdout:
                if line.startswith("> "):
                    lines.append(line[2:].rstrip("\n"))
                    started.set()

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        try:
            assert started.wait(120), "the child took over 120 s to start its call"
            assert lines[0] == "ready", lines
            time.sleep(delay)
            sent = time.time()
            child.send_signal(signal.SIGINT)
            child.wait(timeout=120)
            reader.join(timeout=10)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
        errors.seek(0)
        err = errors.read()
        errors.close()
        assert child.returncode == 0 and len(lines) > 1, f"the child ended with {child.returncode}: {err[-2000:]}"
        if lines[1] == "finished":
            return None, lines[2:]
        word, when = lines[1].split()
        assert word == "interrupted", lines
        return float(when) - sent, lines[2:]

    return run
