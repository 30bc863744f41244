"""A single time series held by the series engine."""
import numpy as np
import pandas as pd

from tavori_ts_libs.deps.zolt.data_structures.observations.ObservationCollection import (
    ObservationCollection, make_collection)

__all__ = ["TimeSeries"]


class TimeSeries:
    """A time series: observations in time order, with an optional time reference system.

    Made by the package root's ``series_prep`` factory or the bridge's
    converters.

    Parameters
    ----------
    tsc : TSContext
        The library context.
    j_ts : object
        The engine series buffer.
    trs : TRS, optional
        The time reference system mapping ticks to instants.
    """

    def __init__(self, tsc, j_ts, trs=None):
        self._tsc = tsc
        self._j_ts = j_ts
        self._trs = trs

    @property
    def trs(self):
        """TRS or None: the time reference system."""
        return self._trs

    def __len__(self):
        return len(self._j_ts)

    def materialize(self, start=None, end=None, inclusive_bounds=False):
        """The observations of a range, in time order.

        Parameters
        ----------
        start, end : int, optional
            Bounds of the range in ticks; None leaves that side open.
        inclusive_bounds : bool, default=False
            Whether observations exactly at ``start`` and ``end`` belong to the range.

        Returns
        -------
        ObservationCollection
        """
        begin, stop = self._j_ts.range(start, end, bool(inclusive_bounds))
        if begin == 0 and stop == len(self._j_ts):  # buffers are immutable: share the whole one
            return ObservationCollection(self._tsc, self._j_ts)
        return ObservationCollection(self._tsc, self._j_ts.slice(begin, stop))

    def to_df(self, convert_dates=True):
        """A data frame with columns "timestamp" and "value", one row per observation.

        "timestamp" holds the ticks, or with a time reference system and
        ``convert_dates`` the instants the ticks begin at (UTC, without time
        zone).
        """
        frame = self._tsc.java_bridge.converters.bound_ts_to_df(self.materialize())
        if convert_dates and self._trs is not None:
            ticks = frame["timestamp"].to_numpy(dtype=np.int64)
            millis = self._trs._j_trs.toTimes(ticks)
            try:
                frame["timestamp"] = pd.to_datetime(millis, unit="ms")
            except (OverflowError, pd.errors.OutOfBoundsDatetime):
                raise ValueError(f"the instants of ticks {ticks.min()} to {ticks.max()} under {self._trs} lie "
                                 f"outside the datetimes a data frame holds (years 1677 to 2262)") from None
        return frame

    def reduce(self, reducer):
        """The result of a reducer over all observations.

        Parameters
        ----------
        reducer : object or callable
            Either has a ``reduce`` method or is called, given the
            ``ObservationCollection`` of the whole series.
        """
        collection = self.materialize()
        if hasattr(reducer, "reduce"):
            return reducer.reduce(collection)
        if callable(reducer):
            return reducer(collection)
        raise TypeError(f"reducer must have a reduce method or be callable, not {type(reducer).__name__}")

    def describe(self):
        """``SummaryStats`` of the values (count, mean, std, min, quartiles, max)."""
        return self.materialize().describe()

    def transform(self, transform):
        """A new series of what a one-input transform's ``evaluate`` gives for the whole series."""
        result = transform.evaluate(self, None, None, True)
        if not isinstance(result, ObservationCollection):
            ticks, values = [], []
            for observation in result:
                ticks.append(observation.time_tick)
                values.append(observation.value)
            result = make_collection(self._tsc, ticks, values)
        return TimeSeries(self._tsc, result._j_buffer, self._trs)

    def __str__(self):
        return f"TimeSeries({len(self)} observations, trs={self._trs})"

    __repr__ = __str__
