"""Argument checks and results of the series kernels behind the data-library blocks."""
import numpy as np
import pytest

from tavori_ts_libs._native import series_blocks


def test_z_score_against_numpy():
    v = np.random.default_rng(0).normal(size=50)
    np.testing.assert_allclose(series_blocks.z_score(v, 0.3, 2.0), (v - 0.3) / 2.0)


def test_segments_cover_the_series_and_fit_within_the_error():
    ticks = np.arange(0, 300, 3)
    values = np.where(ticks < 150, 0.1 * ticks, 15 - 0.2 * (ticks - 150)) + 0.01 * np.sin(ticks)
    begins, ends, slopes, intercepts, errors = series_blocks.regression_segments(ticks, values, 0.05, 2)
    assert begins[0] == 0 and ends[-1] == len(ticks) and (begins[1:] == ends[:-1]).all()
    assert (errors <= 0.05).all() and len(begins) == 2
    np.testing.assert_allclose(slopes, [0.1, -0.2], atol=1e-3)


@pytest.mark.parametrize("call, error, message", [
    (lambda: series_blocks.z_score(np.ones((2, 2)), 0, 1), ValueError, "values must be a 1-D"),
    (lambda: series_blocks.z_score(np.ones(2), 0, -1), ValueError, "sd must be"),
    (lambda: series_blocks.regression_segments([0, 1], [0.0], 1.0, 1), ValueError, "2 ticks but 1"),
    (lambda: series_blocks.regression_segments([0, 1], [0.0, 1], 1.0, 0), ValueError, "skip must"),
    (lambda: series_blocks.regression_segments([0, 1], [0.0, 1], 1.0, 1.5), TypeError, "skip must"),
    (lambda: series_blocks.regression_segments([0, 1], [0.0, np.nan], 1.0, 1), ValueError, "NaN"),
])
def test_bad_arguments_name_themselves(call, error, message):
    with pytest.raises(error, match=message):
        call()
