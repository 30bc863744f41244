"""The C++ benchmark programs, each benchmark beside a baseline doing the same work.

Runs every Google Benchmark program of the build's ``bench`` folder (JSON
output), then times, in this process, a numpy or statsmodels baseline for
each benchmark on data of the same shape, and prints per benchmark: our time,
the baseline's, ours / baseline (below 1: ours is faster) and the speed-up
baseline / ours.  Baselines:

- window plan: the look-back row matrix by numpy broadcasting;
- gathers and per-series rows: numpy ``sliding_window_view`` cuts, copied
  contiguous (the per-series baseline is ``series_flatteners.baseline``);
- window features: numpy reductions for the summary statistics; for all
  features, the per-window path (one frame per window, the Python feature
  functions), run on a subsample of the windows and scaled to all of them;
- forecasting fits: statsmodels (Holt-Winters: ``ExponentialSmoothing``;
  ARIMA and ARIMAX: the same order grid of ``ARIMA`` fits, run on a sample of
  the orders and scaled to the grid; BATS, which statsmodels lacks:
  ``ExponentialSmoothing`` over its three trend forms; the automatic model:
  the sum of its members' baselines); season detection: the numpy periodogram
  and autocorrelation (only the transforms: ours also fits the noise
  background, refines and tests the peaks, so it may take longer on long
  series); online updates: the model's state recursion in plain Python, per
  observation; a whole history in one call (batch update): the statsmodels
  fits of that model on it (ARIMA: ``ARIMA`` over the default AR orders 0 to
  8); bounds over many future times: statsmodels' ``ETSModel`` prediction
  intervals of an additive ETS (above 10^5 times, run on 10^5 and scaled).

Scaled baselines say so in the output.  Debian's Google Benchmark library was
built in debug mode and says "Library was built as DEBUG" for every program:
that is the library's own build; the benchmarked code is built as Release.
"""
import argparse
import json
import math
import pathlib
import subprocess
import sys
import time
import warnings

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

from _timing import best_of

ROOT = pathlib.Path(__file__).resolve().parent.parent


def run_program(path, min_time):
    """{benchmark name: seconds per iteration} of one Google Benchmark program."""
    out = subprocess.run([str(path), "--benchmark_format=json", f"--benchmark_min_time={min_time}"],
                         check=True, capture_output=True, text=True).stdout
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    return {b["name"]: b["real_time"] * scale[b["time_unit"]]
            for b in json.loads(out)["benchmarks"] if b.get("run_type", "iteration") == "iteration"}


class Baseline:
    """Seconds of a baseline, and a note when it was scaled from a sample."""

    def __init__(self, seconds, name, note=""):
        self.seconds, self.name, self.note = seconds, name, note


# --- window plan -----------------------------------------------------------------

def plan_baselines(names):
    out = {}
    n_rows = 1_000_000
    for name in names:
        lookback = int(name.split("/")[1])
        count = n_rows - lookback
        t = best_of(lambda: np.arange(count)[:, None] + np.arange(lookback))
        out[name] = Baseline(t, "numpy arange broadcast")
    return out


# --- gathers ---------------------------------------------------------------------

def windows_numpy(X, lookback, count):
    return np.ascontiguousarray(np.moveaxis(sliding_window_view(X, lookback, axis=0)[:count], -1, 1))


def gather_baselines(names):
    n_rows, n_cols = 1_000_000, 10
    X = np.arange(n_rows * n_cols, dtype=float).reshape(n_rows, n_cols)
    out = {}
    for name in names:
        if name.startswith("BM_PerFeatureLags"):
            span, count = 25, n_rows - 25
            lags = [(0, [1, 2, 24]), (4, [3, 2, 1]), (8, [1, 12])]

            def per_feature():
                return np.hstack([sliding_window_view(X[:, c], span)[:count][:, [span - g for g in g_list]]
                                  for c, g_list in lags])
            out[name] = Baseline(best_of(per_feature), "numpy sliding_window_view + lag columns")
            continue
        lookback = int(name.split("/")[1])
        cols = [1, 4, 7] if "ColumnSubset" in name else slice(None)
        count = n_rows - lookback
        t = best_of(lambda: windows_numpy(X[:, cols], lookback, count), 2)
        out[name] = Baseline(t, "numpy sliding_window_view, contiguous copy")
    return out


