"""The C++ per-series rows and series taps against direct numpy references."""
import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

from tavori_ts_libs._native import window


def reference(X, first, count, lookback, pred_win, features, targets, difference, standardize):
    """Rows, targets and (last, mean, scale) with numpy's own mean and std."""
    X = np.asarray(X, dtype=float)
    ends = np.arange(first, first + count)
    back = sliding_window_view(X[:, features], lookback, axis=0)[ends - lookback]  # (W, S, L)
    ahead = sliding_window_view(X[:, targets], pred_win, axis=0)[ends]  # (W, S, p)
    rows = back.reshape(-1, lookback)
    tgt = ahead.reshape(-1, pred_win)
    last = rows[:, -1:]
    if difference:
        rows, tgt = np.diff(rows, axis=1), tgt - last
    mean = rows.mean(axis=1, keepdims=True)
    scale = rows.std(axis=1, keepdims=True)
    scale[scale == 0] = 1.0
    if standardize:
        rows, tgt = (rows - mean) / scale, (tgt - mean) / scale
    return rows, tgt, last, mean, scale


@pytest.mark.parametrize("difference", [False, True])
@pytest.mark.parametrize("standardize", [False, True])
@pytest.mark.parametrize(
    "make_input",
    [lambda A: A, lambda A: np.asfortranarray(A), lambda A: A[::-1], lambda A: A.astype(">f8"),
     lambda A: (A * 100).astype(np.int32), lambda A: A.astype(np.float32)],
    ids=["c", "fortran", "reversed", "big-endian", "int32", "float32"],
)
def test_rows_match_numpy(difference, standardize, make_input):
    X = make_input(np.random.default_rng(5).normal(size=(40, 4)))
    first, count = window.window_positions(40, 6, 3, 2)
    features, targets = [3, 0, 2], [1, 0, -1]
    got = window.series_rows(X, first, count, 6, 3, features, targets, difference, standardize)
    want = reference(X, first, count, 6, 3, features, targets, difference, standardize)
    for name, expected in zip(["rows", "targets", "last", "mean", "scale"], want):
        if name in ("mean", "scale") and not standardize:
            assert got[name] is None
            continue
        assert got[name].dtype == np.float64 and got[name].flags.c_contiguous
        np.testing.assert_allclose(got[name], expected, rtol=1e-12, atol=1e-12, err_msg=name)


def test_series_taps_gather_one_row_per_series():
    X = np.arange(60).reshape(20, 3)
    first, count = window.window_positions(20, 4, 2, 0)
    offsets, cols = window.series_taps(-4, 4, [2, 0])
    rows = window.gather(X, first, count, offsets, cols).reshape(-1, 4)
    np.testing.assert_array_equal(rows[:2], [X[0:4, 2], X[0:4, 0]])
    np.testing.assert_array_equal(rows[-1], X[count - 1:count + 3, 0])


def test_empty_selections_and_errors():
    X = np.ones((10, 2))
    out = window.series_rows(X, 3, 0, 3, 1, [0], [0])
    assert out["rows"].shape == (0, 3) and out["targets"].shape == (0, 1)
    assert window.series_rows(X, 3, 5, 3, 1, [], [])["rows"].shape == (0, 3)
    with pytest.raises(ValueError, match="target columns"):
        window.series_rows(X, 3, 5, 3, 1, [0, 1], [0])
    with pytest.raises(IndexError):
        window.series_rows(X, 3, 5, 3, 1, [2], [2])
    with pytest.raises(IndexError):
        window.series_rows(X, 3, 8, 3, 1, [0], [0])  # reads past the last row
    with pytest.raises(ValueError):
        window.series_rows(X, 3, 5, 0, 1, [0], [0])
    with pytest.raises(ValueError):
        window.series_rows(X, 3, 5, 3, 0, [0], [0])
    with pytest.raises(TypeError):
        window.series_rows(X, 3, 5, 3, 1, [0.5], [0])
