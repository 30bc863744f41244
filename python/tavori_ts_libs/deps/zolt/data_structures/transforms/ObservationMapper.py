"""Maps every observation of a range through a host callable."""
import tavori_ts_libs.deps.zolt
from tavori_ts_libs.deps.zolt.data_structures.transforms import UnaryTransform

__all__ = ["ObservationMapper"]


class ObservationMapper(UnaryTransform):
    def __init__(self, f):
        self._f = f

    def evaluate(self, series_prep, start, end, inclusive_bounds):
        """The collection of ``f`` of each observation of the range, as the root's ``builder`` makes it.

        Parameters
        ----------
        series_prep : TimeSeries
            The source series; its ``materialize(start, end, inclusive_bounds)`` gives the range.
        start, end : object
            Bounds of the range, passed on unchanged.
        inclusive_bounds : bool
            Whether the bounds belong to the range, passed on unchanged.
        """
        observations = series_prep.materialize(start, end, inclusive_bounds)
        builder = tavori_ts_libs.deps.zolt.builder()
        for observation in observations:
            builder.add(self._f(observation))
        return builder.result()
