"""Role base of the forecasting blocks."""
from tavori_ts_libs.deps.quelby_ts.base import PredictorBase

__all__ = ["ForecasterBase"]


class ForecasterBase(PredictorBase):
    """A block that forecasts a series: ``run`` is its ``predict``."""
