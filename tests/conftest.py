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
