"""Block wrapper of the toolkit's lag-window flattener `Flatten`."""
from tavori_ts_libs.deps.klav.preprocessing import lag_feature_transforms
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
    """Lag-window flattener as a block: ``transform`` returns the pair (window
    rows, window targets) of the wrapped `Flatten`."""

    _WRAPPED_CLASS = lag_feature_transforms.Flatten
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.MULTI
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
    _KEY_COLS_PARAM = "id_column"
    _TS_COL_PARAM = "time_column"
    # Built without arguments, the flattener windows column 0; a forecasting
    # pipeline pushes its own columns and windows into it.
    _WRAPPED_DEFAULTS = {"feature_col_index": [0], "target_col_index": [0]}

    def transform(self, X: AnyTimeSeriesType, y: AnyTimeSeriesType = None, *args,
                  **kwargs) -> AnyTimeSeriesType:
        """Delegate transform to the wrapped model"""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as converted:
            X = converted[0]
            return self._wrapped_model.transform(X, y)
