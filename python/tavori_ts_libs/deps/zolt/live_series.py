"""Factories of live series: over a host queue, over an iterable, and the engine's stream interpolators."""
from tavori_ts_libs.deps.zolt.data_structures.context import get_or_create as _get_context

__all__ = ["queue", "from_iterable", "interpolator"]


def _engine_trs(trs):
    return None if trs is None else trs._j_trs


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
    tsc = _get_context()
    return LiveSeries(tsc, source_of_iterable(tsc, observations, _engine_trs(trs)), trs)


def interpolator(kind="linear"):
    """An engine interpolator of numeric live series: "linear", "previous", "next" or "nearest"."""
    return _get_context().packages.series_prep.streaming.interpolators.StreamInterpolator(kind)
