"""Several time series held by the series engine, one per key."""

__all__ = ["MultiTimeSeries"]


class MultiTimeSeries:
    """Keyed ``TimeSeries``, keys in the order given.

    Parameters
    ----------
    series : dict
        Key to ``TimeSeries``.
    """

    def __init__(self, series):
        self._series = dict(series)

    def keys(self):
        """The keys, in order."""
        return list(self._series)

    def __getitem__(self, key):
        return self._series[key]

    def __len__(self):
        return len(self._series)

    def materialize(self):
        """Key to the ``ObservationCollection`` of that series."""
        return {key: series.materialize() for key, series in self._series.items()}

    def transform(self, transform):
        """A new multi-series of each series transformed."""
        return MultiTimeSeries({key: series.transform(transform)
                                for key, series in self._series.items()})

    def __repr__(self):
        return f"MultiTimeSeries(keys={self.keys()!r})"
