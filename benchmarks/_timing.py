"""Timing helper shared by the benchmark scripts (they run as scripts, so this folder is on sys.path)."""
import time


def best_of_with_result(fn, repeat=3):
    """Best wall-clock time in seconds of ``repeat`` calls of ``fn()``, and the last call's result."""
    best, result = float("inf"), None
    for _ in range(repeat):
        result = None  # dropped before the next call
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def best_of(fn, repeat=3):
    """Best wall-clock time in seconds of ``repeat`` calls of ``fn()``.

    Each result is dropped before the next call, so large outputs do not pile up.
    """
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best
