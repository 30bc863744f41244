"""What LiveSeries hands the engine and how it wraps the answers, against a recording engine."""
import datetime
import math
import types

import pytest

from tavori_ts_libs.deps.zolt.data_structures.context import (
    BinaryMapFunction, FilterFunction, Interpolator, JavaDataSink, UnaryMapFunction, get_or_create)
from tavori_ts_libs.deps.zolt.data_structures.live_series.LiveSeries import LiveSeries
from tavori_ts_libs.deps.zolt.data_structures.live_series.SegmentLiveSeries import SegmentLiveSeries
from tavori_ts_libs.deps.zolt.data_structures.series_prep.TimeSeries import TimeSeries


class Answer:
    def __init__(self, name, args):
        self.name, self.args = name, args


class Optional:
    def __init__(self, value):
        self.value = value

    def isPresent(self):
        return self.value is not None

    def get(self):
        return self.value


class RecordingEngine:
    """Every method call is recorded and answered by an ``Answer`` of its name and arguments."""

    def __init__(self, peeked=None):
        self.calls = []
        self._peeked = peeked

    def peek(self):
        self.calls.append(("peek", ()))
        return Optional(self._peeked)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)

        def method(*args):
            self.calls.append((name, args))
            return Answer(name, args)
        return method


class Expression:
    def evaluate(self, value):
        return value > 1


class BadCallLookup:
    def __getattribute__(self, name):
        if name == "__call__":
            raise RuntimeError("lookup fails")
        return object.__getattribute__(self, name)


class Derived(LiveSeries):
    pass


@pytest.fixture
def tsc():
    return get_or_create()


@pytest.fixture
def engine():
    return RecordingEngine()


def test_reading_operations(tsc, engine):
    trs = object()
    ls = LiveSeries(tsc, engine, trs)
    polled = ls.poll()
    assert engine.calls[-1] == ("poll", (-1,))
    assert isinstance(polled, TimeSeries) and polled._trs is trs
    ls.poll(polling_interval=250)
    assert engine.calls[-1] == ("poll", (250,))
    nxt = next(ls)
    assert engine.calls[-1] == ("poll", ())
    assert nxt._trs is trs
    assert LiveSeries(tsc, RecordingEngine(peeked="buffer"), trs).peek()._trs is None
    assert LiveSeries(tsc, RecordingEngine(peeked=None)).peek() is None
    assert ls.run() is None and engine.calls[-1] == ("run", ())
    stream = ls.to_observation_stream()
    assert stream._j_observation_stream.name == "toObservationStream"


def test_iteration_is_an_iterator_object_that_ends_when_next_raises(tsc):
    class Ending(RecordingEngine):
        def __init__(self):
            super().__init__()
            self.left = 2

        def poll(self, *args):
            if not self.left:
                raise StopIteration("ended")
            self.left -= 1
            return "buffer"

    ls = LiveSeries(tsc, Ending())
    it = iter(ls)
    assert iter(it) is it and not hasattr(it, "gi_frame")  # not a generator
    assert len(list(it)) == 2
    with pytest.raises(StopIteration):
        next(it)


def test_add_sink_wraps_the_sink_and_drops_the_trs(tsc, engine):
    class Sink:
        def dump(self, observations):
            pass

    sink = Sink()
    out = LiveSeries(tsc, engine, object()).add_sink(sink)
    name, (wrapped,) = engine.calls[-1]
    assert name == "addSink" and isinstance(wrapped, JavaDataSink) and wrapped.data_sink is sink
    assert out._trs is None and out._j_live_series.name == "addSink"


class FactoryBridge:
    """A bridge whose wrappers are plain factories (functions, not classes), recording what they wrap."""

    def __init__(self):
        self.wrapped = []

        def factory(kind):
            def wrap(func):
                self.wrapped.append((kind, func))
                return (kind, func)
            return wrap

        self.java_implementations = types.SimpleNamespace(
            UnaryMapFunction=factory("map"), FilterFunction=factory("filter"))


class FactoryContext:
    def __init__(self):
        self.java_bridge = FactoryBridge()
        self.converted = []

        def to_filter_function(value):
            self.converted.append(value)
            return ("converted", value)

        expressions = types.SimpleNamespace(toFilterFunction=to_filter_function)
        self.packages = types.SimpleNamespace(series_prep=types.SimpleNamespace(transforms=types.SimpleNamespace(
            utils=types.SimpleNamespace(python=types.SimpleNamespace(Expressions=expressions)))))


@pytest.mark.parametrize("method, engine_method, kind", [
    ("map", "map", "map"),
    ("flatmap", "flatMap", "map"),
    ("filter", "filter", "filter"),
])
@pytest.mark.parametrize("func", [lambda v: v > 1, Expression(), 42, None], ids=["callable", "expression", "int",
                                                                                 "none"])
