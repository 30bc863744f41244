"""The augmentor base: settings survive its constructor; parameter protocol."""
import numpy as np
import pytest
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
