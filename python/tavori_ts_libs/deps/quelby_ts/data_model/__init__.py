"""Data model (deps.quelby_ts): the series types that blocks accept.

`TimeSeries` and `MultiTimeSeries` (pandas-backed, see ``multi_timeseries``),
`TimeSeriesType` (one series or several) and `AnyTimeSeriesType`, the
annotation of a block's series argument.
"""
from typing import Union

import numpy as np
import pandas as pd

from tavori_ts_libs.deps.quelby_ts.data_model.conversions import TimeSeriesType
from tavori_ts_libs.deps.quelby_ts.data_model.multi_timeseries import MultiTimeSeries, TimeSeries

# Blocks take and return numpy arrays, pandas frames or data-model series.
AnyTimeSeriesType = Union[TimeSeries, MultiTimeSeries, np.ndarray, pd.DataFrame]

__all__ = ["AnyTimeSeriesType", "MultiTimeSeries", "TimeSeries", "TimeSeriesType"]
