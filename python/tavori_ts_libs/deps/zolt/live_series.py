"""Factories of live series: over a host queue, over an iterable, and the engine's stream interpolators."""
from tavori_ts_libs.deps.zolt.data_structures.context import get_or_create as _get_context

__all__ = ["queue", "from_iterable", "interpolator"]


_KINDS = ("linear", "previous", "next", "nearest")


def _engine_trs(trs):
    if trs is None:
        return None
    try:
        return trs._j_trs
    except AttributeError:
        raise TypeError(f"trs must be a TRS (a time reference system) or None, not {type(trs).__name__}") from None


def queue(py_queue, trs=None):
    """A ``LiveSeries`` fed from a thread-safe host queue of ``Observation`` objects.

    Producers put observations on the queue from any thread; the series reads
    them through a ``HostQueueSeriesReader`` whenever it is polled.  The
    source is endless: ``run`` and iteration wait for more data.
    Ticks must be whole numbers in time order, as for ``from_iterable``.

    Parameters
    ----------
    py_queue : queue.Queue or alike
    trs : TRS, optional
        The time reference system of the ticks.
    """
    from tavori_ts_libs.deps.zolt.data_structures.io.HostQueueSeriesReader import HostQueueSeriesReader
    from tavori_ts_libs.deps.zolt.data_structures.live_series.LiveSeries import LiveSeries
    from tavori_ts_libs.deps.zolt.data_structures.live_series.stream_stages import source_of_reader
    if not (callable(getattr(py_queue, "qsize", None)) and callable(getattr(py_queue, "get", None))):
        raise TypeError(f"py_queue must be a thread-safe queue (queue.Queue or alike, with qsize and get), not "
                        f"{type(py_queue).__name__}")
    tsc = _get_context()
    return LiveSeries(tsc, source_of_reader(tsc, HostQueueSeriesReader(py_queue), _engine_trs(trs)), trs)


def from_iterable(observations, trs=None):
    """A ``LiveSeries`` over an iterable (a generator, say) of observations or (tick, value) pairs.

    The source is finite: once the iterable is exhausted and everything was
    read, iteration stops, ``poll`` raises ``StopIteration`` and ``run``
    returns.

    Reading raises ValueError at a tick that is not a whole number (a float
    is taken only when whole) or that comes before the tick before it.
    """
    from tavori_ts_libs.deps.zolt.data_structures.live_series.LiveSeries import LiveSeries
    from tavori_ts_libs.deps.zolt.data_structures.live_series.stream_stages import source_of_iterable
    try:
        iter(observations)
    except TypeError:
        raise TypeError(f"observations must be an iterable of observations or (tick, value) pairs, not "
                        f"{type(observations).__name__}") from None
    tsc = _get_context()
    return LiveSeries(tsc, source_of_iterable(tsc, observations, _engine_trs(trs)), trs)


def interpolator(kind="linear"):
    """An engine interpolator of numeric live series: "linear", "previous", "next" or "nearest"."""
    if not isinstance(kind, str):
        raise TypeError(f"kind must be one of {', '.join(map(repr, _KINDS))}, not {type(kind).__name__}")
    return _get_context().packages.series_prep.streaming.interpolators.StreamInterpolator(kind)
