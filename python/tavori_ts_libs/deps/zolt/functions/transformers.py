"""Transforms of a whole series, computed by the series engine."""
import numpy as np

from tavori_ts_libs import _native

__all__ = ["z_score", "ZScoreTransform"]


class ZScoreTransform:
    """Z normalization with a fixed mean and standard deviation:
    (value - mean) / sd, or value - mean when sd is 0 (a constant series).

    Used through ``TimeSeries.transform``; the result keeps the input's ticks.
    """

    def __init__(self, mean, sd):
        self.mean = float(mean)
        self.sd = float(sd)

    def evaluate(self, series, start=None, end=None, inclusive_bounds=True):
        """The normalized observations of ``series`` (a ``TimeSeries``) over a range.

        Raises
        ------
        ValueError
            The series' values are not numbers, or sd is negative.
        """
        observations = series.materialize(start, end, inclusive_bounds)
        if observations.kind not in ("double", "int64"):
            raise ValueError(f"z_score needs a series of numbers, got {observations.kind} values")
        values = np.asarray(observations.values, dtype=np.float64)
        out = _native.series_blocks.z_score(values, self.mean, self.sd)
        buffer_class = series._tsc.packages.series_prep.core.series.DoubleSeries
        from tavori_ts_libs.deps.zolt.data_structures.observations.ObservationCollection import (
            ObservationCollection)
        return ObservationCollection(series._tsc, buffer_class(observations.ticks, out))

    def __repr__(self):
        return f"z_score(mean={self.mean!r}, sd={self.sd!r})"


def z_score(mean, sd):
    """A z-normalization transform with the given mean and standard deviation."""
    return ZScoreTransform(mean, sd)
