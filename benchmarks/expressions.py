"""Filtering and mapping 10^6 observations with an engine expression against
a Python lambda called once per observation.

Each case builds its expression with `tavori_ts_libs.deps.zolt.functions.expressions`
and runs it over a whole series in one engine call (`filter` or `map`); the
baseline walks the same values in a Python loop, calls a lambda per value and
builds the same series from what it keeps.  The script checks that both give
the same series, then prints the best of three times and the ratio
baseline / expression (above 1: the expression is faster).

Usage: benchmarks/expressions.py [number of observations, default 10^6]
"""
import re
import sys

import numpy as np

from tavori_ts_libs._native import series as native
from tavori_ts_libs.deps.zolt.functions import expressions as X

from _timing import best_of_with_result

N_OBS = int(float(sys.argv[1])) if len(sys.argv) > 1 else 1_000_000


def lambda_filter(series, make, predicate):
    ticks, values = [], []
    for t, v in zip(series.ticks.tolist(), list(series.values)):
        if predicate(v):
            ticks.append(t)
            values.append(v)
    return make(np.array(ticks, dtype=np.int64), values if make is not native.DoubleSeries else np.array(values))


def lambda_map(series, function):
    return native.DoubleSeries(series.ticks, np.array([function(v) for v in series.values.tolist()]))


def same(a, b):
    if type(a) is not type(b):
        return False
    if not np.array_equal(a.ticks, b.ticks):
        return False
    va, vb = a.values, b.values
    if isinstance(va, np.ndarray):
        return np.allclose(va, vb, rtol=1e-12, atol=0, equal_nan=True)
    return va == vb


def main():
    rng = np.random.default_rng(0)
    ticks = np.arange(N_OBS, dtype=np.int64)
    doubles = native.DoubleSeries(ticks, rng.random(N_OBS))
    words = ["alpha", "beta", "gamma", "delta", "alps", "bravo"]
    strings = native.StringSeries(ticks, [words[i] for i in rng.integers(0, len(words), N_OBS)])
    records = native.RecordSeries(ticks, [{"v": float(v), "s": words[int(i)]}
                                          for v, i in zip(rng.random(N_OBS), rng.integers(0, 6, N_OBS))])
    pattern = re.compile("al.*s|b.*a")

    cases = [
        ("filter doubles: 0.2 < v < 0.8",
         lambda: X.logical_and(X.gt(X.id(), 0.2), X.lt(X.id(), 0.8)).filter(doubles),
         lambda: lambda_filter(doubles, native.DoubleSeries, lambda v: v > 0.2 and v < 0.8)),
        ("map doubles: sqrt(2 v + 1)",
         lambda: X.sqrt(X.add(X.mul(X.id(), 2), 1)).map(doubles),
         lambda: lambda_map(doubles, lambda v: (2 * v + 1) ** 0.5)),
        ("filter strings: starts_with 'al'",
         lambda: X.starts_with(X.id(), "al").filter(strings),
         lambda: lambda_filter(strings, native.StringSeries, lambda v: v.startswith("al"))),
        ("filter strings: matches 'al.*s|b.*a'",
         lambda: X.matches(X.id(), "al.*s|b.*a").filter(strings),
         lambda: lambda_filter(strings, native.StringSeries, lambda v: pattern.fullmatch(v) is not None)),
        ("filter records: v > 0.5 and s contains 'l'",
         lambda: X.logical_and(X.gt(X.id("v"), 0.5), X.contains(X.id("s"), "l")).filter(records),
         lambda: lambda_filter(records, native.RecordSeries, lambda r: r["v"] > 0.5 and "l" in r["s"])),
    ]
    print(f"{N_OBS} observations; best of 3 (s); ratio = lambda loop / expression")
    for name, ours, baseline in cases:
        t_ours, r_ours = best_of_with_result(ours)
        t_base, r_base = best_of_with_result(baseline)
        if not same(r_ours, r_base):
            raise SystemExit(f"{name}: the expression and the lambda disagree")
        print(f"{name:45s} expression {t_ours:8.4f}  lambda {t_base:8.4f}  ratio {t_base / t_ours:7.1f}")


if __name__ == "__main__":
    main()