def test_element_operations_wrap_every_value_and_never_convert(method, engine_method, kind, func):
    tsc, engine, trs = FactoryContext(), RecordingEngine(), object()
    out = getattr(Derived(tsc, engine, trs), method)(func)
    assert engine.calls == [(engine_method, ((kind, func),))]
    assert tsc.java_bridge.wrapped == [(kind, func)] and tsc.converted == []
    assert type(out) is LiveSeries and out._tsc is tsc and out._trs is trs


@pytest.mark.parametrize("method, wrapper", [("map", UnaryMapFunction), ("flatmap", UnaryMapFunction),
                                             ("filter", FilterFunction)])
def test_element_operations_wrap_engine_expressions_and_wrapped_functions_again(tsc, engine, method, wrapper):
    from tavori_ts_libs.deps.zolt.functions import expressions as ex
    for func in (ex.gt(ex.id(), 1), wrapper(lambda v: v > 1)):
        getattr(LiveSeries(tsc, engine), method)(func)
        name, (sent,) = engine.calls[-1]
        assert isinstance(sent, wrapper) and sent.function is func
        assert sent(2) and not sent(0)


@pytest.mark.parametrize("method, wrapper", [("map", "UnaryMapFunction"), ("filter", "FilterFunction")])
def test_element_operations_refuse_a_value_the_wrapper_cannot_call(tsc, engine, method, wrapper):
    with pytest.raises(TypeError, match=f"{wrapper} needs a callable, got int"):
        getattr(LiveSeries(tsc, engine), method)(42)


@pytest.mark.parametrize("filter_func, sent", [
    (lambda v: True, "wrapped"),
    (Expression(), "converted"),   # not callable: the engine converts it
    (None, "converted"),
    (BadCallLookup(), "converted"),
])
def test_interval_join_tests_only_callability(filter_func, sent):
    tsc, engine = FactoryContext(), RecordingEngine()
    right = LiveSeries(tsc, RecordingEngine(), object())
    trs = object()
    out = LiveSeries(tsc, engine, trs).interval_join(filter_func=filter_func, right_stream_ts=right, right_delta=3,
                                                     left_delta=-1)
    name, (j_right, test, left_delta, right_delta) = engine.calls[-1]
    assert (name, j_right, left_delta, right_delta) == ("intervalJoin", right._j_live_series, -1, 3)
    assert test == (("filter", filter_func) if sent == "wrapped" else ("converted", filter_func))
    assert out._trs is trs


def test_resample_and_fillna_wrap_callables_only(tsc, engine):
    ls = LiveSeries(tsc, engine, None)
    ls.resample(func=lambda h, f, ts: 0.0, periodicity=5)
    name, (period, interp) = engine.calls[-1]
    assert (name, period) == ("resample", 5) and isinstance(interp, Interpolator)
    engine_interp = object()
    ls.fillna(interpolator=engine_interp, null_value=math.nan)
    name, (interp, null) = engine.calls[-1]
    assert name == "fillna" and interp is engine_interp and math.isnan(null)
    odd = BadCallLookup()
    ls.fillna(odd)
    assert engine.calls[-1] == ("fillna", (odd, None))
    with pytest.raises(TypeError):
        ls.resample(5, lambda *a: 0, period=3)


def test_joins_defaults_wrapping_and_trs(tsc, engine):
    right = LiveSeries(tsc, RecordingEngine(), object())
    ls = LiveSeries(tsc, engine, object())
    out = ls.inner_join(right)
    name, (j_right, join) = engine.calls[-1]
    assert name == "innerJoin" and j_right is right._j_live_series and isinstance(join, BinaryMapFunction)
    assert join(1, 2) == [1, 2] and out._trs is None
    ls.full_join(right, left_interp_func=None)
    name, (_, _, left, right_interp) = engine.calls[-1]
    assert name == "fullJoin" and left is None and isinstance(right_interp, Interpolator)
    assert right_interp(1, 2, 3) is None
    for method, engine_method in [("left_join", "leftJoin"), ("right_join", "rightJoin"),
                                  ("left_outer_join", "leftOuterJoin"), ("right_outer_join", "rightOuterJoin")]:
        getattr(ls, method)(right, join_func=lambda l, r: l)
        name, (_, join, interp) = engine.calls[-1]
        assert name == engine_method and join(7, 8) == 7 and isinstance(interp, Interpolator)
    defaults = [LiveSeries.left_join.__defaults__[1], LiveSeries.right_join.__defaults__[1],
                LiveSeries.left_outer_join.__defaults__[1], LiveSeries.right_outer_join.__defaults__[1],
                *LiveSeries.full_join.__defaults__[1:]]
    assert len({id(f) for f in defaults}) == 6


