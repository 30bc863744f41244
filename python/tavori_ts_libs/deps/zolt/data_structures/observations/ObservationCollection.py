"""Sorted observations held by one engine buffer, and the builder that makes them."""
import numbers

from tavori_ts_libs.deps.zolt.data_structures.observations.Observation import Observation

__all__ = ["ObservationCollection", "ObservationCollectionBuilder"]


def _observation(tsc, tick, value):
    """The ``Observation`` of one held value.

    A record collection holds any host value (times, series segments, ...),
    some of which the engine observation takes no mirror of: those come back
    as observations without a mirror rather than failing the read.
    """
    try:
        return Observation(tsc, tick, value)
    except TypeError:
        return Observation(tsc, tick, value, contains_java=False)


class ObservationCollection:
    """Observations in time order, over an engine series buffer.

    Iterating gives ``Observation`` objects; ``ticks`` and ``values`` give the
    buffer's arrays without copying when the values are numbers.

    Parameters
    ----------
    tsc : TSContext
        The library context.
    j_buffer : object
        The engine series buffer (``core.series.DoubleSeries`` and its kin).
    """

    def __init__(self, tsc, j_buffer):
        self._tsc = tsc
        self._j_buffer = j_buffer

    @property
    def ticks(self):
        """numpy.ndarray: the time ticks (read-only int64 view)."""
        return self._j_buffer.ticks

    @property
    def values(self):
        """The values: a read-only array for numbers, a list otherwise."""
        return self._j_buffer.values

    @property
    def kind(self):
        """str: the engine value kind, "double", "int64", "string" or "record"."""
        return self._j_buffer.kind

    def __len__(self):
        return len(self._j_buffer)

    def __iter__(self):
        values = self._j_buffer.values
        values = values.tolist() if hasattr(values, "tolist") else values
        for tick, value in zip(self._j_buffer.ticks.tolist(), values):
            yield _observation(self._tsc, tick, value)

    def __getitem__(self, i):
        n = len(self)
        if not isinstance(i, numbers.Integral):
            raise TypeError(f"observation position must be an integer, not {type(i).__name__}")
        j = i + n if i < 0 else i
        if not 0 <= j < n:
            raise IndexError(f"observation position {i} outside a collection of {n}")
        j_obs = self._j_buffer.observation(j)
        return _observation(self._tsc, j_obs.getTimeTick(), j_obs.getValue())

    def __eq__(self, other):
        if not isinstance(other, ObservationCollection):
            return NotImplemented
        return len(self) == len(other) and all(a == b for a, b in zip(self, other))

    __hash__ = None

    def describe(self):
        """``SummaryStats`` of the values; a TypeError unless they are numbers."""
        from tavori_ts_libs.deps.zolt.data_structures.SummaryStats import SummaryStats
        if self.kind not in ("double", "int64"):
            raise TypeError(f"summary statistics need numeric values, not {self.kind} values")
        return SummaryStats(self._tsc, self._j_buffer.summary())

    def __str__(self):
        head = ", ".join(str((t, v)) for t, v in zip(self.ticks[:5].tolist(), list(self.values[:5])))
        more = ", ..." if len(self) > 5 else ""
        return f"ObservationCollection({len(self)} {self.kind} observations: [{head}{more}])"

    __repr__ = __str__


def _engine_kind(values):
    """The engine buffer class name for a list of host values."""
    if all(isinstance(v, str) for v in values) and values:
        return "StringSeries"
    if all(isinstance(v, numbers.Real) and not isinstance(v, bool) for v in values):
        if all(isinstance(v, numbers.Integral) and -2**63 <= v < 2**63 for v in values) and values:
            return "Int64Series"
        return "DoubleSeries"
    return "RecordSeries"


def make_collection(tsc, ticks, values):
    """An ``ObservationCollection`` of ticks and host values, in any order."""
    cls = getattr(tsc.packages.series_prep.core.series, _engine_kind(values))
    return ObservationCollection(tsc, cls(ticks, values))


class ObservationCollectionBuilder:
    """Gathers observations (``add``) and makes their collection (``result``).

    The value kind of the collection follows the values: all integers make an
    int64 series, all real numbers a double series, all strings a string
    series, anything else a record series.
    """

    def __init__(self, tsc):
        self._tsc = tsc
        self._ticks = []
        self._values = []

    def add(self, observation):
        """Add one observation (anything with ``time_tick`` and ``value``); returns the builder."""
        try:
            tick, value = observation.time_tick, observation.value
        except AttributeError:
            raise TypeError(f"a builder adds observations, not {type(observation).__name__}") from None
        self._ticks.append(tick)
        self._values.append(value)
        return self

    def result(self):
        """The collection of everything added so far, in time order."""
        return make_collection(self._tsc, self._ticks, list(self._values))
