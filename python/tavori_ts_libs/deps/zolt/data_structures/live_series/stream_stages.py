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
from tavori_ts_libs.deps.zolt.data_structures.context import _HostFunction
from tavori_ts_libs.deps.zolt.data_structures.observations.ObservationCollection import (
    ObservationCollection, make_collection)
from tavori_ts_libs.utils.arguments import is_whole_number, whole_number_value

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


def as_value_function(func, name):
    """The host callable a stage calls with one value.

    Accepts a callable, a function wrapped by the bridge (its function is
    called directly) or an expression-like object with an ``evaluate``
    method (called with the value).
    """
    if isinstance(func, _HostFunction):
        return func.function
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
    if isinstance(interpolator, _HostFunction):
        return "host", interpolator.function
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
        return _SinkStage(self, sink)

    def map(self, func):
        return _MapStage(self, as_value_function(func, "func"))

    def filter(self, func):
        return _FilterStage(self, as_value_function(func, "func"))

    def flatMap(self, func):
        return _FlatMapStage(self, as_value_function(func, "func"))

    def resample(self, periodicity, interpolator):
        return _ResampleStage(self, periodicity, interpolator)

    def fillna(self, interpolator, null_value=None):
        return _FillStage(self, interpolator, null_value)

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
        return _TRSStage(self, j_trs)

    def segment(self, window, step=1):
        return _CountSegmentStage(self, window, step)

    def intervalJoin(self, right, filter_func, left_delta, right_delta):
        return _IntervalJoinStage(self, right, as_value_function(filter_func, "filter_func"), left_delta,
                                  right_delta)

    def innerJoin(self, right, join_func):
        return _JoinStage(self, right, "inner", join_func, None, None)

    def leftJoin(self, right, join_func, interpolator):
        return _JoinStage(self, right, "left", join_func, None, interpolator)

    def rightJoin(self, right, join_func, interpolator):
        return _JoinStage(self, right, "right", join_func, interpolator, None)

    def leftOuterJoin(self, right, join_func, interpolator):
        return _JoinStage(self, right, "left_outer", join_func, None, interpolator)

    def rightOuterJoin(self, right, join_func, interpolator):
        return _JoinStage(self, right, "right_outer", join_func, interpolator, None)

    def fullJoin(self, right, join_func, left_interpolator, right_interpolator):
        return _JoinStage(self, right, "full", join_func, left_interpolator, right_interpolator)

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


# -- one-input stages ---------------------------------------------------------


class _Stage(EngineLiveSeries):
    def __init__(self, upstream, j_trs=None):
        super().__init__(upstream._tsc, upstream._j_trs if j_trs is None else j_trs)
        self._has_trs = upstream._has_trs or j_trs is not None
        self._upstream = upstream

    def _pull(self):
        batch = self._upstream._next_batch()
        if batch is None:
            return self._finish()
        return self._apply(*batch)

    def _apply(self, ticks, values):
        raise NotImplementedError

    def _finish(self):
        """What the stage still holds when its input ends (None when nothing)."""
        return None


class _SinkStage(_Stage):
    def __init__(self, upstream, sink):
        super().__init__(upstream)
        self._sink = sink

    def _apply(self, ticks, values):
        if ticks:
            self._sink.dump(ObservationCollection(self._tsc, engine_buffer(ticks, values)))
        return ticks, values


def _batch_input(values):
    """A batch as a numeric array when every value is a number (the engine's
    expressions then read it without converting value by value), else as is."""
    if values:
        kinds = {type(v) for v in values}
        if kinds == {int}:
            return np.asarray(values, dtype=np.int64)
        if kinds <= {float, int}:
            return np.asarray(values, dtype=np.float64)
    return values


def _as_list(result):
    return result.tolist() if isinstance(result, np.ndarray) else list(result)


class _MapStage(_Stage):
    def __init__(self, upstream, func):
        super().__init__(upstream)
        self._func = func
        # An engine expression maps a whole batch in one call.
        self._batch = getattr(func, "evaluate_all", None)

    def _apply(self, ticks, values):
        if self._batch is not None:
            return ticks, _as_list(self._batch(_batch_input(values)))
        return ticks, list(map(self._func, values))