def series_rows_baselines(names):
    from series_flatteners import baseline

    n_rows, n_cols, lookback = 200_000, 8, 24
    X = np.sin(0.01 * np.arange(n_rows * n_cols)).reshape(n_rows, n_cols)
    cols = list(range(n_cols))
    count = n_rows - lookback
    out = {}
    for name in names:
        if name == "BM_GatherSeriesTaps":
            def rows():
                return np.ascontiguousarray(sliding_window_view(X, lookback, axis=0)[:count]).reshape(-1, lookback)
            out[name] = Baseline(best_of(rows), "numpy sliding_window_view rows")
            continue
        difference = "Differenced" in name
        standardize = "Standardized" in name
        t = best_of(lambda: baseline(X, cols, lookback, 1, difference, standardize))
        out[name] = Baseline(t, "numpy rows (series_flatteners baseline)")
    return out


# --- window features -------------------------------------------------------------

def features_baselines(names, sample):
    from tavori_ts_libs.klav.transformers.feature_engineering.timeseries import function_map
    from tavori_ts_libs.klav.transformers.preprocessing import lag_feature_transforms as lft

    n_windows, lookback = 100_000, 16
    windows = np.random.default_rng(0).normal(size=(n_windows, lookback, 2))
    out = {}
    for name in names:
        if name.startswith("BM_SummaryStatistics"):
            def summary():
                return np.concatenate([windows.mean(1), windows.max(1), windows.min(1), np.median(windows, 1),
                                       windows.sum(1), windows.std(1), windows.var(1)], axis=1)
            out[name] = Baseline(best_of(summary), "numpy reductions over the window axis")
            continue
        jobs = int(name.split("/")[1].split("/")[0])
        X = np.random.default_rng(0).normal(size=(sample + lookback, 2)).cumsum(axis=0)
        union = lft.TimeSeriesFeatureUnion([0, 1], [0], lookback_win=lookback, n_jobs=jobs).fit(X)
        lft.mapper = lambda name: function_map.mapper(name)  # a caller's mapper: the per-window path
        try:
            union.transform(X[:lookback + 2 * jobs])  # starts the workers
            t = best_of(lambda: union.transform(X), 1)
        finally:
            lft.mapper = function_map.mapper
        scale = n_windows / sample
        out[name] = Baseline(t * scale, f"per-window frames, {jobs} job(s)",
                             f"{sample} of {n_windows} windows, time x{scale:.0f}")
    return out


# --- forecasting -----------------------------------------------------------------

def synthetic(n):
    """The benchmark programs' series: trend, a season of 12 and AR(1) noise."""
    noise = np.random.default_rng(1).normal(0.0, 0.5, n)
    ar = np.empty(n)
    a = 0.0
    for t in range(n):
        a = 0.6 * a + noise[t]
        ar[t] = a
    t = np.arange(n)
    return 50.0 + 0.02 * t + 4.0 * np.sin(2 * np.pi * t / 12) + ar


# Orders of the ARIMA grid (p <= 3, q <= 2) fitted by the baseline; the grid has 12.
GRID_SAMPLE = [(0, 0), (1, 1), (3, 2)]
GRID_SIZE = 12


