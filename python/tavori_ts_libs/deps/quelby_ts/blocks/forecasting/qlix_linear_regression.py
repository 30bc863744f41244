"""
Implementation of linear regression method from QLIX.
"""
from qlix.methods.regression.regression import LinearRegression as WrappedRegressor

from tavori_ts_libs.deps.quelby_core import block
from tavori_ts_libs.deps.quelby_ts.blocks.forecasting.base import ForecasterBase
from tavori_ts_libs.deps.quelby_ts.blocks.sklearn_mixins import (
    SKLearnEstimatorMixin,
    SKLearnPredictorMixin,
)


@block("27757ceb-876b-42ae-8976-bc16a1a7f672", "Linear Regression", "0.0.1")
class LinearRegression(ForecasterBase, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedRegressor
    _VAL_COLS_PARAM = "feature_columns"
    _INTERNAL_TIMESERIES_IMPL = "spark"
