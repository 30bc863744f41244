"""
Block implementation that wraps klav.preprocessing.lag_feature_transforms.Flatten
"""
from tavori_ts_libs.deps.klav.preprocessing.lag_feature_transforms import Flatten as WrappedEstimator
from tavori_ts_libs.deps.quelby_core import block
from tavori_ts_libs.deps.quelby_ts.blocks.sklearn_mixins import (
    SKLearnEstimatorMixin,
    SKLearnTransformerMixin,
)
from tavori_ts_libs.deps.quelby_ts.data_model import AnyTimeSeriesType
from tavori_ts_libs.deps.quelby_ts.data_model.conversions import TimeSeriesType

__all__ = ["Flatten"]


@block("36c9b8bd-7c8c-4c59-9629-1d961f7359e3",
       "Block wrapper for klav.preprocessing.lag_feature_transforms.Flatten", "0.0.1")
class Flatten(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.MULTI
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
    _KEY_COLS_PARAM = "id_column"
    _TS_COL_PARAM = "time_column"

    def transform(self, X: AnyTimeSeriesType, y: AnyTimeSeriesType = None, *args,
                  **kwargs) -> AnyTimeSeriesType:
        """Delegate transform to the wrapped model"""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as converted:
            X = converted[0]
            return self._wrapped_model.transform(X, y)
