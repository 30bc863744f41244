"""The time-series data library's package root.

Importing it starts nothing: there is no JVM, and the C++ engine classes are
loaded on first use through the context that ``_get_context`` returns.
"""
from tavori_ts_libs.deps.zolt import data_structures, forecasters, live_series, series_prep
from tavori_ts_libs.deps.zolt.data_structures.context import get_or_create as _get_context

__all__ = ["forecasters", "data_structures", "observation", "builder", "series_prep"]


def observation(time_tick, value):
    """An ``Observation`` of one time tick and one value, with its engine mirror."""
    from tavori_ts_libs.deps.zolt.data_structures.observations.Observation import Observation
    return Observation(_get_context(), time_tick, value)


def builder():
    """A fresh builder: ``add`` observations, then ``result`` gives their collection in time order."""
    from tavori_ts_libs.deps.zolt.data_structures.observations.ObservationCollection import (
        ObservationCollectionBuilder)
    return ObservationCollectionBuilder(_get_context())

