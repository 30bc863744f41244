"""Segmenters: cut a series into consecutive segments, computed by the series engine."""
from collections import namedtuple

import numpy as np

from tavori_ts_libs import _native

__all__ = ["regression", "RegressionSegmenter", "Segment"]

Segment = namedtuple("Segment", "start_tick end_tick slope intercept max_error series")
Segment.__doc__ = """One segment: first and last tick, the fitted line (value change per
tick, value at ``start_tick``), its largest residual and the segment's own ``TimeSeries``."""


class RegressionSegmenter:
    """Regression-based segmentation: from the first observation on, each segment
    is the longest run (grown ``skip`` observations at a time) on which a
    least-squares line of value over tick fits every observation within
    ``max_error`` (relative to the segment's largest absolute value with
    ``use_relative``)."""

    def __init__(self, max_error, skip, use_relative=False):
        self.max_error = float(max_error)
        self.skip = skip
        self.use_relative = bool(use_relative)

    def segment(self, series):
        """The segments of ``series`` (a ``TimeSeries`` of numbers), in time order.

        Raises
        ------
        ValueError
            Values that are not numbers or are NaN or infinite, a negative max_error or skip below 1.
        """
        from tavori_ts_libs.deps.zolt.data_structures.series_prep.TimeSeries import TimeSeries
        observations = series.materialize()
        if observations.kind not in ("double", "int64"):
            raise ValueError(f"regression segmentation needs a series of numbers, got "
                             f"{observations.kind} values")
        ticks = np.asarray(observations.ticks)
        values = np.asarray(observations.values, dtype=np.float64)
        begins, ends, slopes, intercepts, errors = _native.series_blocks.regression_segments(
            ticks, values, self.max_error, self.skip, self.use_relative)
        buffer_class = series._tsc.packages.series_prep.core.series.DoubleSeries
        return [Segment(int(ticks[b]), int(ticks[e - 1]), float(s), float(i), float(m),
                        TimeSeries(series._tsc, buffer_class(ticks[b:e], values[b:e]), series.trs))
                for b, e, s, i, m in zip(begins, ends, slopes, intercepts, errors)]

    def __repr__(self):
        return (f"regression(max_error={self.max_error!r}, skip={self.skip!r}, "
                f"use_relative={self.use_relative!r})")


def regression(max_error, skip, use_relative=False):
    """A regression-based segmenter (see `RegressionSegmenter`)."""
    return RegressionSegmenter(max_error, skip, use_relative)
