"""SpreadOutlier: magnified steps inside the segments, nothing outside, dtype kept."""
import random

import numpy as np
import pytest

from tavori_ts_libs.deps.klav.series_prep.augmentor._spread_outlier import SpreadOutlier, _spread_outlier

pytestmark = pytest.mark.usefixtures("global_rngs_untouched")

RAMP = np.arange(20.0)


def _reference(x, segments, factor):
    """Each segment row becomes its predecessor plus factor times its step,
    both taken before the segment is applied; segments in order."""
    x = x.astype(np.float64)
    for start, end in segments:
        before = x.copy()
        for row in range(start, end):
            step = before[row] - before[row - 1] if row > 0 else 0.0
            x[row] = (before[row - 1] if row > 0 else before[0]) + factor * step
    return x


@pytest.mark.parametrize(
    "segments, factor, changed",
    [
        ([(5, 8)], 8, {5: 12, 6: 13, 7: 14}),
        ([(0, 3)], 8, {1: 8, 2: 9}),
        ([(5, 8), (8, 10)], 8, {5: 12, 6: 13, 7: 14, 8: -34, 9: 16}),
        ([], 8, {r: r + 7 for r in range(2, 12)}),  # random start 2 after seeding with 1
        ((), 8, {}),  # an empty tuple is no request for a random segment
        ([(5, 5), (7, 3)], 8, {}),
        ([(4, 9)], 1, {}),
    ],
)
def test_worked_examples(segments, factor, changed):
    out = SpreadOutlier(timestamps=segments, outlier_factor=factor).transform(RAMP[:, None])[:, 0]
    expected = RAMP.copy()
    for row, value in changed.items():
        expected[row] = value
    np.testing.assert_array_equal(out, expected)


def test_random_start_is_drawn_as_by_a_seeded_random_module():
    x = np.cumsum(np.random.RandomState(3).standard_normal(200))
    start = random.Random(11).choice(range(190))
    out = SpreadOutlier(timestamps=[], random_state=11).transform(x[:, None])[:, 0]
    np.testing.assert_array_equal(out, _reference(x, [(start, start + 10)], 8))


def test_float64_precision_is_kept_inside_and_outside_the_segments():
    x = np.cumsum(np.random.RandomState(0).standard_normal(300)) / 3.0
    X = np.column_stack([x, -x])
    segments = [(0, 4), (40, 60), (250, 262)]
    out = SpreadOutlier(feature_columns=[0, 1], timestamps=segments, outlier_factor=5.5).transform(X)
    assert out.dtype == np.float64
    inside = np.zeros(300, bool)
    for start, end in segments:
        inside[start:end] = True
    np.testing.assert_array_equal(out[~inside], X[~inside])  # bit for bit
    for col in (0, 1):
        np.testing.assert_allclose(out[:, col], _reference(X[:, col], segments, 5.5), rtol=1e-14, atol=1e-14)


@pytest.mark.parametrize("dtype", [np.float32, np.int64])
def test_other_dtypes_are_kept(dtype):
    X = (np.arange(40).reshape(20, 2) * 3).astype(dtype)
    out = SpreadOutlier(timestamps=[(5, 8)], outlier_factor=2).transform(X)
    assert out.dtype == dtype
    np.testing.assert_array_equal(out[:, 0], _reference(X[:, 0], [(5, 8)], 2).astype(dtype))


def test_columns_share_the_seeded_segment_and_are_changed_once():
    x = np.cumsum(np.random.RandomState(2).standard_normal(100))
    X = np.column_stack([x, x, x])
    out = SpreadOutlier(feature_columns=[0, 2], target_columns=[0]).transform(X)
    alone = _spread_outlier(x.copy(), [], 8, 1)
    np.testing.assert_array_equal(out[:, 0], alone)
    np.testing.assert_array_equal(out[:, 2], alone)
    np.testing.assert_array_equal(out[:, 1], x)


def test_unseeded_columns_get_their_own_segments():
    x = np.cumsum(np.random.RandomState(2).standard_normal(1000))
    X = np.tile(x[:, None], (1, 6))
    out = SpreadOutlier(feature_columns=list(range(6)), random_state=None).transform(X)
    starts = {int(np.flatnonzero(out[:, c] != x)[0]) for c in range(6)}
    assert len(starts) > 1


def test_input_unchanged_and_module_function_works_in_place():
    X = RAMP[:, None].copy()
    SpreadOutlier(timestamps=[(5, 8)]).transform(X)
    np.testing.assert_array_equal(X[:, 0], RAMP)
    x = RAMP.copy()
    assert _spread_outlier(x, [(5, 8)], 8, 1) is x
    assert x[5] == 12


@pytest.mark.parametrize(
    "X, segments, factor, error, match",
    [
        (np.zeros((10, 1)), [], 8, IndexError, "more than 10 rows"),
        (np.zeros((20, 1)), [(15, 25)], 8, IndexError, r"\(15, 25\) reaches outside the 20 rows"),
        (np.zeros((20, 1)), [(1.5, 4)], 8, TypeError, "integer row positions"),
        (np.zeros((20, 1)), [(1, 2, 3)], 8, ValueError, "unpack"),
        (np.zeros((20, 1)), None, 8, TypeError, r"timestamps must be a list of \(start, end\) pairs.*got None"),
        (np.zeros((20, 1)), [500], 8, TypeError, r"timestamps must be a list of \(start, end\) pairs.*entry 500"),
        (np.zeros((20, 1)), 500, 8, TypeError, r"timestamps must be a list .*got 500"),
        (np.zeros(20), [(3, 6)], 8, ValueError, "X must be a 2-D NumPy array"),
        (np.zeros((20, 1)), [(3, 6)], "8", TypeError, "outlier_factor must be a real number; got '8'"),
        (np.zeros((20, 1)), [(3, 6)], None, TypeError, "outlier_factor must be a real number; got None"),
        ([[0.0]] * 20, [(3, 6)], 8, ValueError, "X must be a 2-D NumPy array.*got list"),
        (np.zeros((20, 1), dtype=int), [(3, 6)], 0.5, TypeError, "outlier_factor 0.5 .*cast"),
    ],
)
def test_errors(X, segments, factor, error, match):
    with pytest.raises(error, match=match):
        SpreadOutlier(timestamps=segments, outlier_factor=factor).transform(X)
