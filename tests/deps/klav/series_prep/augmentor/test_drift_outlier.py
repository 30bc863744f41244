"""DriftOutlier: seeded ramps on the asked-for rows, nothing elsewhere."""
import numpy as np
import pytest

from tavori_ts_libs.deps.klav.series_prep.augmentor._drift_outlier import DriftOutlier, _drift_outlier

pytestmark = pytest.mark.usefixtures("global_rngs_untouched")


def _sign_for_given_segments(seed):
    return np.random.RandomState(seed).choice([-1, 1])


def _ramp(n, start, end, step):
    offset = np.zeros(n)
    offset[np.arange(start, end)] += step * np.arange(end - start)
    return offset


@pytest.mark.parametrize(
    "n, segments, seed, offsets",
    [
        (20, [(2, 5), (10, 14)], 1, [(2, 5), (10, 14)]),
        (20, [(-5, 0)], 1, [(15, 20)]),
        (20, [(5, 5), (7, 3)], 1, []),
        (20, (), 1, []),
        (20, [(2, 6), (4, 8)], 0, [(2, 6), (4, 8)]),  # overlapping ramps add up
    ],
)
def test_given_segments_get_ramps_of_one_seeded_sign(n, segments, seed, offsets):
    x = np.cumsum(np.random.RandomState(5).standard_normal(n)) / 3.0
    out = DriftOutlier(drift_outlier_ts=segments, random_state=seed).transform(x[:, None])[:, 0]
    s = _sign_for_given_segments(seed)
    expected = x + sum((_ramp(n, a, b, 8 * s) for a, b in offsets), np.zeros(n))
    np.testing.assert_allclose(out, expected, rtol=1e-15, atol=0)
    outside = expected == x
    np.testing.assert_array_equal(out[outside], x[outside])  # bit for bit


@pytest.mark.parametrize("n, seed", [(11, 1), (11, 0), (500, 1), (500, 42)])
def test_random_segment_draws_start_then_sign(n, seed):
    x = np.zeros(n)
    rs = np.random.RandomState(seed)
    start = rs.choice(range(n - 10))
    s = rs.choice([-1, 1])
    out = DriftOutlier(random_state=seed).transform(x[:, None])[:, 0]
    np.testing.assert_array_equal(out, _ramp(n, start, start + 10, 8 * s))
    assert out[-1] == 0.0


def test_defaults_change_column_zero_and_seeded_columns_share_the_ramp():
    X = np.tile(np.linspace(0.0, 1.0, 60)[:, None], (1, 3))
    out = DriftOutlier().transform(X)
    np.testing.assert_array_equal(out[:, 1:], X[:, 1:])
    both = DriftOutlier(feature_columns=[1, 2], target_columns=[2]).transform(X)
    np.testing.assert_array_equal(both[:, 1], out[:, 0])
    np.testing.assert_array_equal(both[:, 2], out[:, 0])
    np.testing.assert_array_equal(both[:, 0], X[:, 0])


def test_unseeded_segments_and_columns_draw_their_own_signs():
    n_segments = 30
    segments = [(3 * k, 3 * k + 2) for k in range(n_segments)]
    X = np.zeros((3 * n_segments, 4))
    out = DriftOutlier(feature_columns=[0, 1, 2, 3], drift_outlier_ts=segments, random_state=None).transform(X)
    signs = np.sign(out[1::3])  # second row of each segment carries s * f
    assert set(np.unique(signs)) == {-1.0, 1.0}
    assert not all(np.array_equal(signs[:, 0], signs[:, c]) for c in range(1, 4))


def test_dtype_and_input_are_kept():
    X = np.arange(60).reshape(20, 3)
    out = DriftOutlier(drift_outlier_ts=[(2, 6)], outlier_factor=3).transform(X)
    assert out.dtype == X.dtype
    np.testing.assert_array_equal(X, np.arange(60).reshape(20, 3))
    X32 = X.astype(np.float32)
    assert DriftOutlier(drift_outlier_ts=[(2, 6)], outlier_factor=0.5).transform(X32).dtype == np.float32


def test_module_function_changes_the_series_in_place():
    x = np.zeros(20)
    assert _drift_outlier(x, [(2, 5)], 0.5, 1) is x
    s = _sign_for_given_segments(1)
    np.testing.assert_array_equal(x[2:5], [0.0, 0.5 * s, 1.0 * s])


@pytest.mark.parametrize(
    "X, segments, factor, error, match",
    [
        (np.zeros((10, 1)), [], 8, ValueError, "more than 10 rows"),
        (np.zeros((20, 1)), [(15, 25)], 8, IndexError, r"\(15, 25\) reaches outside the 20 rows"),
        (np.zeros((20, 1)), [(-21, 3)], 8, IndexError, "reaches outside"),
        (np.zeros((20, 1)), [(0, 2.0)], 8, TypeError, "integer row positions"),
        (np.zeros((20, 1)), [(1, 2, 3)], 8, ValueError, "unpack"),
        (np.zeros((20, 1)), None, 8, TypeError, r"drift_outlier_ts must be a list of \(start, end\) pairs.*got None"),
        (np.zeros((20, 1)), [500], 8, TypeError, r"drift_outlier_ts must be a list of \(start, end\) pairs.*entry 500"),
        (np.zeros((20, 1)), 500, 8, TypeError, r"drift_outlier_ts must be a list .*got 500"),
        (np.zeros(20), [(3, 6)], 8, ValueError, "X must be a 2-D NumPy array"),
        (np.zeros((20, 1)), [(3, 6)], "8", TypeError, "outlier_factor must be a real number; got '8'"),
        (np.zeros((20, 1)), [(3, 6)], None, TypeError, "outlier_factor must be a real number; got None"),
        ([[0.0]] * 20, [(3, 6)], 8, ValueError, "X must be a 2-D NumPy array.*got list"),
        (np.zeros((20, 1), dtype=int), [(3, 6)], 2.0, TypeError, "outlier_factor 2.0 .*cast"),
    ],
)
def test_errors(X, segments, factor, error, match):
    with pytest.raises(error, match=match):
        DriftOutlier(drift_outlier_ts=segments, outlier_factor=factor).transform(X)
