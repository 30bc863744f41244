"""The engine's live series: a pipeline of stages pulled in batches.

A stage answers ``_pull()`` with a batch ``(ticks, values)`` of what it has
resolved now (two lists, possibly empty while its source has nothing new), or
``None`` once its source has ended and it holds nothing more.  Sources are an
iterable of observations (finite: it ends when the iterable does) and a pull
reader (live: it never ends).  Element stages call the caller's functions,
once per value, on the host; resampling, gap filling and the windows of the
segmentations are computed by the C++ series kernels over the buffered ticks.

``EngineLiveSeries`` is what ``LiveSeries`` holds as ``_j_live_series``; its
methods are the engine calls the host class makes (``poll``, ``peek``,
``map``, ``resample``, ``innerJoin`` ...), each deriving a new stage.
"""
import decimal
import itertools
import math
import numbers
import time

import numpy as np

from tavori_ts_libs._native import series as _kernels
from tavori_ts_libs.deps.zolt.data_structures.context import FilterFunction, _HostFunction
from tavori_ts_libs.utils.arguments import is_whole_number, whole_number_value
from tavori_ts_libs.utils.overrides import is_own_method

__all__ = ["EngineLiveSeries", "PythonConnector", "EngineObservationStream", "Optional", "source_of_iterable",
           "source_of_reader", "DEFAULT_POLLING_INTERVAL_MS", "BATCH_SIZE"]

# Milliseconds between two pulls while a poll waits for data (interval -1 or none).
DEFAULT_POLLING_INTERVAL_MS = 10
# Observations an iterable source hands on per pull.
BATCH_SIZE = 4096

_INF = math.inf


def _count(value):
    """A count or extent in ticks as an int when it is a whole number of any numeric kind (2.0,
    ``Decimal("2")``, True); anything else unchanged, for the kernels to refuse."""
    return whole_number_value(value, value)


def _default_trs():
    """The engine TRS of a series that has none of its own: 1 ms ticks from the epoch."""
    return _kernels.TRS(1, 0)


def _wrapped_function(func):
    """The function a bridge wrapper holds, where the wrapper's call is the bridge's own (it hands the
    arguments on, a filter's answer taken for its truth as the stages take it); None for anything else,
    a wrapper whose call a subclass redefines included."""
    if not isinstance(func, _HostFunction):
        return None
    base = FilterFunction if isinstance(func, FilterFunction) else _HostFunction
    return func.function if is_own_method(func, "__call__", base) else None


def as_value_function(func, name):
    """The host callable a stage calls with one value.

    Accepts a callable, a function wrapped by the bridge (its function is
    called directly, unless the wrapper's call is redefined) or an
    expression-like object with an ``evaluate`` method (called with the value).
    """
    function = _wrapped_function(func)
    if function is not None:
        return function
    if callable(func):
        return func
    evaluate = getattr(func, "evaluate", None)
    if callable(evaluate):
        return evaluate
    raise TypeError(f"{name} must be a callable, an expression with an evaluate method or a wrapped function, "
                    f"not {type(func).__name__}")


def _engine_interpolation(interpolator, name):
    """("host", function), ("kernel", kind name) or (None, None) for no interpolator."""
    if interpolator is None:
        return None, None
    function = _wrapped_function(interpolator)
    if function is not None:
        return "host", function
    if callable(interpolator):
        return "host", interpolator
    if isinstance(interpolator, _kernels.StreamInterpolator):
        return "kernel", interpolator.kind
    kind = getattr(interpolator, "kind", None)
    if kind == "linear":  # the forecasting models' linear interpolator
        return "kernel", "linear"
    raise TypeError(f"{name} must be a host function of (history, future, time_tick) or an engine interpolator "
                    f"(StreamInterpolator, interpolators.linear), not {type(interpolator).__name__}")


def _numbers(values, what):
    try:
        return np.asarray(values, dtype=np.float64)
    except (TypeError, ValueError):
        raise TypeError(f"{what} with an engine interpolator needs numeric values; use a host interpolation "
                        f"function for other values") from None


