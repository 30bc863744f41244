"""Sizes and integer arguments at the window binding boundary.

Counts that overflow 64-bit arithmetic, or that ask for more windows than the
data hold, are refused before anything is allocated; a float or a text where an
integer is needed is a TypeError naming the argument.
"""
import numpy as np
import pytest

from tavori_ts_libs._native import features, window

BIG = 2**62
X = np.zeros((10, 2))

REFUSED = [
    ("count_windows lookback + skip", lambda: window.count_windows(10, BIG, 1, BIG), OverflowError),
    ("window_plan rows", lambda: window.window_plan(BIG, 4), OverflowError),
    ("window_plan look-back block", lambda: window.window_plan(2**40, 2**30), OverflowError),
    ("window_positions", lambda: window.window_positions(10, 2**63 - 1, 1, 1), OverflowError),
    ("series_rows count", lambda: window.series_rows(X, 3, BIG, 3, 1, [0, 1], [0, 1]), ValueError),
    ("series_rows targets", lambda: window.series_rows(X, 3, 4, 3, BIG, [0, 1], [0, 1]),
     OverflowError),
    ("gather count", lambda: window.gather(X, 3, BIG, [-1], [0]), ValueError),
    ("feature_taps one entry", lambda: window.feature_taps([BIG], [0]), OverflowError),
    ("feature_taps entries summed", lambda: window.feature_taps([BIG, BIG], [0, 1]),
     OverflowError),
    ("feature_taps beyond 64 bits", lambda: window.feature_taps([2**64], [0]), OverflowError),
    ("block_taps", lambda: window.block_taps(0, BIG, [0, 1, 2, 3]), OverflowError),
    ("series_taps offset", lambda: window.series_taps(2**63 - 1, 2, [0]), OverflowError),
    ("count_windows n_rows beyond 64 bits", lambda: window.count_windows(2**64, 3),
     OverflowError),
]


@pytest.mark.parametrize("call, error", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_sizes_that_overflow_are_refused(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize("call, name", [
    (lambda: window.count_windows(10, 3.0), "lookback"),
    (lambda: window.window_plan(10.0, 3), "n_rows"),
    (lambda: window.window_positions(10, 3, 1.5), "pred_win"),
    (lambda: window.block_taps(-3, "3", [0]), "steps"),
    (lambda: window.gather(X, 3.0, 2, [-1], [0]), "first"),
    (lambda: window.series_rows(X, 3, 2, 3.0, 1, [0], [0]), "lookback"),
    (lambda: features.window_features(np.zeros((2, 4, 1)), ["mean_change"], None, 2.0),
     "n_threads"),
])
def test_non_integer_arguments_name_the_argument(call, name):
    with pytest.raises(TypeError, match=f"^{name} must be an integer, not "):
        call()


def test_integer_like_arguments_still_work():
    assert window.count_windows(np.int32(10), np.int64(3), True, 0) == 7
    first, count = window.window_positions(10, 3)
    assert (first, count) == (3, 7)
