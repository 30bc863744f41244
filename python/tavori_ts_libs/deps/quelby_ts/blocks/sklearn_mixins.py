"""Mixins that turn a scikit-learn-style estimator into a framework block.

A block class names the estimator it wraps in ``_WRAPPED_CLASS``; building the
block builds that estimator from the same arguments and keeps it as
``_wrapped_model``.  Parameters are the wrapped estimator's: `get_params` and
`set_params` reach it, so scikit-learn's ``clone`` and a pipeline that pushes
settings into its steps work on the block as on the estimator itself.
``fit``, ``transform`` and ``predict`` hand their input to the wrapped
estimator inside `_convert_to_internal_timeseries_type`, the one place where
an input is turned into the block's internal series form.

Class attributes a block sets: ``_WRAPPED_CLASS``; ``_INTERNAL_TIMESERIES_IMPL``
("numpy", "pandas" or "spark") and ``_INTERNAL_TIMESERIES_TYPE`` (a
`TimeSeriesType`), the form the wrapped estimator takes; ``_VAL_COLS_PARAM``,
``_KEY_COLS_PARAM`` and ``_TS_COL_PARAM``, the names of the wrapped
estimator's value, key and time column parameters; ``_WRAPPED_DEFAULTS``,
values of arguments the wrapped class requires, used when a block is built
without them.
"""
import contextlib

from sklearn.base import BaseEstimator

from tavori_ts_libs.deps.quelby_core.module import ModuleBase
from tavori_ts_libs.deps.quelby_ts.data_model.conversions import (
    KEY_SOURCE_ARG,
    TIMESTAMP_SOURCE_ARG,
    VALUE_SOURCE_ARG,
)

__all__ = ["SKLearnEstimatorMixin", "SKLearnPredictorMixin", "SKLearnTransformerMixin"]

_SOURCE_ARGS = (KEY_SOURCE_ARG, TIMESTAMP_SOURCE_ARG, VALUE_SOURCE_ARG)


class SKLearnEstimatorMixin(BaseEstimator, ModuleBase):
    """Block over the estimator class ``_WRAPPED_CLASS``: construction,
    parameters, printing and ``fit``."""

    _WRAPPED_CLASS = None
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = None
    _VAL_COLS_PARAM = None
    _KEY_COLS_PARAM = None
    _TS_COL_PARAM = None
    # Values of arguments the wrapped class requires, for a block built
    # without them (its settings are then pushed in later, by a pipeline).
    _WRAPPED_DEFAULTS = {}

    def __init__(self, *args, **kwargs):
        wrapped = type(self)._WRAPPED_CLASS
        if wrapped is None:
            raise TypeError(f"{type(self).__name__} must name the estimator it wraps in "
                            "_WRAPPED_CLASS")
        if not args:
            kwargs = {**type(self)._WRAPPED_DEFAULTS, **kwargs}
        self._wrapped_model = wrapped(*args, **kwargs)

    @classmethod
    def _get_param_names(cls):
        return cls._WRAPPED_CLASS._get_param_names()

    def get_params(self, deep=True):
        """Parameters of the wrapped estimator."""
        return self._wrapped_model.get_params(deep=deep)

    def set_params(self, **params):
        """Set parameters of the wrapped estimator; returns the block."""
        self._wrapped_model.set_params(**params)
        return self

    def __repr__(self, N_CHAR_MAX=700):
        inner = self._wrapped_model.__repr__(N_CHAR_MAX=N_CHAR_MAX)
        return type(self).__name__ + inner[inner.index("("):]

    @contextlib.contextmanager
    def _convert_to_internal_timeseries_type(self, data_model, **kwargs):
        """Context giving the pair (input in the block's internal form, the
        keywords without the data-model source keywords).  Arrays and frames
        are handed on as they come."""
        keywords = {k: v for k, v in kwargs.items() if k not in _SOURCE_ARGS}
        yield data_model, keywords

    def fit(self, X, *args, **kwargs):
        """Fit the wrapped estimator on ``X``; returns the block."""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (X, keywords):
            self._wrapped_model = self._wrapped_model.fit(X, *args, **keywords)
        return self


class SKLearnTransformerMixin:
    """``transform`` and ``fit_transform`` of a transformer block."""

    def transform(self, X, *args, **kwargs):
        """Delegate transform to the wrapped model."""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (X, keywords):
            return self._wrapped_model.transform(X, *args, **keywords)

    def fit_transform(self, X, y=None, **kwargs):
        """Fit on ``X`` (and ``y``), then transform ``X``."""
        return self.fit(X, y, **kwargs).transform(X)


class SKLearnPredictorMixin:
    """``predict`` of a predictor block."""

    def predict(self, X, *args, **kwargs):
        """Delegate predict to the wrapped model."""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (X, keywords):
            return self._wrapped_model.predict(X, *args, **keywords)
