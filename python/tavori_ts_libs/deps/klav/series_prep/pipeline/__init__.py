"""Windowed pipelines of the toolkit: the forecasting pipeline `Forecaster` and
the forecast-residual anomaly detector `ForecastDetector` built on it."""
from tavori_ts_libs.deps.klav.series_prep.pipeline._forecaster import Forecaster

# The detector's module imports `Forecaster` from this package: bound above first.
from tavori_ts_libs.deps.klav.series_prep.pipeline._forecast_detector import (  # noqa: E402
    ForecastDetector,
)

__all__ = ["Forecaster", "ForecastDetector"]