class _FilterStage(_Stage):
    def __init__(self, upstream, func):
        super().__init__(upstream)
        self._func = func
        # An engine filter (or boolean expression) tests a whole batch in one call.
        self._batch = getattr(func, "mask", None) or getattr(func, "evaluate_all", None)

    def _apply(self, ticks, values):
        if self._batch is not None:
            keep = _as_list(self._batch(_batch_input(values)))
        else:
            keep = list(map(self._func, values))
        return list(itertools.compress(ticks, keep)), list(itertools.compress(values, keep))


class _FlatMapStage(_Stage):
    def __init__(self, upstream, func):
        super().__init__(upstream)
        self._func = func

    def _apply(self, ticks, values):
        out_ticks, out_values = [], []
        for tick, value in zip(ticks, values):
            produced = list(self._func(value))
            out_ticks.extend([tick] * len(produced))
            out_values.extend(produced)
        return out_ticks, out_values


class _TRSStage(_Stage):
    """Ticks re-expressed in another time reference system."""

    def __init__(self, upstream, j_trs):
        super().__init__(upstream, j_trs)
        self._from = upstream._j_trs

    def _apply(self, ticks, values):
        if not ticks:
            return ticks, values
        times = self._from.toTimes(np.asarray(ticks, dtype=np.int64))
        return self._j_trs.toTimeTicks(times).tolist(), values


def _neighbours(tsc, ticks, values, position):
    """History (the observation before position) and future (the one at position) as collections."""
    h = make_collection(tsc, ticks[position - 1:position], values[position - 1:position]) if position > 0 \
        else make_collection(tsc, [], [])
    f = make_collection(tsc, ticks[position:position + 1], values[position:position + 1])
    return h, f


def _values_at(tsc, mode, how, known_ticks, known_values, queries, what):
    """Values at the query ticks from known observations, by a kernel kind or a host function."""
    if not queries:
        return []
    if mode == "kernel":
        return _kernels.interpolate_at(np.asarray(known_ticks, dtype=np.int64), _numbers(known_values, what),
                                       np.asarray(queries, dtype=np.int64), how).tolist()
    positions = np.searchsorted(np.asarray(known_ticks, dtype=np.int64), np.asarray(queries, dtype=np.int64),
                                side="left").tolist()
    out = []
    for q, p in zip(queries, positions):
        if p < len(known_ticks) and known_ticks[p] == q:
            out.append(known_values[p])
        elif mode is None:  # no interpolator: a missing value stays none
            out.append(None)
        else:
            h, f = _neighbours(tsc, known_ticks, known_values, p)
            out.append(how(h, f, q))
    return out


