"""Test-wide settings: a headless plotting backend and UTC clocks."""
import os
import time

os.environ["MPLBACKEND"] = "Agg"
os.environ["TZ"] = "UTC"
time.tzset()

try:
    import matplotlib
except ImportError:  # plotting tests skip themselves
    pass
else:
    matplotlib.use("Agg")
