"""A keyed collection of time series, held as the engine's map of key to series."""

__all__ = ["MultiTimeSeries"]


class MultiTimeSeries:
    """Several time series told apart by string keys.

    Parameters
    ----------
    tsc : TSContext
        The library context.
    j_mts : dict
        The engine multi-series: key -> engine series.
    trs : dict, optional
        Key -> time reference system of that series (None where it has none).
    """

    def __init__(self, tsc, j_mts, trs=None):
        self._tsc = tsc
        self._j_mts = j_mts
        self._trs = dict(trs or {})

    @classmethod
    def from_series(cls, series):
        """A multi-series of ``TimeSeries`` by key.

        Parameters
        ----------
        series : mapping of str to TimeSeries

        Returns
        -------
        MultiTimeSeries

        Raises
        ------
        TypeError
            For a key that is not a str or a value that is not a ``TimeSeries``.
        """
        from tavori_ts_libs.deps.zolt import _get_context
        from tavori_ts_libs.deps.zolt.data_structures.series_prep.TimeSeries import TimeSeries
        j_mts, trs = {}, {}
        for key, ts in series.items():
            if not isinstance(key, str):
                raise TypeError(f"keys must be str, not {type(key).__name__}")
            if not isinstance(ts, TimeSeries):
                raise TypeError(f"series[{key!r}] must be a TimeSeries, not {type(ts).__name__}")
            j_mts[key] = ts._j_ts
            trs[key] = ts.trs
        return cls(_get_context(), j_mts, trs)

    def keys(self):
        """list of str: the keys, in the order they were given."""
        return list(self._j_mts)

    def __len__(self):
        return len(self._j_mts)

    def __getitem__(self, key):
        """The ``TimeSeries`` of one key."""
        from tavori_ts_libs.deps.zolt.data_structures.series_prep.TimeSeries import TimeSeries
        return TimeSeries(self._tsc, self._j_mts[key], self._trs.get(key))

    def materialize(self):
        """Key to the ``ObservationCollection`` of that series."""
        return {key: self[key].materialize() for key in self._j_mts}

    def transform(self, transform):
        """A new multi-series of each series transformed."""
        return MultiTimeSeries.from_series({key: self[key].transform(transform) for key in self._j_mts})

    def __repr__(self):
        return f"MultiTimeSeries(keys={self.keys()!r})"
