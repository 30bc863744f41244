"""Block wrapper of the per-target trend-to-residual forecaster `T2RForecaster`."""
import numpy as np

from tavori_ts_libs.deps.quelby_core import block
from tavori_ts_libs.deps.quelby_ts.blocks.sklearn_mixins import (
    SKLearnEstimatorMixin,
    SKLearnPredictorMixin,
)
from tavori_ts_libs.deps.quelby_ts.data_model.conversions import TimeSeriesType
from tavori_ts_libs.deps.quelby_ts.data_model.decorators import dm_arg
from tavori_ts_libs.klav.estimators.series_prep.models.T2RForecaster import (
    T2RForecaster as _WrappedT2RForecaster,
)

__all__ = ["T2RForecaster"]


@block("9b8d3e61-27f4-4a0c-8e15-6c3f0a9d2b74", "T2R Forecaster", "0.0.1")
class T2RForecaster(SKLearnEstimatorMixin, SKLearnPredictorMixin):
    """Trend-to-residual forecaster of one target column as a block.

    Built without arguments it forecasts with the "Difference" trend (a random
    walk with drift): its forecasts depend only on the recent values, so the
    same model forecasts from any window of a series, as a forecast detector
    needs.  Every argument of `T2RForecaster` may be given.
    """

    _WRAPPED_CLASS = _WrappedT2RForecaster
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = ["target_columns"]

    def __init__(self, *args, **kwargs):
        if not args:
            kwargs.setdefault("trend", "Difference")
        super().__init__(*args, **kwargs)

    @dm_arg(arg_name="X", inverse_conversion=False, ignore_types=[np.ndarray])
    def predict_multi_step_sliding_window(self, X, prediction_win, **kwargs):
        """Forecasts 1 to ``prediction_win`` steps ahead from every row of ``X`` (read as
        ``predict`` reads it)."""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (X, _):
            return self._wrapped_model.predict_multi_step_sliding_window(X, prediction_win)
