"""Role base of the anomaly-detector blocks.

The detectors score the value columns of one series: a `MultiTimeSeries`
reaches them as a NumPy matrix of all its value columns (timestamps left
out), and a series with id columns is refused.
"""
from tavori_ts_libs.deps.quelby_ts.data_model.conversions import TimeSeriesType

__all__ = ["KLAVAnomalyDetectorMixin"]


class KLAVAnomalyDetectorMixin:
    """First base of an anomaly-detector block: the internal series form of
    its detector."""

    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = []
