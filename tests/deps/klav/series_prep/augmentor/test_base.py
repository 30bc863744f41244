"""The augmentor base: settings survive its constructor; parameter protocol; bad X."""
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest
from pandas.errors import InvalidIndexError
from sklearn.base import clone

from tavori_ts_libs.deps.klav.series_prep.augmentor._base import BaseAugmentor
from tavori_ts_libs.deps.klav.series_prep.augmentor._drift_outlier import DriftOutlier
from tavori_ts_libs.deps.klav.series_prep.augmentor._noise import Noise
from tavori_ts_libs.deps.klav.series_prep.augmentor._spread_outlier import SpreadOutlier


class _Shift(BaseAugmentor):
    def __init__(self, amount=1.0):
        self.amount = amount
        super().__init__()

    def transform(self, X):
        return X + self.amount


def test_constructor_keeps_attributes_set_before_it():
    aug = _Shift(amount=2.5)
    assert aug.amount == 2.5
    X = np.zeros((3, 2))
    assert aug.fit(X) is aug
    np.testing.assert_array_equal(aug.fit_transform(X), X + 2.5)


def test_transform_is_left_to_subclasses():
    with pytest.raises(NotImplementedError, match="BaseAugmentor"):
        BaseAugmentor().transform(np.zeros((2, 2)))


@pytest.mark.parametrize(
    "aug, params",
    [
        (Noise(feature_columns=[1], scale=(0.1, 0.2), repeats=2, seed=None),
         {"feature_columns": [1], "scale": (0.1, 0.2), "repeats": 2, "seed": None}),
        (SpreadOutlier(target_columns=[2], timestamps=[(3, 5)], outlier_factor=3),
         {"target_columns": [2], "timestamps": [(3, 5)], "outlier_factor": 3}),
        (DriftOutlier(drift_outlier_ts=[(0, 4)], random_state=None),
         {"drift_outlier_ts": [(0, 4)], "random_state": None}),
    ],
)
def test_augmentors_store_their_settings_and_clone(aug, params):
    got = aug.get_params()
    for name, value in params.items():
        assert got[name] == value
    twin = clone(aug)
    assert type(twin) is type(aug) and twin.get_params() == got


@pytest.mark.parametrize("cls", [Noise, SpreadOutlier, DriftOutlier])
def test_list_defaults_are_shared_and_not_mutated(cls):
    a, b = cls(), cls()
    assert a.feature_columns is b.feature_columns and a.feature_columns == [0]
    X = np.arange(60.0).reshape(20, 3)
    a.transform(X)
    assert a.feature_columns == [0] and a.target_columns == [0]


@pytest.mark.parametrize("cls", [Noise, SpreadOutlier, DriftOutlier])
def test_no_columns_is_a_clear_error(cls):
    with pytest.raises(ValueError, match="feature_columns and target_columns"):
        cls(feature_columns=[], target_columns=[]).transform(np.zeros((20, 2)))


@pytest.mark.parametrize("cls", [SpreadOutlier, DriftOutlier])
@pytest.mark.parametrize("columns", [[2], [-3], [0.0], [True]])
def test_column_outside_x_is_a_clear_error(cls, columns):
    with pytest.raises(IndexError, match=r"column position .* is not an integer from -2 to 1"):
        cls(feature_columns=columns, target_columns=[0]).transform(np.zeros((20, 2)))


@pytest.mark.parametrize("columns", [[7], [-4], [0, 3]])
def test_noise_names_a_column_outside_x(columns):
    with pytest.raises(IndexError, match=r"^feature_columns and target_columns: column position -?\d is not an "
                                         r"integer from -3 to 2 \(X has 3 columns\)"):
        Noise(feature_columns=columns).transform(np.zeros((20, 3)))


@pytest.mark.parametrize("flag", [True, np.True_, False])
def test_noise_refuses_a_bool_column_position(flag):
    # next to an integer a bool became a column number; the other augmentors refuse it too
    X = np.zeros((20, 3))
    with pytest.raises(IndexError, match=r"column position .* is not an integer from -3 to 2"):
        Noise(feature_columns=[flag], target_columns=[0], seed=1).transform(X)


# X, error: an X that is no 2-D array gets the error that copying and indexing
# it by (rows, columns) raises, with a message saying what X must be
NOT_A_MATRIX = [
    pytest.param(np.zeros(20), IndexError, id="1-d-array"),
    pytest.param(pd.DataFrame(np.zeros((20, 2))), InvalidIndexError, id="data-frame"),
    pytest.param("abc", AttributeError, id="text"),
    pytest.param([[0.0, 1.0]] * 20, TypeError, id="list"),
]


@pytest.mark.parametrize("augmentor", [
    SpreadOutlier(timestamps=[(3, 6)]), DriftOutlier(drift_outlier_ts=[(3, 6)]), Noise()])
@pytest.mark.parametrize("X, error", NOT_A_MATRIX + [pytest.param(None, AttributeError, id="None")])
def test_x_that_is_no_matrix_keeps_the_indexing_error_type(augmentor, X, error):
    with pytest.raises(error, match="X must be a 2-D NumPy array") as raised:
        augmentor.transform(X)
    assert isinstance(raised.value, ValueError)


