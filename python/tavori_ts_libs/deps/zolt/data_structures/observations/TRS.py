"""Time reference system: how time ticks map to instants."""
import datetime as _dt

__all__ = ["TRS", "make_trs", "to_millis"]

_EPOCH = _dt.datetime(1970, 1, 1, tzinfo=_dt.timezone.utc)


def to_millis(value, name, duration=False):
    """Milliseconds of a duration or since the epoch of an instant.

    Accepts an int (already milliseconds), a ``datetime.timedelta`` or pandas
    ``Timedelta`` for durations, a ``datetime.datetime`` or pandas ``Timestamp``
    (naive ones are taken as UTC) for instants, or a string pandas parses: as
    a duration first when ``duration`` is true, else as an instant first (so
    "2024" is the start of that year, not 2024 nanoseconds).  Parts of a
    millisecond are cut off, except that a ``duration`` must be a whole number
    of milliseconds.

    Raises
    ------
    TypeError
        For any other kind of value, naming the argument.
    ValueError
        For a ``duration`` with a part of a millisecond.
    """
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an int of milliseconds, a duration or a time, not bool")
    if isinstance(value, int):
        return value
    if hasattr(value, "__index__") and not isinstance(value, float):
        return int(value.__index__())
    if isinstance(value, str):
        import pandas as pd
        parsers = (pd.Timedelta, pd.Timestamp) if duration else (pd.Timestamp, pd.Timedelta)
        try:
            value = parsers[0](value)
        except ValueError:
            value = parsers[1](value)
    if isinstance(value, _dt.timedelta):
        micros = value // _dt.timedelta(microseconds=1)
        if duration and (micros % 1000 or getattr(value, "nanoseconds", 0)):
            raise ValueError(f"{name} must be a whole number of milliseconds, got {value!r}")
        return micros // 1000
    if isinstance(value, _dt.datetime):
        if value.tzinfo is None:
            value = value.replace(tzinfo=_dt.timezone.utc)
        return (value - _EPOCH) // _dt.timedelta(microseconds=1) // 1000
    raise TypeError(f"{name} must be an int of milliseconds, a duration or a time, not {type(value).__name__}")


class TRS:
    """A time reference system: tick = floor((time - start_time) / granularity).

    Parameters
    ----------
    tsc : TSContext
        The library context.
    granularity : int
        Length of one tick in milliseconds.
    start_time : int
        Instant of tick 0, in milliseconds since the epoch.
    j_trs : object
        The engine time reference system, held as ``_j_trs``.
    """

    def __init__(self, tsc, granularity, start_time, j_trs):
        self._tsc = tsc
        self._granularity = granularity
        self._start_time = start_time
        self._j_trs = j_trs

    @property
    def granularity(self):
        """int: milliseconds per tick."""
        return self._granularity

    @property
    def start_time(self):
        """int: milliseconds since the epoch of tick 0."""
        return self._start_time

    def to_time_tick(self, time):
        """The tick an instant (milliseconds since the epoch, or a time) lies in."""
        return self._j_trs.toTimeTick(to_millis(time, "time"))

    def __str__(self):
        return str(self._j_trs.toString())

    def __repr__(self):
        return self.__str__()


def make_trs(tsc, granularity=None, start_time=None):
    """A ``TRS`` from a granularity (default 1 ms) and a start time (default the epoch)."""
    g = 1 if granularity is None else to_millis(granularity, "granularity", duration=True)
    s = 0 if start_time is None else to_millis(start_time, "start_time")
    j_trs = tsc.packages.series_prep.core.utils.TRS(g, s)
    return TRS(tsc, g, s, j_trs)
