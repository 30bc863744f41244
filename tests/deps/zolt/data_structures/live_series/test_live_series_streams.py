"""Live series end to end: sources, element stages, resampling, filling, joins, segments and sinks."""
import datetime
import decimal
import math
import queue
import threading

import numpy as np
import pandas as pd
import pytest

from tavori_ts_libs.deps import zolt
from tavori_ts_libs.deps.zolt.data_structures.io.DataSink import DataSink
from tavori_ts_libs.deps.zolt.data_structures.live_series import stream_stages

DAY_MS = 86_400_000


class ListSink(DataSink):
    def __init__(self):
        self.items = []

    def dump(self, observations):
        self.items.extend(observations)


def stream(pairs):
    return zolt.live_series.from_iterable(iter(pairs))


def pairs_of(live):
    """Everything a live series hands out, read by iteration, as (tick, value) pairs."""
    out = []
    for ts in live:
        frame = ts.materialize()
        out.extend(zip(frame.ticks.tolist(), list(frame.values)))
    return out


@pytest.fixture
def small_batches(monkeypatch):
    """Sources hand on 3 observations per pull, so stages see several batches."""
    monkeypatch.setattr(stream_stages, "BATCH_SIZE", 3)
    monkeypatch.setattr(stream_stages._IterableSource.__init__, "__defaults__", (None, 3))


def test_finite_source_ends_iteration_poll_and_run(small_batches):
    live = stream([(t, float(t)) for t in range(7)])
    assert [len(ts) for ts in live] == [3, 3, 1]
    with pytest.raises(StopIteration):
        live.poll()
    sink = ListSink()
    assert stream([(t, t) for t in range(7)]).add_sink(sink).run() is None
    assert [o.time_tick for o in sink.items] == list(range(7))


def test_peek_takes_nothing_out(small_batches):
    live = stream([(t, t) for t in range(5)])
    first = live.peek()
    assert first._trs is None and list(first.materialize().ticks) == [0, 1, 2]
    assert list(live.poll().materialize().ticks) == [0, 1, 2]
    assert list(live.poll().materialize().ticks) == [3, 4]
    assert live.peek() is None


@pytest.mark.parametrize("pairs, message", [
    ([(0, 1.0), (1.5, 2.0), (2.9, 3.0), (0.5, 9.0)], "time ticks must be whole numbers, got 1.5"),
    ([(0, 1.0), (1, 2.0), (3, 3.0), (2, 4.0)], "ascending order: tick 2 came after tick 3"),  # across batches
    ([(0, 1.0), (2, 2.0), (1, 3.0)], "ascending order: tick 1 came after tick 2"),
    ([(True, 1.0)], "time ticks must be whole numbers, got True"),
    ([(math.nan, 1.0)], "time ticks must be whole numbers, got nan"),
    ([(2**63, 1.0)], "time ticks must fit in 64 bits"),
])
def test_sources_refuse_ticks_they_would_truncate_or_reorder(small_batches, pairs, message):
    with pytest.raises(ValueError, match=message):
        pairs_of(stream(pairs))


def test_queue_source_refuses_a_tick_that_goes_back_in_time():
    q = queue.Queue()
    for tick in (5, 3):
        q.put(zolt.observation(tick, 1.0))
    with pytest.raises(ValueError, match="tick 3 came after tick 5"):
        zolt.live_series.queue(q).poll()


def test_sources_take_whole_floats_and_repeated_ticks(small_batches):
    assert pairs_of(stream([(0.0, 1.0), (2.0, 2.0), (2, 3.0), (np.int64(4), 4.0)])) == [
        (0, 1.0), (2, 2.0), (2, 3.0), (4, 4.0)]


@pytest.mark.parametrize("ticks", [
    [-2**63, 2**63 - 1],
    [-2**62, 2**62, 2**62 + 5],
    [-2**63, -2**63 + 1, -2**63 + 2, 2**63 - 1],  # the long step between two batches
])
def test_sources_take_ascending_ticks_whose_steps_do_not_fit_in_64_bits(small_batches, ticks):
    assert pairs_of(stream([(t, 1.0) for t in ticks])) == [(t, 1.0) for t in ticks]


