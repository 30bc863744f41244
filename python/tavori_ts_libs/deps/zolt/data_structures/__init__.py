"""Data structures (deps.zolt): series, observations and the bridge to the engine."""
from tavori_ts_libs.deps.zolt.data_structures.series_prep.TimeSeries import TimeSeries

__all__ = ["TimeSeries"]
