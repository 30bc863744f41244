"""The C++ window feature kernel against the Python feature functions and pandas."""
import numpy as np
import pandas as pd
import pytest

from tavori_ts_libs._native import features
from tavori_ts_libs.klav.transformers.feature_engineering.timeseries.function_map import (
    AGGREGATIONS,
    FEATURE_FUNCTIONS,
    mapper,
)


def reference_rows(windows, func_list, pd_func_list):
    """Feature rows built one window column at a time with mapper and pandas."""
    rows = []
    for window in windows:
        frame = pd.DataFrame(window)
        row = []
        for col in frame.columns:
            for name in func_list:
                row.extend(np.atleast_1d(mapper(name)(frame[col])).tolist())
            row.extend(frame[col].agg(pd_func_list).tolist())
        rows.append(row)
    return np.array(rows, dtype=float)


def test_kernel_knows_every_python_name():
    assert sorted(features.function_names()) == sorted(FEATURE_FUNCTIONS)
    assert sorted(features.aggregation_names()) == sorted(AGGREGATIONS)


@pytest.mark.parametrize("lookback", [4, 9, 16, 37])
def test_kernel_matches_python_features(lookback):
    rng = np.random.default_rng(lookback)
    windows = rng.normal(1.0, 3.0, size=(12, lookback, 2))
    windows[3, :, 1] = 2.5                       # flat column
    windows[4, :, 0] = np.round(windows[4, :, 0])  # ties
    windows[5, 0, 0] = 0.0                       # rate of change without reference
    funcs, aggs = list(FEATURE_FUNCTIONS), list(AGGREGATIONS)
    got = features.window_features(windows, funcs, aggs, n_threads=2)
    want = reference_rows(windows, funcs, aggs)
    assert got.shape == want.shape
    np.testing.assert_allclose(got, want, rtol=1e-11, atol=1e-12)


def test_none_lists_and_integer_windows():
    windows = np.arange(2 * 5 * 3).reshape(2, 5, 3)
    got = features.window_features(windows, None, ["sum"])
    np.testing.assert_array_equal(got, windows.sum(axis=1).astype(float))
    assert features.window_features(windows, [], None).shape == (2, 0)


@pytest.mark.parametrize("func_list, pd_func_list", [
    (["mean"], None),          # an aggregation name is not a map name
    (None, ["trend_slop"]),
    (["no_such_feature"], None),
])
def test_kernel_rejects_names_it_does_not_know(func_list, pd_func_list):
    with pytest.raises(ValueError, match="no built-in window"):
        features.window_features(np.zeros((1, 4, 1)), func_list, pd_func_list)


def test_kernel_rejects_bad_shapes():
    with pytest.raises(ValueError, match="3-D"):
        features.window_features(np.zeros((4, 1)), ["identity"], None)
    with pytest.raises(ValueError, match="at least one row"):
        features.window_features(np.zeros((2, 0, 1)), ["identity"], None)
