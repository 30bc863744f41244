"""Block wrapper of the standard scaler of series columns `TSStandardScaler`."""
import numpy as np

from tavori_ts_libs.deps.klav.preprocessing import transformer
from tavori_ts_libs.deps.quelby_core import block
from tavori_ts_libs.deps.quelby_ts.blocks.sklearn_mixins import (
    SKLearnEstimatorMixin,
    SKLearnTransformerMixin,
)
from tavori_ts_libs.deps.quelby_ts.data_model.conversions import TimeSeriesType
from tavori_ts_libs.deps.quelby_ts.data_model.decorators import dm_arg
from tavori_ts_libs.klav.transformers.feature_engineering.base import TargetTransformer

__all__ = ["TSStandardScaler"]


@block("5f0e7a52-3c1d-4b8e-9a57-2d6c41e8b0f3",
       "Block wrapper for klav.preprocessing.transformer.TSStandardScaler", "0.0.1")
class TSStandardScaler(SKLearnEstimatorMixin, SKLearnTransformerMixin, TargetTransformer):
    """Standard scaling of the feature and target columns as a block.

    As the first step of a windowed forecasting pipeline it scales the series
    before the windows are cut, and, being a target transformer, maps the
    pipeline's predictions of the target columns back to series values.
    """

    _WRAPPED_CLASS = transformer.TSStandardScaler
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]

    @dm_arg(arg_name="X", inverse_conversion=False, ignore_types=[np.ndarray])
    def transform(self, X, y=None, *args, **kwargs):
        """Scale the columns of ``X`` (read like ``fit`` reads it); ``y`` is not changed."""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as converted:
            return self._wrapped_model.transform(converted[0])

    def inverse_transform(self, y):
        """Map scaled predictions of the target columns back to series values."""
        return self._wrapped_model.inverse_transform(y)
