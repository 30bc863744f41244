"""Period guessing on a 10^6-sample series: the C++ running median and period
scan against the element-by-element loops they replace and against vectorised
numpy.

Baselines that would take minutes run on a sample and are scaled to the full
size (said on each line).  Every case first checks that ours gives the same
numbers as the baseline on the sample, then prints the best of three times and
the ratio baseline / ours (above 1: ours is faster).
"""
import time

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

from tavori_ts_libs.deps.klav.series_prep.utils import cycle_finder as cf

from _timing import best_of


def direct_median(data, window, stop):
    """The running median as a loop of np.median calls, positions h .. stop - 1."""
    h = window // 2
    out = np.copy(data[:stop])
    for i in range(h, stop):
        out[i] = np.median(data[i - h:i + h + 1])
    return out


def numpy_median(data, window, stop, chunk=20_000):
    """The running median with sliding_window_view, in chunks of rows."""
    h = window // 2
    out = np.copy(data[:stop])
    views = sliding_window_view(data, 2 * h + 1)
    for start in range(0, stop - h, chunk):
        end = min(start + chunk, stop - h)
        out[start + h:end + h] = np.median(views[start:end], axis=1)
    return out


def direct_gcv(data, period):
    """The per-phase error as the element-by-element loop."""
    cycles, sum_y2, sum_y = np.zeros(period), np.zeros(period), np.zeros(period)
    idx = 0
    for y in data:
        sum_y[idx] += y
        sum_y2[idx] += y * y
        cycles[idx] += 1
        idx = (idx + 1) % period
    sse = sum_y2 - sum_y ** 2 / cycles
    return ((cycles / (cycles - 1.0)) ** 2 * sse).sum() / len(data)


def numpy_gcv(data, period):
    """The per-phase error with bincount (other summation order)."""
    phase = np.arange(len(data)) % period
    cycles = np.bincount(phase, minlength=period).astype(float)
    sum_y = np.bincount(phase, data, minlength=period)
    sum_y2 = np.bincount(phase, data * data, minlength=period)
    sse = sum_y2 - sum_y ** 2 / cycles
    return ((cycles / (cycles - 1.0)) ** 2 * sse).sum() / len(data)


def line(name, ours, base, label, note=""):
    print(f"{name:<44} ours {ours:8.3f}s  {label} {base:8.3f}s  ratio {base / ours:7.1f}{note}")


def main(n=1_000_000):
    rng = np.random.default_rng(0)
    t = np.arange(n)
    data = np.sin(2 * np.pi * t / 24) + 1e-5 * t + 0.5 * rng.standard_normal(n)
    print(f"series of {n} float64 samples")

    for window in (23, 1023):
        ours = best_of(lambda: cf.median_filter(data, window))
        full = cf.median_filter(data, window)
        sample = 20_000
        np.testing.assert_array_equal(full[:sample], direct_median(data, window, sample))
        start = time.perf_counter()
        direct_median(data, window, sample)
        direct = (time.perf_counter() - start) * n / sample
        line(f"median_filter, window {window}", ours, direct, "loop ",
             f"  (loop on {sample} positions, scaled)")
        sample = 200_000
        np.testing.assert_array_equal(full[:sample], numpy_median(data, window, sample))
        vectorised = best_of(lambda: numpy_median(data, window, sample), repeat=1) * n / sample
        line(f"median_filter, window {window}", ours, vectorised, "numpy",
             f"  (sliding-window median on {sample} positions, scaled)")

    periods = np.arange(4, 68)
    ours = best_of(lambda: cf._kernels.gcv_errors(data, periods))
    errors = cf._kernels.gcv_errors(data, periods)
    sample = periods[:2]
    start = time.perf_counter()
    for k, period in enumerate(sample):
        assert errors[k] == direct_gcv(data, int(period))  # same summation order: identical
    direct = (time.perf_counter() - start) * len(periods) / len(sample)
    line(f"period scan, {len(periods)} candidates", ours, direct, "loop ",
         f"  (loop on {len(sample)} candidates, scaled)")
    vectorised = best_of(lambda: [numpy_gcv(data, int(p)) for p in periods])
    np.testing.assert_allclose(errors, [numpy_gcv(data, int(p)) for p in periods], rtol=1e-9)
    line(f"period scan, {len(periods)} candidates", ours, vectorised, "numpy", "  (bincount)")

    start = time.perf_counter()
    found = cf.guess_period(data)
    print(f"guess_period end to end: {time.perf_counter() - start:.3f}s, period {found}")


if __name__ == "__main__":
    main()
