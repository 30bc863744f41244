"""Lag windows and flat rows of a 10^6 x 10 series: the transformers on the C++
gather against numpy sliding_window_view baselines.

Each case checks that both give the same arrays, then prints the best of three
times and the ratio baseline / ours (above 1: ours is faster).  Our times include
the transformers' input validation (check_array's finiteness scan).
"""
import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import (
    Flatten,
    TimeTensorTransformer,
)

from _timing import best_of


def windows_baseline(X, features, lookback, pred_win, skip=0):
    """(windows, lookback, features) blocks ending before rows lookback + skip .. n - pred_win."""
    n = X.shape[0]
    count = n - pred_win - lookback - skip + 1
    view = sliding_window_view(X[:, features], lookback, axis=0)[skip:skip + count]
    return np.ascontiguousarray(np.moveaxis(view, -1, 1))


def check(ours, baseline):
    """Both give the same arrays (freed before the timing starts)."""
    for g, e in zip(ours(), baseline()):
        np.testing.assert_array_equal(g, e)


def case(name, ours, baseline):
    check(ours, baseline)
    t_ours, t_base = best_of(ours), best_of(baseline)
    print(f"{name:<44} ours {t_ours:7.3f}s  sliding_window_view {t_base:7.3f}s  "
          f"ratio {t_base / t_ours:5.2f}")


def main(n_rows=1_000_000, n_cols=10, lookback=8):
    X = np.random.default_rng(0).normal(size=(n_rows, n_cols))
    features = list(range(n_cols))
    print(f"series {n_rows} x {n_cols}, float64")

    # 1. windows, one-step targets
    t = TimeTensorTransformer(features, [0], lookback_win=lookback).fit(X)

    def base_windows():
        w = windows_baseline(X, features, lookback, 1)
        return w, X[lookback:, [0]]

    case(f"windows L={lookback}, all columns", lambda: t.transform(X)[:2], base_windows)

    # 2. windows of a column subset, 3-step targets of two columns
    sub = [1, 4, 7]
    t = TimeTensorTransformer(sub, [0, 1], lookback_win=lookback, pred_win=3).fit(X)

    def base_subset():
        w = windows_baseline(X, sub, lookback, 3)
        y = np.ascontiguousarray(np.moveaxis(
            sliding_window_view(X[:, [0, 1]], 3, axis=0)[lookback:], -1, 1))
        return w, y

    case(f"windows L={lookback}, 3 columns, pred_win 3", lambda: t.transform(X)[:2], base_subset)

    # 3. flat rows with one look-ahead column over a 2-step horizon
    f = Flatten(features[1:], [0], [1], lookback, 2).fit(X)

    def base_flat():
        w = windows_baseline(X, features[1:], lookback, 2)
        la = sliding_window_view(X[:, 1], 2, axis=0)[lookback:]
        y = sliding_window_view(X[:, 0], 2, axis=0)[lookback:]
        return np.hstack([w.reshape(len(w), -1), la]), np.ascontiguousarray(y)

    case(f"flat rows L={lookback} + look-ahead, pred_win 2", lambda: f.transform(X), base_flat)

    # 4. per-feature look-backs and lag lists: few values from a long window
    lookback_win = [[1, 2, 24], 3, [1, 12], 2, [24]]
    cols = [0, 2, 4, 6, 8]
    f = Flatten(cols, [0], None, lookback_win).fit(X)
    span = 25

    def base_lags():
        e = np.arange(span, n_rows)
        parts = []
        for c, entry in zip(cols, lookback_win):
            lags = entry if isinstance(entry, list) else list(range(entry, 0, -1))
            parts.append(sliding_window_view(X[:, c], span)[:len(e)][:, [span - g for g in lags]])
        return np.hstack(parts), X[span:, [0]]

    case("flat rows, per-feature lags up to 24", lambda: f.transform(X), base_lags)


if __name__ == "__main__":
    main()
