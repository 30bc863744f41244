"""The transformer bases: scikit-learn parameters, fit_transform, pickling, the target mark."""
import pickle

import numpy as np
import pytest
from sklearn.base import clone

from tavori_ts_libs.klav.transformers.feature_engineering.base import (
    DataTransformer,
    TargetTransformer,
)


class Shift(DataTransformer, TargetTransformer):
    def __init__(self, by=1, columns=None):
        self.by = by
        self.columns = columns

    def fit(self, X, y=None):
        self.n_seen_ = len(X)
        return self

    def transform(self, X, y=None):
        return X + self.by

    def inverse_transform(self, y):
        return y - self.by


def test_params_fit_transform_and_pickling():
    t = Shift(2, [0])
    assert t.get_params() == {"by": 2, "columns": [0]}
    assert clone(t).set_params(by=5).by == 5
    np.testing.assert_array_equal(t.fit_transform(np.zeros(3)), [2, 2, 2])
    loaded = pickle.loads(pickle.dumps(t))
    assert loaded.n_seen_ == 3 and loaded.get_params() == t.get_params()
    assert isinstance(t, TargetTransformer)
    np.testing.assert_array_equal(t.inverse_transform(np.array([2.0])), [0.0])


def test_target_mark_without_inverse_says_so():
    class Mark(TargetTransformer):
        pass

    with pytest.raises(NotImplementedError, match="Mark"):
        Mark().inverse_transform([1])