def test_segmentations_send_their_arguments_in_engine_order(tsc, engine, monkeypatch):
    calls = []

    class Connector:
        @staticmethod
        def segmentByTime(*args):
            calls.append(("time", args))

        @staticmethod
        def segmentByAutoClockTime(*args):
            calls.append(("clock", args))

    class Packages:
        class series_prep:
            class streaming:
                class utils:
                    PythonConnector = Connector

    class Context:
        packages = Packages
        java_bridge = get_or_create().java_bridge

    trs = object()
    ls = LiveSeries(Context, engine, trs)
    out = ls.segment(4)
    assert engine.calls[-1] == ("segment", (4, 1)) and isinstance(out, SegmentLiveSeries) and out._trs is trs
    ls.segment_by_time(10)
    ls.segment_by_time(10, 0)
    ls.segment_by_auto_clock_time(factor=3, clock_times=["09:00"], min_sample_size=7)
    assert calls == [("time", (engine, 10, 10)), ("time", (engine, 10, 0)), ("clock", (engine, 7, {"09:00"}, 3))]


@pytest.mark.parametrize("granularity, millis", [
    (datetime.timedelta(milliseconds=1), 1),
    (datetime.timedelta(seconds=1.5), 1500),
    (datetime.timedelta(days=1), 86_400_000),
])
def test_with_trs_granularity_in_whole_milliseconds(tsc, engine, granularity, millis):
    out = LiveSeries(tsc, engine).with_trs(granularity)
    name, (j_trs,) = engine.calls[-1]
    assert name == "withTRS" and j_trs.getGranularity() == millis and j_trs.getStartTime() == 0
    assert out._trs._j_trs is j_trs and out._trs.granularity is granularity


@pytest.mark.parametrize("granularity, message", [
    (datetime.timedelta(microseconds=1500), "positive whole number of milliseconds"),
    (datetime.timedelta(milliseconds=2, microseconds=1), "positive whole number of milliseconds"),
    # cut toward zero to whole milliseconds, these reach the engine, which refuses a count below 1 ms
    (datetime.timedelta(microseconds=500), "at least 1 ms, got 0"),
    (datetime.timedelta(microseconds=-500), "at least 1 ms, got 0"),
    (datetime.timedelta(microseconds=-1500), "at least 1 ms, got -1"),
    (datetime.timedelta(milliseconds=-2), "at least 1 ms, got -2"),
    (datetime.timedelta(0), "at least 1 ms, got 0"),
])
def test_with_trs_refuses_granularities_that_are_not_positive_whole_milliseconds(tsc, engine, granularity, message):
    with pytest.raises(ValueError, match=message):
        LiveSeries(tsc, engine).with_trs(granularity)
    assert not engine.calls


@pytest.mark.parametrize("granularity", [datetime.timedelta(microseconds=1500), datetime.timedelta(0)])
@pytest.mark.parametrize("start_time", ["2020", None])
def test_with_trs_reads_the_start_time_before_it_refuses_the_granularity(tsc, engine, granularity, start_time):
    with pytest.raises(AttributeError, match="start_time must be a datetime.datetime"):
        LiveSeries(tsc, engine).with_trs(granularity, start_time)


class _Zone(datetime.tzinfo):
    def utcoffset(self, dt):
        return datetime.timedelta(0)


class _AwareStamp:
    """An aware time offering only what a start time with an offset is read by."""
    tzinfo = _Zone()

    def strftime(self, fmt):
        return datetime.datetime(1970, 1, 1, 0, 0, 1, tzinfo=datetime.timezone.utc).strftime(fmt)


def test_with_trs_takes_an_aware_start_time_as_it_is(tsc, engine):
    stamp = _AwareStamp()
    out = LiveSeries(tsc, engine).with_trs(start_time=stamp)
    assert out._trs.start_time is stamp and out._trs._j_trs.getStartTime() == 1000


def test_with_trs_start_times(tsc, engine):
    defaults = LiveSeries.with_trs.__defaults__
    out = LiveSeries(tsc, engine).with_trs()
    assert out._trs.granularity is defaults[0] and out._trs.start_time is defaults[1]
    naive = datetime.datetime(2021, 3, 4, 5, 6, 7, 890)
    out = LiveSeries(tsc, engine).with_trs(start_time=naive)
    assert out._trs.start_time == naive.replace(tzinfo=datetime.timezone.utc) and naive.tzinfo is None
    aware = datetime.datetime(2021, 3, 4, 5, 6, 7, tzinfo=datetime.timezone(datetime.timedelta(hours=5, minutes=30)))
    out = LiveSeries(tsc, engine).with_trs(start_time=aware)
    assert out._trs.start_time is aware
    assert out._trs._j_trs.getStartTime() == int(aware.timestamp() * 1000)
    with pytest.raises(TypeError, match="granularity must be a datetime.timedelta"):
        LiveSeries(tsc, engine).with_trs(5)
