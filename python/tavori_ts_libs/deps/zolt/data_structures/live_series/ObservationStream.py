"""The observations of a live series, one at a time."""
from tavori_ts_libs.deps.zolt.data_structures.observations.Observation import Observation

__all__ = ["ObservationStream"]


class ObservationStream:
    """Hands out the observations of a live series one by one, as ``Observation`` objects.

    Iteration ends when the live series ends (a finite source); over a live
    source it waits for the next observation.

    Parameters
    ----------
    tsc : TSContext
        The library context.
    j_observation_stream : object
        The engine observation stream, an iterator of (tick, value) pairs.
    """

    def __init__(self, tsc, j_observation_stream):
        self._tsc = tsc
        self._j_observation_stream = j_observation_stream

    def __iter__(self):
        return self

    def __next__(self):
        tick, value = next(self._j_observation_stream)
        return Observation(self._tsc, tick, value, contains_java=False)

    def __str__(self):
        return f"ObservationStream({self._j_observation_stream!r})"

    __repr__ = __str__
