"""Timeseries (deps.klav.feature_engineering): feature calculators and their default settings."""
from tavori_ts_libs.deps.klav.feature_engineering.timeseries import (  # noqa: F401  (attribute paths)
    episode_feature_extractor,
    functions,
)
