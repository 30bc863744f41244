"""
Block implementation that wraps klav.preprocessing.lag_feature_transforms.AdvancedSummaryStatistics
"""
from tavori_ts_libs.deps.klav.preprocessing.lag_feature_transforms import (
    AdvancedSummaryStatistics as WrappedEstimator,
)
from tavori_ts_libs.deps.quelby_core import block
from tavori_ts_libs.deps.quelby_ts.blocks.sklearn_mixins import (
    SKLearnEstimatorMixin,
    SKLearnTransformerMixin,
)
from tavori_ts_libs.deps.quelby_ts.data_model.conversions import TimeSeriesType


@block("45b1e6bb-8a62-4f32-8d4d-7f519686e6e4",
       "Block wrapper for klav.preprocessing.lag_feature_transforms.AdvancedSummaryStatistics",
       "0.0.1")
class AdvancedSummaryStatistics(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