def engine_buffer(ticks, values):
    """The engine series of a batch: double, int64, string or record values as the values are."""
    t = np.asarray(ticks, dtype=np.int64)
    if values:
        try:
            arr = np.asarray(values)
        except (ValueError, TypeError, OverflowError):
            arr = None
        if arr is not None and arr.ndim == 1:
            kind = arr.dtype.kind
            if kind == "f":
                return _kernels.DoubleSeries(t, arr)
            if kind == "i":
                return _kernels.Int64Series(t, arr)
            if kind == "U" and all(type(v) is str for v in values):
                return _kernels.StringSeries(t, values)
        return _kernels.RecordSeries(t, list(values))
    return _kernels.DoubleSeries(t, np.empty(0))


class Optional:
    """The engine's optional value: ``isPresent`` and ``get``."""

    def __init__(self, value=None):
        self._value = value

    def isPresent(self):
        return self._value is not None

    def get(self):
        if self._value is None:
            raise ValueError("the optional holds no value")
        return self._value


class EngineLiveSeries:
    """One stage of a streaming pipeline (see the module documentation).

    Parameters
    ----------
    tsc : TSContext
        The library context (host objects handed to the caller's functions
        and sinks are made through it).
    j_trs : engine TRS, optional
        The time reference system of the ticks; a series without one uses
        1 ms ticks from the epoch.
    """

    def __init__(self, tsc, j_trs=None):
        self._tsc = tsc
        # Whether the ticks were given a time reference system; without one they
        # are read as milliseconds from the epoch where a time is needed.
        self._has_trs = j_trs is not None
        self._j_trs = j_trs if j_trs is not None else _default_trs()
        self._pending_ticks = []
        self._pending_values = []
        self._ended = False

    # -- the batch protocol -------------------------------------------------

    def _pull(self):
        """The next batch (two lists), or None at the end of the stream."""
        raise NotImplementedError

    def _next_batch(self):
        """What a peek left pending, else the next batch; None at the end."""
        if self._pending_ticks:
            batch = self._pending_ticks, self._pending_values
            self._pending_ticks, self._pending_values = [], []
            return batch
        if self._ended:
            return None
        batch = self._pull()
        if batch is None:
            self._ended = True
        return batch

    def _fill(self):
        """Pull once into the pending batch when it is empty."""
        if not self._pending_ticks and not self._ended:
            batch = self._pull()
            if batch is None:
                self._ended = True
            else:
                self._pending_ticks, self._pending_values = list(batch[0]), list(batch[1])

    def _buffer(self, ticks, values):
        return engine_buffer(ticks, values)

    # -- reading ------------------------------------------------------------

    def peek(self):
        """An optional of the resolved observations not yet taken (one pull, no waiting)."""
        self._fill()
        if not self._pending_ticks:
            return Optional()
        return Optional(self._buffer(self._pending_ticks, list(self._pending_values)))

    def poll(self, polling_interval=None):
        """The resolved observations, taken out; waits while none exist.

        Raises
        ------
        StopIteration
            Once the stream has ended and everything was taken.
        """
        if polling_interval is not None and not isinstance(polling_interval, (numbers.Real, decimal.Decimal)):
            raise TypeError(f"polling_interval must be a number of milliseconds, not "
                            f"{type(polling_interval).__name__}")
        if polling_interval is None or polling_interval < 0:
            polling_interval = DEFAULT_POLLING_INTERVAL_MS
        polling_interval = float(polling_interval)
        while True:
            self._fill()
            if self._pending_ticks:
                ticks, values = self._pending_ticks, self._pending_values
                self._pending_ticks, self._pending_values = [], []
                return self._buffer(ticks, values)
            if self._ended:
                raise StopIteration("the live series has ended")
            time.sleep(polling_interval / 1000.0)

    def run(self):
        """Pull everything through the pipeline until the stream ends."""
        while True:
            batch = self._next_batch()
            if batch is None:
                return
            if not batch[0]:
                time.sleep(DEFAULT_POLLING_INTERVAL_MS / 1000.0)

    def toObservationStream(self):
        return EngineObservationStream(self)

    # -- deriving stages ------------------------------------------------------

    def addSink(self, sink):
        return _stages._SinkStage(self, sink)

    def map(self, func):
        return _stages._MapStage(self, as_value_function(func, "func"))

    def filter(self, func):
        return _stages._FilterStage(self, as_value_function(func, "func"))

    def flatMap(self, func):
        return _stages._FlatMapStage(self, as_value_function(func, "func"))

    def resample(self, periodicity, interpolator):
        return _stages._ResampleStage(self, periodicity, interpolator)

    def fillna(self, interpolator, null_value=None):
        return _stages._FillStage(self, interpolator, null_value)

    def withTRS(self, j_trs):
        """The ticks re-expressed in ``j_trs``.

        Raises
        ------
        ValueError
            When this series has no time reference system of its own: its
            ticks are no times to re-express.
        """
        if not self._has_trs:
            raise ValueError("with_trs needs a live series on a time reference system, and this one has none: "
                             "give its source a trs (zolt.live_series.from_iterable(..., trs=...) or "
                             "zolt.live_series.queue(..., trs=...))")
        return _stages._TRSStage(self, j_trs)

    def segment(self, window, step=1):
        return _stages._CountSegmentStage(self, window, step)

    def intervalJoin(self, right, filter_func, left_delta, right_delta):
        return _stages._IntervalJoinStage(self, right, as_value_function(filter_func, "filter_func"),
                                          left_delta, right_delta)

    def innerJoin(self, right, join_func):
        return _stages._JoinStage(self, right, "inner", join_func, None, None)

    def leftJoin(self, right, join_func, interpolator):
        return _stages._JoinStage(self, right, "left", join_func, None, interpolator)

    def rightJoin(self, right, join_func, interpolator):
        return _stages._JoinStage(self, right, "right", join_func, interpolator, None)

    def leftOuterJoin(self, right, join_func, interpolator):
        return _stages._JoinStage(self, right, "left_outer", join_func, None, interpolator)

    def rightOuterJoin(self, right, join_func, interpolator):
        return _stages._JoinStage(self, right, "right_outer", join_func, interpolator, None)

    def fullJoin(self, right, join_func, left_interpolator, right_interpolator):
        return _stages._JoinStage(self, right, "full", join_func, left_interpolator, right_interpolator)

    def toString(self):
        return f"{type(self).__name__}(trs={self._j_trs.toString()})"

    __repr__ = toString


