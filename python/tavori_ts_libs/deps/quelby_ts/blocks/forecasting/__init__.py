"""Forecasting blocks (deps.quelby_ts.blocks)."""
from tavori_ts_libs.deps.quelby_ts.blocks.forecasting.klav_t2r_forecaster import T2RForecaster

__all__ = ["T2RForecaster"]
