"""Per-series flatteners on a 200 000 x 8 series: the C++ rows against numpy.

The baseline cuts the windows with sliding_window_view and builds the rows,
differences, statistics and targets with whole-array numpy operations (what the
flatteners did before the kernel).  Each case checks that both agree, then
prints the best of three times and the ratio baseline / ours (above 1: ours is
faster).  Our times include the transformers' input validation.
"""
import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import (
    DifferenceFlatten,
    DifferenceNormalizedFlatten,
    LocalizedFlatten,
    LocalizedFlattenX,
    NormalizedFlatten,
)

from _timing import best_of


def baseline(X, cols, lookback, pred_win, difference, standardize):
    n = X.shape[0]
    count = n - lookback - pred_win + 1
    back = sliding_window_view(X[:, cols], lookback, axis=0)[:count]  # (W, S, L)
    ahead = sliding_window_view(X[:, cols], pred_win, axis=0)[lookback:lookback + count]
    rows = back.reshape(-1, lookback)
    targets = ahead.reshape(-1, pred_win)
    if difference:
        last = rows[:, -1:]
        rows, targets = np.diff(rows, axis=1), targets - last
    if standardize:
        mean = rows.mean(axis=1, keepdims=True)
        std = rows.std(axis=1, keepdims=True)
        std[std == 0] = 1.0
        rows, targets = (rows - mean) / std, (targets - mean) / std
    return np.ascontiguousarray(rows), targets


def check(ours, base):
    """Both give the same arrays; compared in blocks of rows to keep the temporaries small."""
    for g, e in zip(ours(), base()):
        for start in range(0, len(g), 1 << 16):
            np.testing.assert_allclose(g[start:start + (1 << 16)], e[start:start + (1 << 16)],
                                       rtol=1e-9, atol=1e-9)


def case(name, ours, base):
    check(ours, base)
    t_ours, t_base = best_of(ours), best_of(base)
    print(f"{name:<40} ours {t_ours:7.3f}s  numpy {t_base:7.3f}s  ratio {t_base / t_ours:5.2f}")


def main(n_rows=200_000, n_cols=8, lookback=24, pred_win=3):
    X = np.cumsum(np.random.default_rng(0).normal(size=(n_rows, n_cols)), axis=0)
    cols = list(range(n_cols))
    print(f"series {n_rows} x {n_cols}, float64, L={lookback}, pred_win={pred_win}")
    for cls, difference, standardize in [
        (LocalizedFlatten, False, False),
        (NormalizedFlatten, False, True),
        (DifferenceFlatten, True, False),
        (DifferenceNormalizedFlatten, True, True),
    ]:
        est = cls(cols, cols, lookback_win=lookback, pred_win=pred_win).fit(X)
        case(cls.__name__, lambda: est.transform(X),
             lambda: baseline(X, cols, lookback, pred_win, difference, standardize))

    # exogenous join: 6 target series and 2 exogenous columns
    est = LocalizedFlattenX(cols, cols[:6], lookback_win=lookback, pred_win=pred_win).fit(X)

    def joined_baseline():
        rows, targets = baseline(X, cols[:6], lookback, pred_win, False, False)
        count = n_rows - lookback - pred_win + 1
        exo = sliding_window_view(X[:, 6:], lookback, axis=0)[:count]
        exo = np.moveaxis(exo, -1, 1).reshape(count, -1)
        return np.concatenate((rows, np.repeat(exo, 6, axis=0)), axis=1), targets

    case("LocalizedFlattenX (6 targets, 2 exogenous)", lambda: est.transform(X), joined_baseline)


if __name__ == "__main__":
    main()