class EngineObservationStream:
    """The observations of a stage one by one, as (tick, value) pairs."""

    def __init__(self, stage):
        self._stage = stage
        self._ticks = iter(())
        self._values = iter(())

    def __iter__(self):
        return self

    def __next__(self):
        while True:
            tick = next(self._ticks, None)
            if tick is not None:
                return tick, next(self._values)
            batch = self._stage._next_batch()
            if batch is None:
                raise StopIteration
            if not batch[0]:
                time.sleep(DEFAULT_POLLING_INTERVAL_MS / 1000.0)
            self._ticks, self._values = iter(batch[0]), iter(batch[1])


# -- sources ------------------------------------------------------------------


def _tick_and_value(item):
    try:
        return item.time_tick, item.value  # host Observation
    except AttributeError:
        pass
    try:
        return item.getTimeTick(), item.getValue()  # engine observation
    except AttributeError:
        pass
    try:
        tick, value = item
        return tick, value
    except (TypeError, ValueError):
        raise TypeError(f"a live series takes observations or (tick, value) pairs, not {type(item).__name__}") from None


def _split(items):
    """Ticks and values of a batch of items; the form of the first item is tried for all at once."""
    if not items:
        return [], []
    first = items[0]
    try:
        if isinstance(first, tuple):
            return [item[0] for item in items], [item[1] for item in items]
        if hasattr(first, "time_tick"):
            return [item.time_tick for item in items], [item.value for item in items]
        if hasattr(first, "getTimeTick"):
            return [item.getTimeTick() for item in items], [item.getValue() for item in items]
    except (AttributeError, TypeError, IndexError):
        pass  # mixed forms: item by item
    ticks, values = [], []
    for item in items:
        tick, value = _tick_and_value(item)
        ticks.append(tick)
        values.append(value)
    return ticks, values