# Beyond two dimensions, each column of each further axis is a series of its
# own: seeded, every series gets the draws a matrix column gets.
@pytest.mark.parametrize("augmentor", [
    Noise(feature_columns=[0, 2]), Noise(loc=(0.5, 1.0), kind="relative", prob=0.5),
    SpreadOutlier(feature_columns=[0, 2]), SpreadOutlier(timestamps=[(5, 8), (8, 10)]),
    DriftOutlier(feature_columns=[1, 2]), DriftOutlier(drift_outlier_ts=[(2, 6), (4, 8)])])
@pytest.mark.parametrize("dtype", [float, int])
def test_further_axes_hold_series_of_their_own(augmentor, dtype):
    X = (np.random.RandomState(0).uniform(-50, 50, size=(30, 3, 2, 2))).astype(dtype)
    before = X.copy()
    out = augmentor.transform(X)
    assert out.shape == X.shape and out.dtype == X.dtype
    np.testing.assert_array_equal(X, before)
    for i in range(2):
        for j in range(2):
            np.testing.assert_array_equal(out[:, :, i, j], augmentor.transform(X[:, :, i, j]))


@pytest.mark.parametrize("cls", [SpreadOutlier, DriftOutlier])
def test_bool_outlier_factor_counts_as_its_number(cls):
    X = np.arange(40.0).reshape(20, 2)
    assert np.array_equal(cls(outlier_factor=True).transform(X), cls(outlier_factor=1).transform(X))


# segments, error (None: X comes back unchanged): the factor is looked at only
# when a segment is altered, after the segment's own rows are checked
FACTOR_AFTER_SEGMENTS = [
    pytest.param((), None, id="no-segment"),
    pytest.param([(15, 25)], IndexError, id="segment-past-the-end"),
    pytest.param([(3, 6)], TypeError, id="segment-altered"),
]


@pytest.mark.parametrize("cls", [SpreadOutlier, DriftOutlier])
@pytest.mark.parametrize("segments, error", FACTOR_AFTER_SEGMENTS)
def test_decimal_factor_is_looked_at_only_when_a_segment_is_altered(cls, segments, error):
    name = "timestamps" if cls is SpreadOutlier else "drift_outlier_ts"
    aug = cls(**{name: segments}, outlier_factor=Decimal(2))
    X = np.arange(40.0).reshape(20, 2)
    if error is None:
        assert np.array_equal(aug.transform(X), X)
    else:
        with pytest.raises(error):
            aug.transform(X)


# Segments are taken one after the other: an entry's faults come after the work
# on the entries before it.
@pytest.mark.parametrize("cls", [SpreadOutlier, DriftOutlier])
def test_a_segment_past_the_end_is_reported_before_a_later_malformed_entry(cls):
    segments = "timestamps" if cls is SpreadOutlier else "drift_outlier_ts"
    with pytest.raises(IndexError):
        cls(**{segments: [(15, 25), 5]}).transform(np.zeros((20, 1)))


def test_drift_seed_is_read_only_when_a_draw_is_due():
    X = np.arange(20.0).reshape(10, 2)
    np.testing.assert_array_equal(DriftOutlier(drift_outlier_ts=(), random_state="abc").transform(X), X)
    # seeding takes no bit generator object
    with pytest.raises(TypeError):
        DriftOutlier(drift_outlier_ts=[(2, 5)], random_state=np.random.PCG64(1)).transform(X)


def test_noise_columns_sharing_one_bit_generator_draw_in_turn():
    from tavori_ts_libs.deps.klav.series_prep.augmentor._noise import _augment_noise

    X = np.tile(np.arange(20.0)[:, None], (1, 2))
    out = Noise(feature_columns=[0, 1], seed=np.random.PCG64(5)).transform(X)
    shared = np.random.PCG64(5)
    for column in (0, 1):  # each column makes its generators from the one bit generator
        expected = _augment_noise(X[:, column], "gaussian", 0.0, 0.1, "additive", True, shared, 1, 1.0)
        np.testing.assert_array_equal(out[:, column], expected)
    assert not np.array_equal(out[:, 0], out[:, 1])


@pytest.mark.parametrize("cls", [SpreadOutlier, DriftOutlier])
def test_an_unusable_seed_is_reported_before_a_series_too_short_for_a_random_segment(cls):
    with pytest.raises(TypeError):
        cls(random_state=[1.5]).transform(np.zeros((8, 1)))


def test_drift_ramp_is_made_before_its_rows_are_looked_up():
    # a factor the ramp cannot be made with fails before the segment's rows are indexed
    with pytest.raises(TypeError, match="outlier_factor must be a real number"):
        DriftOutlier(drift_outlier_ts=[(15, 25)], outlier_factor="8").transform(np.zeros((20, 1)))


@pytest.mark.parametrize("factor", [np.True_, np.array(2.0)])
def test_drift_factor_of_numpy_kinds_counts_as_its_number(factor):
    X = np.zeros((20, 1))
    out = DriftOutlier(drift_outlier_ts=[(2, 5)], outlier_factor=factor).transform(X)
    expected = DriftOutlier(drift_outlier_ts=[(2, 5)], outlier_factor=float(factor)).transform(X)
    np.testing.assert_array_equal(out, expected)
