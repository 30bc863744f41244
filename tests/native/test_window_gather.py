"""The C++ window gather and its taps against direct numpy references."""
import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

from tavori_ts_libs._native import window


def reference_windows(X, lookback, pred_win, skip, columns):
    """Look-back blocks (windows, lookback, columns), positions lookback + skip .. n - pred_win."""
    positions = np.arange(lookback + skip, X.shape[0] - pred_win + 1)
    view = sliding_window_view(X[:, columns], lookback, axis=0)[positions - lookback]
    return np.moveaxis(view, -1, 1)


@pytest.mark.parametrize(
    "dtype", [np.float64, np.float32, np.int64, np.int32, np.int16, np.uint8, np.bool_,
              np.complex128, "datetime64[s]", "<U3"]
)
@pytest.mark.parametrize("columns", [[0, 1, 2, 3], [3, 0, 3], [-1, 1], []])
def test_windows_equal_sliding_window_view_for_every_dtype(dtype, columns):
    X = (np.arange(40 * 4).reshape(40, 4) % 97).astype(dtype)
    lookback, pred_win, skip = 5, 2, 3
    first, count = window.window_positions(40, lookback, pred_win, skip)
    offsets, cols = window.block_taps(-lookback, lookback, columns)
    got = window.gather(X, first, count, offsets, cols)
    assert got.dtype == X.dtype and got.flags.c_contiguous
    np.testing.assert_array_equal(
        got.reshape(count, lookback, len(columns)),
        reference_windows(X, lookback, pred_win, skip, columns),
    )


@pytest.mark.parametrize(
    "make_view",
    [lambda A: np.asfortranarray(A), lambda A: A[::2, 1::2], lambda A: A[::-1],
     lambda A: A.astype(">f8")],
    ids=["fortran", "strided", "reversed", "big-endian"],
)
def test_non_contiguous_and_swapped_inputs(make_view):
    X = make_view(np.random.default_rng(1).normal(size=(30, 6)))
    first, count = window.window_positions(X.shape[0], 3, 1, 0)
    taps = window.block_taps(-3, 3, [0, 2])
    got = window.gather(X, first, count, *taps)
    assert got.dtype == X.dtype
    np.testing.assert_array_equal(got.reshape(count, 3, 2), reference_windows(X, 3, 1, 0, [0, 2]))


def test_feature_taps_take_each_features_own_rows():
    X = np.arange(60.0).reshape(12, 5)
    # feature column 4 takes its last 2 rows; column 1 the lags 1 and 3
    offsets, cols = window.feature_taps([2, [1, 3]], [4, 1])
    np.testing.assert_array_equal(offsets, [-2, -1, -1, -3])
    np.testing.assert_array_equal(cols, [4, 4, 1, 1])
    first, count = window.window_positions(12, 4, 1, 0)
    got = window.gather(X, first, count, offsets, cols)
    e = np.arange(first, first + count)
    expected = np.column_stack([X[e - 2, 4], X[e - 1, 4], X[e - 1, 1], X[e - 3, 1]])
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize(
    "lookback, error",
    [([0], ValueError), ([-2], ValueError), ([[1, 0]], ValueError), ([1, 1], IndexError),
     ([1.5], TypeError), (["a"], TypeError)],
)
def test_feature_taps_refuse_bad_entries(lookback, error):
    with pytest.raises(error):
        window.feature_taps(lookback, [0])


def test_gather_refuses_reads_outside_the_data_and_object_arrays():
    X = np.zeros((6, 3))
    with pytest.raises(IndexError):
        window.gather(X, 1, 1, [-2], [0])  # row -1
    with pytest.raises(IndexError):
        window.gather(X, 2, 5, [0], [0])  # row 6
    with pytest.raises(IndexError):
        window.gather(X, 0, 1, [0], [3])
    with pytest.raises(TypeError):
        window.gather(X.astype(object), 0, 1, [0], [0])
    with pytest.raises(ValueError):
        window.gather(X[:, 0], 0, 1, [0], [0])
    with pytest.raises(ValueError):
        window.window_positions(6, 2, -1, 0)
    with pytest.raises(TypeError):  # float columns are not truncated
        window.gather(X, 0, 1, [0], [1.5])


def test_positions_allow_zero_horizon():
    # windows end at the last row when pred_win is 0
    assert window.window_positions(10, 3, 0, 1) == (4, 7)
    assert window.window_positions(10, 3, 1, 0) == (3, 7)
