"""Binding of the moving-range statistics: held to pandas rolling windows, and
refusing bad arguments with errors that name them."""
import numpy as np
import pandas as pd
import pytest

from tavori_ts_libs._native import anomaly


def test_trailing_window_matches_pandas_rolling():
    rng = np.random.default_rng(1)
    x = rng.normal(size=(500, 2))
    x[:3, 0] = np.nan
    count, mean, std = anomaly.range_stats(x, -7, 0)
    frame = pd.DataFrame(x).rolling(7, min_periods=1)
    np.testing.assert_array_equal(count[1:], frame.count().shift(1).to_numpy()[1:])
    np.testing.assert_allclose(mean[1:], frame.mean().shift(1).to_numpy()[1:], rtol=1e-10)
    expected_std = pd.DataFrame(x).rolling(7, min_periods=2).std().shift(1).to_numpy()
    np.testing.assert_allclose(std, expected_std, rtol=1e-8)


@pytest.mark.parametrize("spike", [1e9, -1e13, np.inf])
def test_windows_after_a_spike_match_direct_statistics(spike):
    # (pandas' rolling windows keep running sums too, and lose these windows' spread)
    x = np.random.default_rng(2).normal(size=(200, 1))
    x[[0, 50]] = spike  # the first value, and one inside
    _, mean, std = anomaly.range_stats(x, -7, 0)
    after = np.r_[15:50, 65:200]  # windows that no longer hold a spike
    windows = np.stack([x[i - 7:i, 0] for i in after])
    np.testing.assert_allclose(mean[after, 0], windows.mean(axis=1), rtol=1e-9)
    np.testing.assert_allclose(std[after, 0], windows.std(axis=1, ddof=1), rtol=1e-8)


@pytest.mark.parametrize("args, error, message", [
    ((np.ones(5), -2, 0), ValueError, "2-D"),
    ((np.ones((5, 1)), 0, -2), ValueError, "hi_offset"),
    ((np.ones((5, 1)), 1.5, 0), TypeError, "lo_offset"),
])
def test_bad_arguments_are_refused(args, error, message):
    with pytest.raises(error, match=message):
        anomaly.range_stats(*args)
