"""Observations: value dispatch to the bridge, the engine mirror, text forms and equality by identity."""
import collections
import types

import numpy as np
import pytest

from tavori_ts_libs._native import series as native
from tavori_ts_libs.deps import zolt
from tavori_ts_libs.deps.zolt.data_structures.context import get_or_create
from tavori_ts_libs.deps.zolt.data_structures.observations.Observation import Observation


class RecordingBridge:
    def __init__(self):
        self.calls = []

    def convert_to_java_list(self, v):
        self.calls.append(("list", v))
        return "j_list"

    def convert_to_java_map(self, v):
        self.calls.append(("map", v))
        return "j_map"

    def cast_to_j_if_necessary(self, v):
        self.calls.append(("cast", v))
        return v


class EngineObservation:
    def __init__(self, tick, value):
        if isinstance(value, str) and value == "refused":
            raise RuntimeError("engine refuses")
        self.tick, self.value = tick, value

    def toString(self, *trs):
        return f"engine {self.tick} {self.value} {trs}"


def fake_context(default_bridge=True):
    utils = types.SimpleNamespace(Pair=lambda a, b: ("pair", a, b))
    core = types.SimpleNamespace(observation=types.SimpleNamespace(Observation=EngineObservation), utils=utils)
    packages = types.SimpleNamespace(series_prep=types.SimpleNamespace(core=core))
    return types.SimpleNamespace(packages=packages, java_bridge=RecordingBridge(),
                                 java_bridge_is_default=default_bridge)


Point = collections.namedtuple("Point", "x y")


class MyList(list):
    pass


@pytest.mark.parametrize("value, call, j_value", [
    ([1, 2], ("list", [1, 2]), "j_list"),
    ({"a": 1}, ("map", {"a": 1}), "j_map"),
    ((1, 2, 3), None, ("pair", 1, 2)),
    (Point(1, 2), ("cast", Point(1, 2)), Point(1, 2)),
    (collections.OrderedDict(a=1), ("cast", collections.OrderedDict(a=1)), collections.OrderedDict(a=1)),
    (MyList([1]), ("cast", [1]), [1]),
    (None, ("cast", None), None),
])
def test_value_dispatch_by_exact_kind(value, call, j_value):
    tsc = fake_context()
    o = Observation(tsc, 5, value)
    assert tsc.java_bridge.calls == ([call] if call else [])
    assert o._j_observation.tick == 5 and o._j_observation.value == j_value
    assert o._contains_java is True and o.value is value


@pytest.mark.parametrize("value", [(), (1,)])
def test_short_tuple_fails_with_index_error(value):
    with pytest.raises(IndexError):
        Observation(fake_context(), 1, value)


def test_refused_value_raises_type_error_without_chain():
    with pytest.raises(TypeError, match="Not supportted type for `value`") as info:
        Observation(fake_context(), 1, "refused")
    assert info.value.__cause__ is None and info.value.__context__ is None


@pytest.mark.parametrize("default_bridge, mirrored", [(True, False), (False, True)])
def test_contains_java_false(default_bridge, mirrored):
    o = Observation(fake_context(default_bridge), 3, 4, contains_java=False)
    assert hasattr(o, "_j_observation") is mirrored and o._contains_java is mirrored
    assert str(o) == repr(o) == ("engine 3 4 ()" if mirrored else "Observation(3, 4)")
    if not mirrored:
        with pytest.raises(AttributeError):
            o._to_human_readable_str("trs")
        assert hasattr(o(3, 4), "_j_observation")


def test_defaults_and_read_only_properties():
    o = Observation(fake_context())
    assert (o.time_tick, o.value, o._j_observation.value) == (-1, None, None)
    with pytest.raises(AttributeError):
        o.value = 2


def _separate_list():
    return [1, 2]


def _separate_big_tick():
    return int("1000")  # a new int object each call, beyond the small-int cache


SHARED_LIST = [1, 2]
SHARED_ARRAY = np.array([1.0, 2.0])


@pytest.mark.parametrize("a, b, equal", [
    ((1, SHARED_LIST), (1, SHARED_LIST), True),                  # same tick and value objects
    ((1, _separate_list()), (1, _separate_list()), False),     # separately made lists with equal items
    ((1, SHARED_ARRAY), (1, SHARED_ARRAY), True),
    ((1, np.array([1.0, 2.0])), (1, np.array([1.0, 2.0])), False),
    ((1, 2.0), (1, 2), False),                                 # equal numbers, different objects
    ((_separate_big_tick(), None), (_separate_big_tick(), None), False),
    ((1, SHARED_LIST), (2, SHARED_LIST), False),
])
def test_equality_is_identity_of_tick_and_value(a, b, equal):
    tsc = fake_context()
    x, y = Observation(tsc, *a), Observation(tsc, *b)
    assert (x == y) is equal and (x != y) is (not equal)
    assert x == x


def test_equality_reads_the_value_only_when_the_ticks_are_the_same_object():
    class TickOnly:
        time_tick = object()

    o = Observation(fake_context(), 1, 2)
    assert (o == TickOnly()) is False
    with pytest.raises(AttributeError):
        o == types.SimpleNamespace(time_tick=o.time_tick)


def test_no_hash():
    with pytest.raises(TypeError):
        {zolt.observation(1, 1)}


def test_engine_mirror_and_texts():
    o = zolt.observation(1, 1)
    assert isinstance(o._j_observation, native.Observation)
    assert str(o) == repr(o) == "TimeStamp: 1     Value: 1"
    trs = get_or_create().packages.series_prep.core.utils.TRS(1000, 0)
    assert o._to_human_readable_str(trs) == "TimeStamp: 1970-01-01T00:00:01+00:00     Value: 1"
    pair = zolt.observation(2, ("a", 3))._j_observation.getValue()
    assert (pair.getLeft(), pair.getRight()) == ("a", 3)


@pytest.mark.parametrize("tick, value", [(1, object()), (1.5, 2), (2**70, 1), (1, 2**70)])
def test_engine_refuses_bad_pairs(tick, value):
    with pytest.raises(TypeError, match="Not supportted type for `value`"):
        zolt.observation(tick, value)
