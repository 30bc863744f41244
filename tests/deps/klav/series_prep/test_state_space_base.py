"""Bases of the state-space estimators and transformers."""
import pytest
from sklearn.base import BaseEstimator, clone

from tavori_ts_libs.deps.klav.series_prep.models.base import StateSpaceEstimator, StateSpaceTransformer


class _Model(StateSpaceEstimator, BaseEstimator):
    def __init__(self, order=1):
        self.order = order


class _Step(StateSpaceTransformer):
    def __init__(self, width=2):
        self.width = width


def test_estimator_base_goes_first_and_reads_unfitted_as_none():
    model = _Model(order=3)
    assert model.fitted_model_ is None
    assert clone(model).get_params() == {"order": 3}
    with pytest.raises(NotImplementedError):
        model.predict([[1.0]])


def test_transformer_base_carries_the_parameter_protocol():
    step = _Step(width=4)
    assert step.get_params() == {"width": 4}
    with pytest.raises(NotImplementedError):
        step.fit_transform([[1.0]])
