"""Transforms of series (deps.zolt.data_structures): the one-input transform base."""

__all__ = ["UnaryTransform"]


class UnaryTransform:
    """A transform of one series; subclasses override ``evaluate``.

    ``TimeSeries.transform`` calls ``evaluate`` for the whole series and makes
    a new series of the observations it returns.
    """

    def evaluate(self, series_prep, start, end, inclusive_bounds):
        """The transformed observations of ``series_prep`` between ``start`` and ``end``."""
        raise NotImplementedError(f"{type(self).__name__} does not implement evaluate")