def test_element_stages(small_batches):
    live = stream([(t, t) for t in range(6)])
    out = pairs_of(live.map(lambda v: v * 10).filter(lambda v: v != 20).flatmap(lambda v: [v] * (v % 20 // 10 + 1)))
    assert out == [(0, 0), (1, 10), (1, 10), (3, 30), (3, 30), (4, 40), (5, 50), (5, 50)]


def test_expressions_and_wrapped_functions_flow_through_the_stages(small_batches):
    from tavori_ts_libs.deps.zolt.data_structures.context import UnaryMapFunction
    from tavori_ts_libs.deps.zolt.functions import expressions as ex
    live = stream([(t, t - 2) for t in range(5)]).filter(ex.gt(ex.id(), 0)).map(UnaryMapFunction(lambda v: -v))
    assert pairs_of(live) == [(3, -1), (4, -2)]


class _KeepAboveOne:
    """A caller's test that happens to carry an attribute named like the engine filters' batch method."""
    mask = 0xFF

    def __call__(self, value):
        return value > 1


class _Square:
    """A caller's map function with an ``evaluate_all`` of its own that is not its per-value result."""

    def evaluate_all(self, values):
        return [0] * len(values)

    def __call__(self, value):
        return value * value


@pytest.mark.parametrize("derive, expected", [
    (lambda live: live.filter(_KeepAboveOne()), [(2, 2), (3, 3)]),
    (lambda live: live.map(_Square()), [(0, 0), (1, 1), (2, 4), (3, 9)]),
])
def test_element_stages_call_a_callers_function_on_each_value(small_batches, derive, expected):
    assert pairs_of(derive(stream([(t, t) for t in range(4)]))) == expected


@pytest.mark.parametrize("derive, expected", [
    (lambda live: [live.poll(decimal.Decimal(5))], [0, 1, 2, 3, 4, 5]),
    (lambda live: [live.poll(True)], [0, 1, 2, 3, 4, 5]),
    (lambda live: live.resample(2.0, lambda h, f, ts: 0.0), [0, 2, 4]),
    (lambda live: live.resample(decimal.Decimal(2), lambda h, f, ts: 0.0), [0, 2, 4]),
    (lambda live: live.resample(True, lambda h, f, ts: 0.0), [0, 1, 2, 3, 4, 5]),
    (lambda live: live.interval_join(stream([(0, 7)]), lambda v: v == 0.0, 0.0, decimal.Decimal(0)), [0]),
])
def test_counts_and_extents_of_any_numeric_kind_are_taken(derive, expected):
    ticks = []
    for ts in derive(stream([(t, float(t)) for t in range(6)])):
        ticks.extend(ts.materialize().ticks.tolist())
    assert ticks == expected


@pytest.mark.parametrize("segment, expected", [
    (lambda live: live.segment(3.0, decimal.Decimal(3)), [[0, 1, 2], [3, 4, 5]]),
    (lambda live: live.segment_by_time(decimal.Decimal(3), 3.0), [[0, 1, 2], [3, 4, 5]]),
    (lambda live: live.segment_by_anchor(lambda v: v == 2.0, 1.0, decimal.Decimal(1)), [[1, 2, 3]]),
    (lambda live: live.segment_by_auto_clock_time([0], 1.0, decimal.Decimal(2)), [[0, 1, 2, 3, 4, 5]]),
])
def test_segment_sizes_of_any_numeric_kind_are_taken(segment, expected):
    seg_live = segment(stream([(t, float(t)) for t in range(6)]))
    assert [list(s.materialize().ticks) for ts in seg_live for s in seg_live.segments(ts)] == expected


def test_poll_refuses_an_interval_that_is_not_a_number():
    with pytest.raises(TypeError, match="polling_interval must be a number of milliseconds"):
        stream([(0, 1)]).poll("soon")


def test_engine_interpolators_and_kernels_refuse_unknown_kinds():
    from tavori_ts_libs._native import series
    with pytest.raises(ValueError, match="allowed: linear, previous, next, nearest"):
        zolt.live_series.interpolator("cubic")
    with pytest.raises(ValueError, match="allowed"):
        series.interpolate_at([0, 1], [0.0, 1.0], [0], "spline")
    with pytest.raises(ValueError, match="window must be at least 1"):
        stream([(0, 1)]).segment(0)
    with pytest.raises(TypeError, match="needs numeric values"):
        pairs_of(stream([(0, "a"), (2, "b")]).resample(1, zolt.live_series.interpolator()))


def test_queue_source_reads_what_a_producer_thread_puts():
    q = queue.Queue()
    live = zolt.live_series.queue(q)

    def produce():
        for t in range(5):
            q.put_nowait(zolt.observation(t, float(t)))

    producer = threading.Thread(target=produce)
    producer.start()
    producer.join()
    got = []
    while len(got) < 5:
        got.extend(live.poll(1).materialize().ticks.tolist())
    assert got == list(range(5))


def test_queue_source_with_nothing_queued_yet_waits_for_the_producer():
    q = queue.Queue()
    live = zolt.live_series.queue(q)
    assert live.peek() is None
    timer = threading.Timer(0.05, q.put_nowait, args=(zolt.observation(3, 1.5),))
    timer.start()
    got = live.poll(1).materialize().ticks.tolist()
    timer.join()
    assert got == [3]


def test_observation_stream_hands_out_observations_one_by_one(small_batches):
    obs = list(stream([(t, t * 2) for t in range(4)]).to_observation_stream())
    assert [(o.time_tick, o.value) for o in obs] == [(0, 0), (1, 2), (2, 4), (3, 6)]


@pytest.mark.parametrize("kind, expect", [
    ("linear", [5.0, 12.5, 17.5, 25.0]),
    ("previous", [0.0, 10.0, 10.0, 20.0]),
    ("next", [10.0, 20.0, 20.0, 30.0]),
    ("nearest", [0.0, 10.0, 20.0, 20.0]),  # a tie takes the earlier
])
def test_resample_by_engine_interpolator_over_batches(small_batches, kind, expect):
    live = stream([(1, 0.0), (3, 10.0), (7, 20.0), (9, 30.0)])
    out = pairs_of(live.resample(2, zolt.live_series.interpolator(kind)))
    assert out == list(zip([2, 4, 6, 8], expect))


def test_resample_by_host_function_gets_history_future_and_tick(small_batches):
    seen = []

    def interp(h, f, ts):
        seen.append((list(h.ticks), list(f.ticks), ts))
        return -1.0

    out = pairs_of(stream([(1, 5.0), (4, 6.0)]).resample(2, interp))
    assert out == [(2, -1.0), (4, 6.0)] and seen == [([1], [4], 2)]


def test_resample_refuses_a_bad_periodicity():
    with pytest.raises(ValueError, match="periodicity must be a positive whole number of ticks"):
        stream([(0, 1.0)]).resample(0, zolt.live_series.interpolator())


@pytest.mark.parametrize("null_value, values", [
    (None, [1.0, None, math.nan, 4.0, None]),
    (-1, [1.0, -1, -1, 4.0, -1]),
])
def test_fillna_waits_for_the_next_known_value(small_batches, null_value, values):
    live = stream(list(zip(range(5), values)))
    out = pairs_of(live.fillna(zolt.live_series.interpolator("linear"), null_value))
    assert out == [(0, 1.0), (1, 2.0), (2, 3.0), (3, 4.0), (4, 4.0)]


LEFT = [(0, 1.0), (2, 3.0), (4, 5.0)]
RIGHT = [(1, 10.0), (2, 20.0), (3, 30.0)]


@pytest.mark.parametrize("method, ticks", [
    ("inner_join", [2]),
    ("left_join", [0, 2, 4]),
    ("right_join", [1, 2, 3]),
    ("left_outer_join", [0, 4]),
    ("right_outer_join", [1, 3]),
    ("full_join", [0, 1, 2, 3, 4]),
])
def test_join_ticks_and_default_pairs(small_batches, method, ticks):
    out = pairs_of(getattr(stream(LEFT), method)(stream(RIGHT)))
    assert [t for t, _ in out] == ticks
    for t, (left, right) in out:
        assert left == dict(LEFT).get(t) and right == dict(RIGHT).get(t)


def test_full_join_with_engine_interpolators_and_join_function(small_batches):
    linear = zolt.live_series.interpolator("linear")
    out = pairs_of(stream(LEFT).full_join(stream(RIGHT), lambda l, r: (l, r), linear, linear))
    assert out == [(0, (1.0, 10.0)), (1, (2.0, 10.0)), (2, (3.0, 20.0)), (3, (4.0, 30.0)), (4, (5.0, 30.0))]


def test_interval_join(small_batches):
    left = stream([(0, 1), (5, 0), (10, 1)])
    right = stream([(t, t) for t in range(12)])
    out = pairs_of(left.interval_join(right, lambda v: v == 1, 1, 2))
    assert out == [(0, [1, [0, 1, 2]]), (10, [1, [9, 10, 11]])]


def test_interval_join_reads_both_sides_as_they_go(small_batches):
    reads = []

    def left():
        for t in range(0, 300, 10):
            reads.append(t)
            yield (t, 1)

    right = stream([(t, t) for t in range(300)])
    live = zolt.live_series.from_iterable(left()).interval_join(right, lambda v: True, 0, 1)
    assert [list(live.poll().materialize().ticks) for _ in range(2)] == [[0], [10]]
    assert len(reads) <= 6  # the left side was not read ahead to its end
    assert len(pairs_of(live)) == 28


def test_segmentations(small_batches):
    def ticks(seg_live):
        return [[list(s.materialize().ticks) for s in seg_live.segments(ts)] for ts in seg_live]

    data = [(t, float(t)) for t in (0, 1, 2, 4, 5, 7, 9, 10)]
    assert sum(ticks(stream(data).segment(3, 3)), []) == [[0, 1, 2], [4, 5, 7]]
    assert sum(ticks(stream(data).segment_by_time(4)), []) == [[0, 1, 2], [4, 5, 7], [9, 10]]
    assert sum(ticks(stream(data).segment_by_anchor(lambda v: v in (4.0, 10.0), 2, 1)), []) == [[2, 4, 5], [9, 10]]
    # windows lying wholly after their anchors (a negative left reach) may leave nothing buffered
    assert sum(ticks(stream(data).segment_by_anchor(lambda v: v in (4.0, 9.0, 10.0), -1, 1)), []) == [[5], [10]]


def test_segment_by_anchor_calls_a_bridge_wrapper_whose_call_is_redefined(small_batches):
    from tavori_ts_libs.deps.zolt.data_structures.context import FilterFunction

    class AnchorAtFour(FilterFunction):
        def __call__(self, value):
            return value == 4.0

    live = stream([(t, float(t)) for t in range(8)]).segment_by_anchor(AnchorAtFour(lambda v: True), 1, 1)
    assert [[list(s.materialize().ticks) for s in live.segments(ts)] for ts in live] == [[[3, 4, 5]]]


def test_segment_by_auto_clock_time_cuts_at_clock_times():
    hours = [(h * 3_600_000, float(h)) for h in range(48)]
    live = stream(hours).segment_by_auto_clock_time(["06:00", "18:00"], 1, min_sample_size=3)
    segs = [s for ts in live for s in live.segments(ts)]
    assert [list(s.materialize().values)[:2] for s in segs] == [[0.0, 1.0], [6.0, 7.0], [18.0, 19.0], [30.0, 31.0],
                                                                 [42.0, 43.0]]
    assert [len(s) for s in segs] == [6, 12, 12, 12, 6]


@pytest.mark.parametrize("clock_time", ["25:00", "-1:00", "06:60", "06:00:75", "aa", "6:00:00:00", ""])
def test_clock_times_outside_the_day_or_unreadable_are_refused(clock_time):
    with pytest.raises(ValueError, match=f"clock_times holds {clock_time!r}, not a clock time"):
        stream([(0, 1.0)]).segment_by_auto_clock_time([clock_time], 1)


def millisecond_trs():
    from tavori_ts_libs.deps.zolt.data_structures.observations.TRS import make_trs
    return make_trs(zolt._get_context())


def test_with_trs_reexpresses_the_ticks_of_a_series_on_a_trs(small_batches):
    source = zolt.live_series.from_iterable(iter([(t * 1000, t) for t in range(5)]), trs=millisecond_trs())
    live = source.map(lambda v: v).with_trs(datetime.timedelta(seconds=1), datetime.datetime(1970, 1, 1, 0, 0, 1))
    assert pairs_of(live) == [(-1, 0), (0, 1), (1, 2), (2, 3), (3, 4)]


@pytest.mark.parametrize("derive", [lambda live: live, lambda live: live.map(lambda v: v),
                                    lambda live: live.inner_join(stream([(0, 1)]))])
def test_with_trs_on_a_series_without_a_trs_raises(derive):
    # Without a time reference the ticks are no times: 0, 1 and 2 would all fall into tick 0 of 1 s.
    with pytest.raises(ValueError, match="with_trs needs a live series on a time reference system"):
        derive(stream([(t, t) for t in range(3)])).with_trs(datetime.timedelta(seconds=1))


def co2_frame():
    sm = pytest.importorskip("statsmodels.api")
    data = sm.datasets.co2.load_pandas().data["co2"]
    return data.iloc[:400]


def observations_of(series):
    """A generator of observations: ticks are milliseconds since the epoch."""
    for when, value in series.items():
        yield zolt.observation(int(when.value // 1_000_000), float(value))


def test_co2_pipeline_equals_the_same_pipeline_in_pandas():
    co2 = co2_frame()
    sink = ListSink()
    (zolt.live_series.from_iterable(observations_of(co2), trs=millisecond_trs())
        .with_trs(datetime.timedelta(days=1))
        .map(lambda v: v - 300.0)
        .filter(lambda v: v == v)  # drops the missing weeks
        .resample(3, zolt.live_series.interpolator("linear"))
        .add_sink(sink)
        .run())
    got = pd.Series([o.value for o in sink.items], index=[o.time_tick for o in sink.items])

    shifted = (co2 - 300.0).dropna()
    days = pd.Series(shifted.to_numpy(), index=(shifted.index - pd.Timestamp("1970-01-01")).days)
    first = -(-days.index[0] // 3) * 3
    grid = pd.Index(np.arange(first, days.index[-1] + 1, 3))
    expected = days.reindex(days.index.union(grid)).interpolate(method="index").reindex(grid)
    assert got.index.equals(expected.index)
    np.testing.assert_allclose(got.to_numpy(), expected.to_numpy(), rtol=1e-12)


def on_trs():
    return zolt.live_series.from_iterable(iter([(0, 1.0), (1, 2.0)]), trs=millisecond_trs())


@pytest.mark.parametrize("call, error, message", [
    # a value without the fields of a date-time: the attribute error of reading them, also a TypeError
    (lambda: on_trs().with_trs(start_time=None), (TypeError, AttributeError),
     "start_time must be a datetime.datetime, not NoneType"),
    (lambda: on_trs().with_trs(start_time="2020"), (TypeError, AttributeError),
     "start_time must be a datetime.datetime, not str"),
    (lambda: on_trs().with_trs(5), (TypeError, AttributeError), "granularity must be a datetime.timedelta, not int"),
    (lambda: zolt.live_series.from_iterable(None), TypeError,
     "observations must be an iterable of observations or \\(tick, value\\) pairs, not NoneType"),
    (lambda: zolt.live_series.from_iterable([], trs=5), TypeError, "trs must be a TRS .* or None, not int"),
    (lambda: zolt.live_series.queue(None), TypeError, "py_queue must be a thread-safe queue .* not NoneType"),
    (lambda: zolt.live_series.interpolator(None), TypeError,
     "kind must be one of 'linear', 'previous', 'next', 'nearest', not NoneType"),
])
def test_factories_and_with_trs_name_a_wrong_argument(call, error, message):
    errors = error if isinstance(error, tuple) else (error,)
    with pytest.raises(errors[0], match=message) as caught:
        call()
    assert all(isinstance(caught.value, e) for e in errors)
