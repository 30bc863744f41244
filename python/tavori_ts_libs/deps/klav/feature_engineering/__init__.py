"""Feature engineering (deps.klav)."""
from tavori_ts_libs.deps.klav.feature_engineering import timeseries  # noqa: F401  (attribute path)
