"""The stages an engine live series derives: element stages, resampling and gap filling,
the segmentations and the joins (see `stream_stages`)."""
import itertools
import math

import numpy as np

from tavori_ts_libs._native import expressions as _expressions
from tavori_ts_libs._native import series as _kernels
from tavori_ts_libs.deps.zolt.data_structures.live_series.stream_stages import (
    _INF, EngineLiveSeries, _count, _engine_interpolation, _numbers, as_value_function, engine_buffer)
from tavori_ts_libs.deps.zolt.data_structures.observations.ObservationCollection import (
    ObservationCollection, make_collection)
from tavori_ts_libs.utils.arguments import is_whole_number, whole_number_value
from tavori_ts_libs.utils.overrides import is_own_method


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


def _batch_method(func, kind, name):
    """The batch method ``name`` of an engine expression (or filter) of class ``kind``, which gives
    what calling it on each value gives; None for any other function (a caller's own, a subclass
    redefining either method), which is called value by value."""
    if isinstance(func, kind) and is_own_method(func, "__call__", kind) and is_own_method(func, name, kind):
        return getattr(func, name)
    return None


def _as_list(result):
    return result.tolist() if isinstance(result, np.ndarray) else list(result)


class _MapStage(_Stage):
    def __init__(self, upstream, func):
        super().__init__(upstream)
        self._func = func
        # An engine expression maps a whole batch in one call.
        self._batch = _batch_method(func, _expressions.Expression, "evaluate_all")

    def _apply(self, ticks, values):
        if self._batch is not None:
            return ticks, _as_list(self._batch(_batch_input(values)))
        return ticks, list(map(self._func, values))


class _FilterStage(_Stage):
    def __init__(self, upstream, func):
        super().__init__(upstream)
        self._func = func
        # An engine filter (or boolean expression) tests a whole batch in one call.
        self._batch = (_batch_method(func, _expressions.ExpressionFilter, "mask")
                       or _batch_method(func, _expressions.Expression, "evaluate_all"))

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