def forecasting_baselines(names):
    from statsmodels.tsa.arima.model import ARIMA
    from statsmodels.tsa.holtwinters import ExponentialSmoothing
    from statsmodels.tsa.seasonal import STL
    from statsmodels.tsa.stattools import kpss

    warnings.simplefilter("ignore")
    grid_note = f"{len(GRID_SAMPLE)} of the {GRID_SIZE} orders, time x{GRID_SIZE / len(GRID_SAMPLE):.0f}"

    def timed(fn):
        start = time.perf_counter()
        fn()
        return time.perf_counter() - start

    def holt_winters(y):
        return timed(lambda: ExponentialSmoothing(y, trend="add", seasonal="add", seasonal_periods=12).fit())

    def ets_forms(y):
        return timed(lambda: [ExponentialSmoothing(y, trend=trend, damped_trend=damped, seasonal="add",
                                                   seasonal_periods=12).fit()
                              for trend, damped in (("add", False), ("add", True), (None, False))])

    def arima_grid(y, exog=None):
        def search():
            d = int(kpss(y, nlags="auto")[1] < 0.05)
            for p, q in GRID_SAMPLE:
                ARIMA(y, exog=exog, order=(p, d, q)).fit()
        return timed(search) * GRID_SIZE / len(GRID_SAMPLE)

    def ar_orders(y):
        """The default ARIMA search: AR orders 0 .. 8 without MA terms, d by KPSS."""
        def search():
            d = int(kpss(y, nlags="auto")[1] < 0.05)
            for p in range(MAX_AR_ORDER + 1):
                ARIMA(y, order=(p, d, 0)).fit()
        return timed(search)

    cache = {}
    out = {}
    for name in names:
        kind, _, arg = name.partition("/")
        if kind == "BM_OnlineUpdate":
            continue
        if kind == "BM_BatchUpdate":
            out[name] = batch_baseline(arg, holt_winters, ar_orders, ets_forms)
            continue
        if kind == "BM_BoundsOverTimes":
            out[name] = bounds_baseline(int(arg))
            continue
        if kind == "BM_SeasonalStrength":  # (values, season)
            n, season = (int(v) for v in arg.split("/"))
            y = synthetic(n)
            out[name] = Baseline(timed(lambda: STL(y, period=season).fit()),
                                 "statsmodels STL decomposition of the same season")
            continue
        n = int(arg)
        y = synthetic(n)
        if kind == "BM_HoltWintersFit":
            out[name] = Baseline(holt_winters(y), "statsmodels ExponentialSmoothing")
        elif kind == "BM_ArimaFit":
            out[name] = Baseline(cache.setdefault(("arima", n), arima_grid(y)), "statsmodels ARIMA grid", grid_note)
        elif kind == "BM_BatsFit":
            out[name] = Baseline(cache.setdefault(("ets", n), ets_forms(y)), "statsmodels ExponentialSmoothing x3 trends")
        elif kind == "BM_AutoFit":
            seconds = (holt_winters(y) + cache.setdefault(("arima", n), arima_grid(y))
                       + cache.setdefault(("ets", n), ets_forms(y)))
            out[name] = Baseline(seconds, "sum of the three members' baselines", grid_note)
        elif kind == "BM_ArimaxFit":
            x = np.random.default_rng(3).normal(size=(n, 3))
            target = y + 2.0 * x[:, 0] - x[:, 1]
            out[name] = Baseline(arima_grid(target, x), "statsmodels ARIMA grid with exog", grid_note)
        elif kind == "BM_DetectSeasons":
            out[name] = Baseline(best_of(lambda: numpy_periodogram(y), 5), "numpy periodogram + autocorrelation")
    out.update(online_baselines([name for name in names if name.startswith("BM_OnlineUpdate")]))
    return out


# The default ARIMA search of a batch update: AR orders up to this, no MA terms.
MAX_AR_ORDER = 8


def batch_baseline(arg, holt_winters, ar_orders, ets_forms):
    """A whole history in one call, default settings: the statsmodels fits of that model on it."""
    n, k = (int(v) for v in arg.split("/"))
    y = synthetic(n)
    if k == 0:
        return Baseline(holt_winters(y), "statsmodels ExponentialSmoothing")
    if k == 1:
        return Baseline(ar_orders(y), f"statsmodels ARIMA(p, d, 0), p = 0 .. {MAX_AR_ORDER}")
    if k == 2:
        return Baseline(ets_forms(y), "statsmodels ExponentialSmoothing x3 trends")
    return Baseline(holt_winters(y) + ar_orders(y) + ets_forms(y), "sum of the three members' baselines")


# Bounds at more future times than this are timed on this many and scaled.
BOUNDS_SAMPLE = 100_000


def bounds_baseline(n):
    """Forecasts and 95 % bounds at n future times of an additive ETS fitted on 240 values (statsmodels)."""
    import pandas as pd
    from statsmodels.tsa.exponential_smoothing.ets import ETSModel

    y = pd.Series(synthetic(240))
    res = ETSModel(y, error="add", trend="add", seasonal="add", seasonal_periods=12).fit(disp=False)
    m = min(n, BOUNDS_SAMPLE)
    seconds = best_of(lambda: res.get_prediction(start=240, end=240 + m - 1).summary_frame(alpha=0.05),
                      3 if m < BOUNDS_SAMPLE else 1)
    note = f"{m} of {n} times, time x{n / m:.0f}" if m < n else ""
    return Baseline(seconds * n / m, "statsmodels ETSModel prediction intervals", note)


