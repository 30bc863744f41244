"""Timing helper shared by the benchmark scripts (they run as scripts, so this folder is on sys.path)."""
import time


def best_of(fn, repeat=3):
    """Best wall-clock time in seconds of ``repeat`` calls of ``fn()``."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)
