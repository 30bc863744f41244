"""Quelby ts (deps)."""
from tavori_ts_libs.deps.quelby_ts.data_model import AnyTimeSeriesType, TimeSeriesType  # noqa: F401