def numpy_periodogram(y):
    """What a periodogram season search computes: detrended, tapered, padded spectrum; autocorrelation; peaks."""
    n = len(y)
    t = np.arange(n)
    resid = y - np.polyval(np.polyfit(t, y, 1), t)
    nfft = 1 << math.ceil(math.log2(4 * n))
    power = np.abs(np.fft.rfft(resid * np.hanning(n), nfft)) ** 2
    spec = np.abs(np.fft.rfft(resid, 2 * nfft)) ** 2
    acf = np.fft.irfft(spec)[:n // 2] / (resid @ resid)
    peaks = np.flatnonzero((power[1:-1] > power[:-2]) & (power[1:-1] > power[2:])) + 1
    return peaks[np.argsort(power[peaks])[-3:]], acf


def online_baselines(names):
    """Per-observation state recursions in plain Python (kinds 0..3: Holt-Winters, ARIMA, BATS, auto)."""
    y = synthetic(20_000).tolist()

    def holt_winters():
        level, trend, season, m = y[0], 0.0, [0.0] * 12, 12
        for t, v in enumerate(y):
            s = season[t % m]
            error = v - (level + trend + s)
            new_level = level + trend + 0.3 * error
            trend = trend + 0.1 * 0.3 * error
            season[t % m] = s + 0.2 * error
            level = new_level

    def arma():
        phi, theta = [0.5, -0.2, 0.1], [0.3, 0.1]
        lags, errors = [0.0] * 3, [0.0] * 2
        for v in y:
            forecast = sum(p * x for p, x in zip(phi, lags)) + sum(q * e for q, e in zip(theta, errors))
            errors = [v - forecast] + errors[:-1]
            lags = [v] + lags[:-1]

    def bats():
        level, trend, season, m, phi, e1 = y[0], 0.0, [0.0] * 12, 12, 0.98, 0.0
        for t, v in enumerate(y):
            s = season[t % m]
            forecast = level + phi * trend + s + 0.2 * e1
            error = v - forecast
            level = level + phi * trend + 0.3 * error
            trend = phi * trend + 0.05 * error
            season[t % m] = s + 0.2 * error
            e1 = error

    kinds = [holt_winters, arma, bats]
    per_kind = [best_of(fn) / len(y) for fn in kinds]
    out = {}
    for name in names:
        k = int(name.split("/")[1])
        seconds = sum(per_kind) if k == 3 else per_kind[k]
        label = ("Holt-Winters", "ARMA(3,2)", "BATS", "all three members'")[k]
        out[name] = Baseline(seconds, f"plain-Python {label} recursion")
    return out


PROGRAMS = {
    "window_plan_bench": plan_baselines,
    "lag_gather_bench": gather_baselines,
    "series_rows_bench": series_rows_baselines,
    "window_features_bench": features_baselines,
    "forecasting_bench": forecasting_baselines,
}


def fmt(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:7.3g} {unit}"
    return f"{seconds / 1e-9:7.3g} ns"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=str(ROOT / "build"))
    parser.add_argument("--min-time", type=float, default=0.2, help="Google Benchmark's minimum time per benchmark")
    parser.add_argument("--feature-sample", type=int, default=500,
                        help="windows the per-window feature baseline runs on (scaled to 100 000)")
    parser.add_argument("--programs", nargs="+", choices=list(PROGRAMS), default=list(PROGRAMS),
                        help="programs to run (default: all)")
    args = parser.parse_args()
    bench_dir = pathlib.Path(args.build_dir) / "bench"
    print("C++ benchmarks against baselines measured in this run; ours/base below 1 and speed-up above 1: "
          "ours faster.\nGoogle Benchmark's \"Library was built as DEBUG\" is about Debian's build of that "
          "library, not about ours (Release).")
    ratios = []
    for program in args.programs:
        baselines = PROGRAMS[program]
        path = bench_dir / program
        if not path.exists():
            print(f"== {program}: not built", file=sys.stderr)
            continue
        ours = run_program(path, args.min_time)
        kwargs = {"sample": args.feature_sample} if program == "window_features_bench" else {}
        base = baselines(list(ours), **kwargs)
        print(f"\n== {program}")
        print(f"  {'benchmark':34s} {'ours':>10s} {'baseline':>10s} {'ours/base':>9s} {'speed-up':>9s}  baseline")
        for name, seconds in ours.items():
            b = base[name]
            ratios.append(b.seconds / seconds)
            note = f" [scaled: {b.note}]" if b.note else ""
            print(f"  {name:34s} {fmt(seconds):>10s} {fmt(b.seconds):>10s} {seconds / b.seconds:9.3g} "
                  f"{b.seconds / seconds:8.3g}x  {b.name}{note}")
    if ratios:
        print(f"\n{len(ratios)} C++ benchmarks; geometric-mean speed-up over their baselines "
              f"{math.exp(np.mean(np.log(ratios))):.3g}x")


if __name__ == "__main__":
    main()