_INT64_MIN, _INT64_MAX = -2**63, 2**63 - 1


def _whole_tick(tick):
    """A tick as an int: integers as they are, floats only when they are whole numbers (never truncated)."""
    if is_whole_number(tick):
        return int(tick)
    if isinstance(tick, (float, np.floating)) and math.isfinite(tick) and tick == math.floor(tick):
        return int(tick)
    raise ValueError(f"time ticks must be whole numbers, got {tick!r}")


class _Source(EngineLiveSeries):
    """Base of the sources: every batch is checked to hold whole-number ticks in time order."""

    def __init__(self, tsc, j_trs=None):
        super().__init__(tsc, j_trs)
        self._last_tick = None

    def _checked(self, ticks, values):
        """The batch with its ticks as ints.

        Raises
        ------
        ValueError
            For a tick that is not a whole number, does not fit in 64 bits, or
            comes before the tick handed on before it.
        """
        if not all(type(tick) is int for tick in ticks):
            ticks = [_whole_tick(tick) for tick in ticks]
        if not ticks:
            return ticks, values
        if min(ticks) < _INT64_MIN or max(ticks) > _INT64_MAX:
            raise ValueError("time ticks must fit in 64 bits (signed)")
        previous = ticks[0] if self._last_tick is None else self._last_tick
        # neighbours compared, not differenced: the step between two 64-bit ticks may not fit in 64 bits
        ordered = np.asarray([previous] + ticks, dtype=np.int64)
        backwards = ordered[1:] < ordered[:-1]
        if backwards.any():
            k = int(np.argmax(backwards))
            before = previous if k == 0 else ticks[k - 1]
            raise ValueError(f"time ticks must be in ascending order: tick {ticks[k]} came after tick {before}")
        self._last_tick = ticks[-1]
        return ticks, values


class _IterableSource(_Source):
    """A finite source: the observations of an iterable, in batches; it ends with the iterable."""

    def __init__(self, tsc, observations, j_trs=None, batch_size=BATCH_SIZE):
        super().__init__(tsc, j_trs)
        self._items = iter(observations)
        self._batch_size = batch_size

    def _pull(self):
        items = list(itertools.islice(self._items, self._batch_size))
        return self._checked(*_split(items)) if items else None


class _ReaderSource(_Source):
    """A live source: what a pull reader answers at each poll (parsed item by item).

    The reader's ``poll`` answering None ends the stream.
    """

    def __init__(self, tsc, reader, j_trs=None):
        super().__init__(tsc, j_trs)
        self._reader = reader

    def _pull(self):
        items = self._reader.poll()
        if items is None:
            return None
        parse = self._reader.parse
        return self._checked(*_split([parse(item) for item in items]))


def source_of_iterable(tsc, observations, j_trs=None):
    """An engine live series over an iterable of observations (or (tick, value) pairs)."""
    return _IterableSource(tsc, observations, j_trs)


def source_of_reader(tsc, reader, j_trs=None):
    """An engine live series over a ``PullLiveSeriesReader``."""
    return _ReaderSource(tsc, reader, j_trs)


class PythonConnector:
    """Static entry points of the segmentations over an engine live series."""

    @staticmethod
    def segmentByTime(j_live_series, window, step):
        return _stages._TimeSegmentStage(j_live_series, window, step)

    @staticmethod
    def segmentByAnchor(j_live_series, anchor_op, left_delta, right_delta):
        return _stages._AnchorSegmentStage(j_live_series, anchor_op, left_delta, right_delta)

    @staticmethod
    def segmentByAutoClockTime(j_live_series, min_sample_size, clock_times, factor):
        return _stages._ClockSegmentStage(j_live_series, min_sample_size, clock_times, factor)


# The stages derive from EngineLiveSeries, so their module is read once this one is.
from tavori_ts_libs.deps.zolt.data_structures.live_series import _stages  # noqa: E402
