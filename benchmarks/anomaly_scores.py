"""Windowed residual scores of 10^6 rows: ours against pandas rolling windows;
per-point label thresholds: one pass against one threshold per point.

Each score of `tavori_ts_libs.deps.klav.series_prep.utils.anomaly` is computed
for 10^6 residuals (one column, a few leading NaN rows) with windows of 10 and
100 rows, and the same statistic is computed with pandas' rolling and
expanding windows (shifted so that a row's reference holds only earlier
rows).  The script checks that both give the same numbers, then prints the
best of three times and the ratio baseline / ours (above 1: ours is faster).

The per-point thresholds of the "std", "qfunction" and "max" label methods
(each point's threshold from all residuals before it) are computed for 2*10^4
points after 10^4 training residuals, in one pass and, as the baseline, by the
family's threshold function on each prefix.
"""
import numpy as np
import pandas as pd
from scipy.special import log_ndtr

from tavori_ts_libs.deps.klav.pipeline.anomaly_pipeline import AnomalyPipeline
from tavori_ts_libs.deps.klav.series_prep.utils.anomaly import (
    adaptive_window_score,
    chi_square_score,
    contextual_score,
    q_score,
    window_score,
)

from _timing import best_of_with_result

N_ROWS = 1_000_000


def _trailing(errors, window):
    s = pd.Series(errors)
    rolling = s.rolling(window, min_periods=2)
    return rolling.mean().shift(1).to_numpy(), rolling.std().shift(1).to_numpy()


def _z(errors, window):
    mean, std = _trailing(errors, window)
    return (errors - mean) / std


def pandas_chi_square(errors, window, setting):
    z = _z(errors, window)
    return z * z, np.full(errors.shape, float(setting))


def pandas_q(errors, window, setting):
    z = _z(errors, window)
    return -log_ndtr(-z) / np.log(10.0), np.full(errors.shape, -np.log10(setting))


def pandas_window(errors, window, setting):
    mean, std = _trailing(errors, window)
    return errors.copy(), mean + setting * std


def pandas_adaptive(errors, window, setting):
    s = pd.Series(errors)
    score = s.rolling(window, min_periods=1).mean().to_numpy()
    expanding = s.expanding(min_periods=2)
    mean = expanding.mean().shift(window).to_numpy()
    std = expanding.std().shift(window).to_numpy()
    return score, mean + setting * std / np.sqrt(window)


def pandas_contextual(errors, window, setting):
    z = _z(errors, window)
    flagged = pd.Series(z > setting)
    run = (flagged != flagged.shift(fill_value=False)).cumsum()
    groups = pd.Series(z)[flagged.to_numpy()].groupby(run[flagged.to_numpy()])
    table = groups.agg(first=lambda g: g.index[0], last=lambda g: g.index[-1], peak="max")
    return list(table.itertuples(index=False, name=None))


CASES = [
    ("Chi-Square", chi_square_score, pandas_chi_square, 10),
    ("Q-Score", q_score, pandas_q, 1e-5),
    ("Sliding-Window", window_score, pandas_window, 4),
    ("Adaptive-Sliding-Window", adaptive_window_score, pandas_adaptive, 4),
    ("Contextual-Anomaly", contextual_score, pandas_contextual, 4),
]


def _same(ours, theirs):
    if isinstance(ours, list):
        assert [r[:2] for r in ours] == [tuple(map(int, r[:2])) for r in theirs]
        np.testing.assert_allclose([r[2] for r in ours], [r[2] for r in theirs], rtol=1e-6)
        return
    for a, b in zip(ours, theirs):
        np.testing.assert_allclose(np.ravel(a), np.ravel(b), rtol=1e-6, atol=1e-9)


def main():
    rng = np.random.default_rng(0)
    errors = np.abs(rng.standard_normal(N_ROWS)) + 0.1 * np.sin(np.arange(N_ROWS) / 50.0)
    errors[rng.choice(N_ROWS, 200, replace=False)] += 8.0
    errors[:10] = np.nan
    column = errors.reshape(-1, 1)
    print(f"{'score':>24} {'window':>6} {'pandas s':>9} {'ours s':>8} {'ratio':>6}")
    for name, ours_fn, pandas_fn, setting in CASES:
        for window in (10, 100):
            base_t, base = best_of_with_result(lambda: pandas_fn(errors, window, setting))
            ours_t, ours = best_of_with_result(lambda: ours_fn(column, window, setting))
            _same(ours, base)
            print(f"{name:>24} {window:>6} {base_t:>9.3f} {ours_t:>8.3f} {base_t / ours_t:>6.2f}")

    print()
    reference = np.abs(rng.standard_normal(30_000))
    reference[:10] = np.nan
    stops = np.arange(10_000, 30_000)
    print(f"{'per-point thresholds':>24} {'points':>6} {'loop s':>9} {'ours s':>8} {'ratio':>6}")
    for family, function, setting in [("std", "_std_threshold", 4),
                                      ("qfunction", "_qfunction_threshold", 0.001),
                                      ("max", "_max_threshold", 10)]:
        threshold = getattr(AnomalyPipeline, function)

        def loop():
            return [threshold(reference[:stop][~np.isnan(reference[:stop])], setting)
                    for stop in stops]

        base_t, base = best_of_with_result(loop, repeat=1)
        ours_t, ours = best_of_with_result(
            lambda: AnomalyPipeline._prefix_thresholds(family, reference, stops, setting))
        np.testing.assert_allclose(ours, base, rtol=1e-9)
        print(f"{family:>24} {stops.size:>6} {base_t:>9.3f} {ours_t:>8.4f} {base_t / ours_t:>6.0f}")


if __name__ == "__main__":
    main()
