"""The C++ window index plan against a direct numpy reference."""
import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

from tavori_ts_libs._native import window


def reference_windows(X, lookback, pred_win, skip):
    """Look-back and ahead blocks for positions lookback + skip .. n - pred_win."""
    n = X.shape[0]
    positions = np.arange(lookback + skip, n - pred_win + 1)
    back = sliding_window_view(X, lookback, axis=0)[positions - lookback]
    ahead = sliding_window_view(X, pred_win, axis=0)[positions]
    # sliding_window_view puts the window axis last
    return positions, np.moveaxis(back, -1, 1), np.moveaxis(ahead, -1, 1)


@pytest.mark.parametrize(
    "n, lookback, pred_win, skip",
    [(7, 3, 2, 1), (50, 1, 1, 0), (50, 10, 5, 3), (12, 4, 8, 0), (30, 29, 1, 0)],
)
def test_plan_takes_the_reference_windows(n, lookback, pred_win, skip):
    X = np.arange(n * 3, dtype=float).reshape(n, 3)
    plan = window.window_plan(n, lookback, pred_win, skip)
    positions, back, ahead = reference_windows(X, lookback, pred_win, skip)
    np.testing.assert_array_equal(plan["positions"], positions)
    np.testing.assert_array_equal(X.take(plan["lookback"], axis=0), back)
    np.testing.assert_array_equal(X.take(plan["target"], axis=0), ahead)
    assert plan["lookback"].dtype == np.int64
    assert window.count_windows(n, lookback, pred_win, skip) == len(positions)


@pytest.mark.parametrize("n, lookback, pred_win, skip", [(7, 4, 2, 2), (0, 1, 1, 0)])
def test_too_short_series_gives_no_windows(n, lookback, pred_win, skip):
    plan = window.window_plan(n, lookback, pred_win, skip)
    assert plan["lookback"].shape == (0, lookback)
    assert plan["target"].shape == (0, pred_win)


@pytest.mark.parametrize("lookback, pred_win, skip", [(0, 1, 0), (2, 0, 0), (2, 1, -1)])
def test_bad_shape_raises_value_error(lookback, pred_win, skip):
    with pytest.raises(ValueError):
        window.window_plan(10, lookback, pred_win, skip)
