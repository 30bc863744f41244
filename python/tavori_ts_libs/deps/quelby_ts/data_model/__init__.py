"""Data model (deps.quelby_ts): the series types that blocks accept."""
from typing import Any

from tavori_ts_libs.deps.quelby_ts.data_model.conversions import TimeSeriesType

# Blocks take and return numpy arrays, pandas frames or data-model series.
AnyTimeSeriesType = Any

__all__ = ["AnyTimeSeriesType", "TimeSeriesType"]
