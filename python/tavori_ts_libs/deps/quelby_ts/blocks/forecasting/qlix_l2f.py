"""
Implementation of a forecaster block for the L2F method from QLIX.
"""
from qlix.methods.l2f.l2f_scalable import NormedL2F as WrappedEstimator

from tavori_ts_libs.deps.quelby_core import block
from tavori_ts_libs.deps.quelby_ts.blocks.forecasting.base import ForecasterBase
from tavori_ts_libs.deps.quelby_ts.blocks.sklearn_mixins import (
    SKLearnEstimatorMixin,
    SKLearnPredictorMixin,
)


@block("a73fa4e8-5c41-11ec-8cef-acde48001122", "L2F Forecaster", "0.0.1")
class NormedL2F(ForecasterBase, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
    _VAL_COLS_PARAM = "feature_columns"
    _INTERNAL_TIMESERIES_IMPL = "spark"