class _ResampleStage(_Stage):
    """Values at the multiples of the periodicity, from the last one at or after the first tick up to the last tick."""

    def __init__(self, upstream, periodicity, interpolator):
        super().__init__(upstream)
        period = whole_number_value(periodicity)
        if period is None or period < 1:
            raise ValueError(f"periodicity must be a positive whole number of ticks, got {periodicity!r}")
        self._period = period
        self._mode, self._how = _engine_interpolation(interpolator, "func")
        if self._mode is None:
            raise TypeError("func must be a host function of (history, future, time_tick) or an engine "
                            "interpolator, not None")
        self._carry_ticks, self._carry_values = [], []
        self._next = None

    def _apply(self, ticks, values):
        if not ticks:
            return [], []
        known_ticks = self._carry_ticks + list(ticks)
        known_values = self._carry_values + list(values)
        if self._next is None:  # the first multiple at or after the first tick, perhaps past the tick range
            self._next = -(-int(known_ticks[0]) // self._period) * self._period
        # the next multiple lies past the last tick (or past the tick range): no new grid tick yet
        grid = [] if self._next > known_ticks[-1] else \
            _kernels.grid_ticks(self._next, known_ticks[-1], self._period).tolist()
        out = _values_at(self._tsc, self._mode, self._how, known_ticks, known_values, grid, "resample")
        if grid:
            self._next = grid[-1] + self._period
        self._carry_ticks, self._carry_values = known_ticks[-1:], known_values[-1:]
        return grid, out


def _is_missing(value, null_value):
    if null_value is None:
        return value is None or (isinstance(value, float) and value != value)
    if isinstance(null_value, float) and null_value != null_value:
        return isinstance(value, (float, np.floating)) and value != value
    return value == null_value


class _FillStage(_Stage):
    """Missing values replaced by interpolation; a run of missing values waits for the next known one."""

    def __init__(self, upstream, interpolator, null_value):
        super().__init__(upstream)
        self._mode, self._how = _engine_interpolation(interpolator, "interpolator")
        self._null = null_value
        self._ticks, self._values = [], []  # the last known observation, then what waits
        self._known_before = 0  # 1 when the buffer starts with a known observation kept as history

    def _resolve(self, final):
        ticks, values, hist = self._ticks, self._values, self._known_before
        missing = [i >= hist and _is_missing(v, self._null) for i, v in enumerate(values)]
        known = [i for i, m in enumerate(missing) if not m]
        if final:
            cut = len(ticks)
        else:  # a missing value waits for the next known one
            cut = known[-1] + 1 if known else hist
        holes = [i for i in range(hist, cut) if missing[i]]
        filled = _values_at(self._tsc, self._mode, self._how, [ticks[i] for i in known], [values[i] for i in known],
                            [ticks[i] for i in holes], "fillna")
        out_values = values[hist:cut]
        for i, v in zip(holes, filled):
            out_values[i - hist] = v
        out = ticks[hist:cut], out_values
        last = [i for i in known if i < cut]
        if last:  # the last known observation stays as history, then what waits
            self._ticks, self._values = [ticks[last[-1]]] + ticks[cut:], [values[last[-1]]] + values[cut:]
            self._known_before = 1
        else:
            self._ticks, self._values = ticks[cut:], values[cut:]
            self._known_before = 0
        return out

    def _apply(self, ticks, values):
        self._ticks = self._ticks + list(ticks)
        self._values = self._values + list(values)
        return self._resolve(final=False)

    def _finish(self):
        if len(self._ticks) <= self._known_before:
            return None
        return self._resolve(final=True)


class _CountSegmentStage(_Stage):
    """Windows of `window` observations sliding by `step`; a segment is an engine series at its first tick."""

    def __init__(self, upstream, window, step):
        super().__init__(upstream)
        self._window, self._step = window, step = _count(window), _count(step)
        _kernels.count_windows(0, window, step)  # refuses a window or step below 1 now
        self._ticks, self._values = [], []

    def _apply(self, ticks, values):
        self._ticks.extend(ticks)
        self._values.extend(values)
        begins, ends = _kernels.count_windows(len(self._ticks), self._window, self._step)
        out_ticks, out_values = [], []
        for b, e in zip(begins.tolist(), ends.tolist()):
            out_ticks.append(self._ticks[b])
            out_values.append(self._buffer(self._ticks[b:e], self._values[b:e]))
        drop = len(begins) * self._step
        del self._ticks[:drop], self._values[:drop]
        return out_ticks, out_values


class _WindowStage(_Stage):
    """Base of the tick-based segmentations: buffers ticks, emits complete windows."""

    def __init__(self, upstream):
        super().__init__(upstream)
        self._ticks, self._values = [], []

    def _segments(self, begins, ends, starts):
        out_ticks, out_values = [], []
        for b, e, s in zip(begins, ends, starts):
            if e > b:
                out_ticks.append(s)
                out_values.append(self._buffer(self._ticks[b:e], self._values[b:e]))
        return out_ticks, out_values

    def _drop_before(self, tick):
        k = int(np.searchsorted(np.asarray(self._ticks, dtype=np.int64), tick, side="left"))
        del self._ticks[:k], self._values[:k]


class _TimeSegmentStage(_WindowStage):
    """Windows [s, s + window) of ticks, s = first tick, first tick + step, ..."""

    def __init__(self, upstream, window, step):
        super().__init__(upstream)
        window, step = _count(window), _count(step)
        _kernels.time_windows([], 0, window, step, 0)  # refuses a window or step below 1 now
        self._window, self._step = window, step
        self._start = None

    def _cut(self, horizon):
        """The windows complete by the horizon; None: every window starting by the last tick (the end)."""
        if self._start is None or not self._ticks or self._start > self._ticks[-1]:
            return [], []
        begins, ends = _kernels.time_windows(np.asarray(self._ticks, dtype=np.int64), self._start, self._window,
                                             self._step, horizon)
        starts = [self._start + k * self._step for k in range(len(begins))]
        out = self._segments(begins.tolist(), ends.tolist(), starts)
        self._start += len(begins) * self._step  # may lie past the tick range
        if self._start > self._ticks[-1]:  # no later window holds a buffered tick
            del self._ticks[:], self._values[:]
        else:
            self._drop_before(self._start)
        return out

    def _apply(self, ticks, values):
        if ticks and self._start is None:
            self._start = ticks[0]
        self._ticks.extend(ticks)
        self._values.extend(values)
        return self._cut(self._ticks[-1] if self._ticks else 0)

    def _finish(self):
        if not self._ticks:
            return None
        return self._cut(None)


class _AnchorSegmentStage(_WindowStage):
    """For each value passing the anchor test, the ticks within left_delta before and right_delta after it."""

    def __init__(self, upstream, anchor_op, left_delta, right_delta):
        super().__init__(upstream)
        self._test = as_value_function(anchor_op, "anchor_op")
        self._left, self._right = _count(left_delta), _count(right_delta)
        self._anchors = []

    def _cut(self, horizon):
        ready = [a for a in self._anchors if a + self._right <= horizon]
        if not ready:
            return [], []
        begins, ends = _kernels.anchor_windows(np.asarray(self._ticks, dtype=np.int64),
                                               np.asarray(ready, dtype=np.int64), self._left, self._right)
        out = self._segments(begins.tolist(), ends.tolist(), ready)
        self._anchors = self._anchors[len(ready):]
        if self._anchors or self._ticks:  # a window after its anchor may have dropped every tick
            self._drop_before((self._anchors[0] if self._anchors else self._ticks[-1] + 1) - self._left)
        return out

    def _apply(self, ticks, values):
        self._anchors.extend(t for t, v in zip(ticks, values) if self._test(v))
        self._ticks.extend(ticks)
        self._values.extend(values)
        return self._cut(self._ticks[-1] if self._ticks else -_INF)

    def _finish(self):
        if not self._anchors:
            return None
        return self._cut(_INF)


_DAY_MS = 86_400_000


def _clock_millis(clock_time):
    """Milliseconds after midnight of a clock time ("HH:MM[:SS]", datetime.time or milliseconds)."""
    if isinstance(clock_time, str):
        try:
            parts = [float(p) for p in clock_time.split(":")]
        except ValueError:
            parts = [math.nan]  # unreadable
        parts += [0.0] * (3 - len(parts))
        if len(parts) != 3 or not (0 <= parts[0] < 24 and 0 <= parts[1] < 60 and 0 <= parts[2] < 60):
            raise ValueError(f"clock_times holds {clock_time!r}, not a clock time \"HH:MM[:SS]\" of the day "
                             f"(hours 0-23, minutes and seconds 0-59)")
        return int(round((parts[0] * 3600 + parts[1] * 60 + parts[2]) * 1000))
    if hasattr(clock_time, "hour"):
        return ((clock_time.hour * 60 + clock_time.minute) * 60 + clock_time.second) * 1000 \
            + clock_time.microsecond // 1000
    if is_whole_number(clock_time):
        return int(clock_time) % _DAY_MS
    raise TypeError(f"clock_times holds clock times (\"HH:MM[:SS]\", datetime.time or milliseconds after "
                    f"midnight), not {type(clock_time).__name__}")


class _ClockSegmentStage(_WindowStage):
    """Segments between clock times of the day, `factor` clock spans each, of at least min_sample_size ticks."""

    def __init__(self, upstream, min_sample_size, clock_times, factor):
        super().__init__(upstream)
        self._clock = np.array(sorted({_clock_millis(c) for c in clock_times}), dtype=np.int64)
        if not len(self._clock):
            raise ValueError("clock_times must hold at least one clock time")
        whole_factor = whole_number_value(factor)
        if whole_factor is None or whole_factor < 1:
            raise ValueError(f"factor must be a positive whole number of clock spans, got {factor!r}")
        self._factor, self._min = whole_factor, _count(min_sample_size)
        self._ids = []

    def _segment_ids(self, ticks):
        times = self._j_trs.toTimes(np.asarray(ticks, dtype=np.int64))
        days, tod = np.divmod(times, _DAY_MS)
        slots = days * len(self._clock) + np.searchsorted(self._clock, tod, side="right")
        return (slots // self._factor).tolist()

    def _emit(self, upto):
        out_ticks, out_values = [], []
        i = 0
        while i < upto:
            j = i
            while j < upto and self._ids[j] == self._ids[i]:
                j += 1
            if j - i >= self._min:
                out_ticks.append(self._ticks[i])
                out_values.append(self._buffer(self._ticks[i:j], self._values[i:j]))
            i = j
        del self._ticks[:upto], self._values[:upto], self._ids[:upto]
        return out_ticks, out_values

    def _apply(self, ticks, values):
        if not ticks:
            return [], []
        self._ids.extend(self._segment_ids(ticks))
        self._ticks.extend(ticks)
        self._values.extend(values)
        last = self._ids[-1]
        upto = next((k for k in range(len(self._ids) - 1, -1, -1) if self._ids[k] != last), -1) + 1
        return self._emit(upto)

    def _finish(self):
        return self._emit(len(self._ticks)) if self._ticks else None


# -- two-input stages ---------------------------------------------------------


class _Side:
    """The buffered, not yet joined observations of one input of a two-input stage."""

    def __init__(self, stage):
        self.stage = stage
        self.ticks, self.values = [], []
        self.ended = False
        self.last = -_INF  # the latest tick seen: everything up to it has arrived

    def pull(self):
        if self.ended:
            return
        batch = self.stage._next_batch()
        if batch is None:
            self.ended = True
        elif batch[0]:
            self.ticks.extend(batch[0])
            self.values.extend(batch[1])
            self.last = batch[0][-1]

    def horizon(self):
        return _INF if self.ended else self.last


class _TwoInputStage(EngineLiveSeries):
    def __init__(self, left, right):
        super().__init__(left._tsc, left._j_trs)
        self._has_trs = left._has_trs
        self._l, self._r = _Side(left), _Side(right)

    def _pull(self):
        # pull the side that lags behind (both when level), so neither buffer runs far ahead
        lh, rh = self._l.horizon(), self._r.horizon()
        if lh <= rh:
            self._l.pull()
        if rh <= lh:
            self._r.pull()
        out = self._resolve(min(self._l.horizon(), self._r.horizon()))
        if not out[0] and self._l.ended and self._r.ended and self._drained():
            return None
        return out


class _JoinStage(_TwoInputStage):
    """Temporal joins tick by tick.

    inner: ticks of both; left / right: every tick of that side; left_outer /
    right_outer: ticks of that side the other lacks; full: every tick of
    either.  A side without a value at a tick is interpolated.
    """

    def __init__(self, left, right, how, join_func, left_interpolator, right_interpolator):
        super().__init__(left, right)
        self._how = how
        self._join = as_value_function(join_func, "join_func")
        self._interp = (_engine_interpolation(left_interpolator, "left interpolator"),
                        _engine_interpolation(right_interpolator, "right interpolator"))
        self._history = ([], []), ([], [])  # (ticks, values) of the last resolved observation per side

    def _drained(self):
        return not self._l.ticks and not self._r.ticks

    def _ticks_to_join(self, lt, rt):
        how = self._how
        if how == "inner":
            return sorted(set(lt) & set(rt))
        if how == "left":
            return list(lt)
        if how == "right":
            return list(rt)
        if how == "left_outer":
            r = set(rt)
            return [t for t in lt if t not in r]
        if how == "right_outer":
            l_ = set(lt)
            return [t for t in rt if t not in l_]
        return sorted(set(lt) | set(rt))

    def _side_values(self, side, history, interp, queries):
        ticks = history[0] + side.ticks
        values = history[1] + side.values
        mode, how = interp
        return _values_at(self._tsc, mode, how, ticks, values, queries, "a join")

    def _resolve(self, horizon):
        nl = int(np.searchsorted(np.asarray(self._l.ticks, dtype=np.float64), horizon, side="right"))
        nr = int(np.searchsorted(np.asarray(self._r.ticks, dtype=np.float64), horizon, side="right"))
        joined = self._ticks_to_join(self._l.ticks[:nl], self._r.ticks[:nr])
        lv = self._side_values(self._l, self._history[0], self._interp[0], joined)
        rv = self._side_values(self._r, self._history[1], self._interp[1], joined)
        out_values = [self._join(a, b) for a, b in zip(lv, rv)]
        self._history = tuple(
            ((side.ticks[n - 1:n], side.values[n - 1:n]) if n else hist)
            for side, n, hist in ((self._l, nl, self._history[0]), (self._r, nr, self._history[1])))
        del self._l.ticks[:nl], self._l.values[:nl], self._r.ticks[:nr], self._r.values[:nr]
        return joined, out_values


class _IntervalJoinStage(_TwoInputStage):
    """Each left value passing the test, joined to the right values within its interval: [left, [right values]]."""

    def __init__(self, left, right, test, left_delta, right_delta):
        super().__init__(left, right)
        self._test = test
        self._left_delta, self._right_delta = _count(left_delta), _count(right_delta)
        self._points_ticks, self._points_values = [], []

    def _drained(self):
        return not self._points_ticks

    def _resolve(self, horizon):
        keep = [self._test(v) for v in self._l.values]
        self._points_ticks.extend(itertools.compress(self._l.ticks, keep))
        self._points_values.extend(itertools.compress(self._l.values, keep))
        self._l.ticks, self._l.values = [], []
        right_horizon = self._r.horizon()
        n = 0
        while n < len(self._points_ticks) and self._points_ticks[n] + self._right_delta <= right_horizon:
            n += 1
        if not n:
            return [], []
        ticks, values = self._points_ticks[:n], self._points_values[:n]
        begins, ends = _kernels.anchor_windows(np.asarray(self._r.ticks, dtype=np.int64),
                                               np.asarray(ticks, dtype=np.int64), self._left_delta,
                                               self._right_delta)
        out = [[v, self._r.values[b:e]] for v, b, e in zip(values, begins.tolist(), ends.tolist())]
        del self._points_ticks[:n], self._points_values[:n]
        next_point = self._points_ticks[0] if self._points_ticks else self._l.horizon()
        if next_point != _INF and next_point != -_INF:
            k = int(np.searchsorted(np.asarray(self._r.ticks, dtype=np.int64), next_point - self._left_delta))
            del self._r.ticks[:k], self._r.values[:k]
        return ticks, out


class PythonConnector:
    """Static entry points of the segmentations over an engine live series."""

    @staticmethod
    def segmentByTime(j_live_series, window, step):
        return _TimeSegmentStage(j_live_series, window, step)

    @staticmethod
    def segmentByAnchor(j_live_series, anchor_op, left_delta, right_delta):
        return _AnchorSegmentStage(j_live_series, anchor_op, left_delta, right_delta)

    @staticmethod
    def segmentByAutoClockTime(j_live_series, min_sample_size, clock_times, factor):
        return _ClockSegmentStage(j_live_series, min_sample_size, clock_times, factor)
