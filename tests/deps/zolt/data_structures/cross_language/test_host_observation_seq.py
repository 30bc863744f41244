"""Host observation sequence: construction, value stores and memory shared with the JVM."""
import decimal
import fractions
import os
import subprocess
import sys
import types

import numpy as np
import pandas as pd
import pytest

INT64_MAX, INT64_MIN = 2**63 - 1, -(2**63)


def host(v):
    """A boxed Java value as the host value it stands for."""
    name = type(v).__name__
    if name == "java.lang.String":
        return str(v)
    if name == "java.lang.Boolean":
        return bool(v)
    if name in ("java.lang.Double", "java.lang.Float"):
        return float(v)
    if name.startswith("java.lang."):
        return int(v)
    return v


def java_values(seq):
    """Ticks and values as the engine sees them, through the helper's toList."""
    out = []
    for o in seq.toList():
        v = o.getValue()
        if hasattr(v, "__len__") and not isinstance(v, str):
            v = [host(x) for x in v]
        out.append((int(o.getTimeTick()), host(v) if not isinstance(v, list) else v))
    return out


def test_importing_the_package_starts_no_jvm():
    code = ("import sys, tavori_ts_libs, tavori_ts_libs.deps.zolt, jpype\n"
            "assert not jpype.isJVMStarted()\n"
            "assert not any(m.endswith('HostObservationSeq') for m in sys.modules)\n")
    pytest.importorskip("jpype", reason="JPype is not installed")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr


# Each case runs in a new interpreter, so that the JVM of the test process is not touched.
START_FAILURES = {
    "no JVM installed": (
        {}, "import jpype\n"
            "def fail(*a, **k): raise jpype.JVMNotFoundException('No JVM shared library file found')\n"
            "jpype.startJVM = fail\n",
        "the JVM engine cannot start: No JVM shared library file found"),
    "JVM refuses to start": (
        {}, "import jpype\n"
            "def fail(*a, **k): raise RuntimeError('Unable to start JVM')\n"
            "jpype.startJVM = fail\n",
        "the JVM engine cannot start: Unable to start JVM"),
    "jar without the engine": (
        {"TAVORI_ZOLT_ENGINE_JAR": "/usr/share/java/org.jpype.jar"}, "",
        "the JVM engine cannot start: the engine jar /usr/share/java/org.jpype.jar does not hold"),
    "no jar": (
        {"TAVORI_ZOLT_ENGINE_JAR": "/nonexistent/engine.jar"}, "",
        "the JVM engine cannot start: no engine jar at /nonexistent/engine.jar"),
}


@pytest.mark.parametrize("case", sorted(START_FAILURES))
def test_jvm_that_cannot_start_gives_a_clear_error_every_time(case):
    pytest.importorskip("jpype", reason="JPype is not installed")
    env, prelude, message = START_FAILURES[case]
    code = (prelude + "import jpype\n"
            "for _ in range(2):\n"
            "    try:\n"
            "        import tavori_ts_libs.deps.zolt.data_structures.cross_language.HostObservationSeq\n"
            "    except RuntimeError as exc:\n"
            "        print(exc)\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                          env={**os.environ, **env})
    lines = done.stdout.splitlines()
    assert done.returncode == 0 and len(lines) == 2, done.stderr
    assert all(line.startswith(message) for line in lines), lines


@pytest.mark.parametrize("ticks, iat, ticks_range", [
    ([0, 5, 7, 20], (2, 13), (0, 20)),
    ([42], (INT64_MAX, -(2**63) + 2), (42, 42)),
    ([], (INT64_MAX, -(2**63) + 2), (INT64_MAX, INT64_MIN)),
    ([3, 3, 4], (0, 1), (3, 4)),
    (pd.Series([1, 4, 9], index=[10, 11, 12]), (3, 5), (1, 9)),
])
def test_raw_form_statistics_and_tick_buffer(hos, ticks, iat, ticks_range):
    seq = hos((ticks, np.zeros(len(ticks))))
    assert (seq._min_iat, seq._max_iat) == iat
    assert (seq._min_time_tick, seq._max_time_tick) == ticks_range
    buffer = seq._db_time_ticks
    assert (buffer.position(), buffer.limit(), buffer.capacity()) == (0, len(ticks), len(ticks))
    assert str(buffer.order()) == "LITTLE_ENDIAN"
    assert seq._keys is None and seq._trs is None


def test_construction_runs_once_under_the_interface_wrapper(hos, monkeypatch):
    calls = []
    original = hos._determine_db_values
    monkeypatch.setattr(hos, "_determine_db_values", lambda self, v: calls.append(1) or original(self, v))
    hos(([1, 2], np.array([1.0, 2.0])))
    assert len(calls) == 1


@pytest.mark.parametrize("iat, ticks", [
    ((2.5, 13.0), [0, 5, 7, 20]),     # not whole numbers
    ((2, float("nan")), [0, 5, 7, 20]),
    ((2,), [0, 5, 7, 20]),            # not a pair
    (None, [0, 7, 5, 20]),            # ticks out of order
    ((0, 100), [0, 7, 5, 20]),
])
def test_inter_arrival_statistics_are_validated(hos, iat, ticks):
    with pytest.raises(ValueError, match="iat|ascending"):
        hos((np.array(ticks), np.zeros(4)), iat)


@pytest.mark.parametrize("iat, error", [(5, TypeError), ((2,), IndexError), ({}, KeyError)])
def test_inter_arrival_pair_that_cannot_be_read_raises_the_lookup_error(hos, iat, error):
    with pytest.raises(error, match="iat must be a pair"):
        hos((np.array([0, 5]), np.zeros(2)), iat)


@pytest.mark.parametrize("ticks, values, match", [
    ([0, 1, 2], np.array([1.0, 2.0]), r"values: 2 observations for 3 time ticks"),
    ([0, 1], np.array([1.0, 2.0, 3.0]), r"values: 3 observations for 2 time ticks"),
    ([0, 1, 2], np.ones((2, 2)), r"values: 2 observations"),
    ([0, 1], {"a": np.array([1.0, 2.0]), "b": np.array([1.0])}, r"values\['b'\]: 1 observations"),
    ([0, 1], [1.0, 2.0], "values must have a dtype"),
    ([0, 1], 3.0, "values must have a dtype"),
    ([0.5, 1.5], np.ones(2), "time ticks must be integers"),
    ([0.0, np.nan], np.ones(2), "time ticks must be integers"),
    (np.array([2**63], dtype=np.uint64), np.ones(1), "time ticks must fit in 64 bits"),
    ([0, 2**63], np.ones(2), "time ticks must fit in 64 bits"),
    (["a", "b"], np.ones(2), "time ticks must be integers"),
    ([decimal.Decimal("0.5"), 1], np.ones(2), "time ticks must be integers"),
    (np.zeros((2, 1), dtype=np.int64), np.ones(2), "time ticks must be one-dimensional"),
])
def test_raw_data_that_does_not_fit_is_refused(hos, ticks, values, match):
    with pytest.raises(ValueError, match=match):
        hos((ticks, values))


@pytest.mark.parametrize("ticks", [None, 5, ["a", "b"], [b"1", b"2"], [None, 1], np.array([True, False, True]),
                                   pd.Series([False, True])])
def test_ticks_that_are_no_numbers_raise_the_type_error_their_gaps_would(hos, ticks):
    with pytest.raises(TypeError, match="time ticks must be"):
        hos((ticks, np.ones(2)))


@pytest.mark.parametrize("ticks, values, iat, error", [
    # the gaps are read first, before the ticks and the values are looked at
    ([0.5, 1.5], np.ones(2), 5, TypeError),
    ([0, 2**63], np.ones(2), (2,), IndexError),
    ([0, 1], [1.0, 2.0], {}, KeyError),
    # then the ticks are copied into 64-bit integers, failing as that copy fails
    ([0, 2**63], np.ones(2), None, OverflowError),
    (np.array([2**63, 2**63 + 1], dtype=np.uint64), np.ones(2), None, OverflowError),
    ([0.0, float("inf")], np.ones(2), None, OverflowError),
    ([decimal.Decimal("Infinity"), 1], np.ones(2), None, OverflowError),
    ([0.5, np.nan, np.inf], np.ones(3), None, ValueError),
    # then the values are laid out: their errors come before the refusal of a
    # fractional tick, of a count of values other than one per tick, and of gaps
    # that do not bound the ticks
    ([0.5, 1.5], [1.0, 2.0], None, AttributeError),
    ([0, 1], pd.Series([], dtype=object), None, IndexError),
    ([0, 1], np.float64(3.0), None, TypeError),
    ([0, 1, 2], {"a": np.ones(2), "b": [1.0, 2.0, 3.0]}, None, AttributeError),
    ([0, 5], [1.0, 2.0], (2.5, 9), AttributeError),
])
def test_construction_fails_first_where_its_own_steps_fail(hos, ticks, values, iat, error):
    with pytest.raises(error):
        hos((ticks, values), iat)


def test_whole_float_ticks_are_taken(hos):
    seq = hos((np.array([0.0, 3.0, 2.0**62]), np.ones(3)))
    assert seq._time_ticks.tolist() == [0, 3, 2**62]


@pytest.mark.parametrize("ticks, iat, expected", [
    ([decimal.Decimal(0), decimal.Decimal(3)], None, [0, 3]),
    ([fractions.Fraction(0), 3], None, [0, 3]),
    ([False, True], None, [0, 1]),                # host bools have gaps
    (np.array([False, True]), (1, 1), [0, 1]),    # NumPy bools only with the gaps given
    ([0, 3], (decimal.Decimal(3), decimal.Decimal("3.0")), [0, 3]),
    ([0, 3], (fractions.Fraction(6, 2), 3), [0, 3]),
    (["0", "3"], (3, 3), [0, 3]),                 # texts of whole numbers, the gaps given
    (pd.Series([b"0", b"3"]), (3, 3), [0, 3]),
])
def test_whole_ticks_and_gaps_of_any_numeric_kind_are_taken(hos, ticks, iat, expected):
    seq = hos((ticks, np.ones(2)), iat)
    assert seq._time_ticks.tolist() == expected
    gap = expected[1] - expected[0]
    assert (seq._min_iat, seq._max_iat) == (gap, gap) and type(seq._min_iat) is int


@pytest.mark.parametrize("ticks, values, error", [
    ([0, 1], [1.0, 2.0], AttributeError),             # no dtype to lay the store out by
    ([0, 1], {"a": np.ones(2), "b": [1.0, 2.0]}, AttributeError),
    ([0, 1], pd.DataFrame({"a": [1.0, 2.0]}), AttributeError),
    ([], pd.Series([], dtype=object), IndexError),    # no first element to tell arrays from objects
])
def test_values_that_cannot_be_laid_out_raise_the_lookup_error(hos, ticks, values, error):
    with pytest.raises(error):
        hos((np.array(ticks, dtype=np.int64), values))


@pytest.mark.parametrize("values, expected", [
    (pd.Index([1.5, 2.5, 3.5]), ["2.5", "3.5"]),
    (pd.Categorical(["a", "b", "a"]), ["b", "a"]),
])
def test_values_of_other_kinds_with_a_dtype_are_laid_out_by_it(hos, values, expected):
    view = hos((np.arange(3), values)).tailSet(1, True)
    assert [str(o.getValue()) for o in view.toList()] == expected


def test_looser_given_statistics_are_kept(hos):
    seq = hos((np.array([0, 5, 7, 20]), np.zeros(4)), (1, 100))
    assert (seq._min_iat, seq._max_iat) == (1, 100)
    assert seq._get_ceiling_index(6) == 2


def test_gaps_beyond_64_bits_are_exact(hos):
    seq = hos((np.array([INT64_MIN, 0, INT64_MAX]), np.zeros(3)))
    assert (seq._min_iat, seq._max_iat) == (2**63 - 1, 2**63)
    assert seq._get_ceiling_index(1) == 2 and seq._get_floor_index(-1) == 0


ROWS = 4
OBJECT_INT32 = pd.Series([np.arange(3, dtype=np.int32) + 3 * i for i in range(ROWS)])


@pytest.mark.parametrize("values, store, helper, vector_len", [
    (np.arange(ROWS, dtype=np.int8), "DirectByteBuffer", "ByteHostObservationSeqUtils", 0),
    (np.arange(ROWS, dtype=np.int16), "DirectShortBuffer", "ShortHostObservationSeqUtils", 0),
    (np.arange(ROWS, dtype=np.int32), "DirectIntBuffer", "IntHostObservationSeqUtils", 0),
    (np.arange(ROWS, dtype=np.int64), "DirectLongBuffer", "LongHostObservationSeqUtils", 0),
    (np.arange(ROWS, dtype=np.float32) + 0.5, "DirectFloatBuffer", "FloatHostObservationSeqUtils", 0),
    (pd.Series(np.arange(ROWS) + 0.5), "DirectDoubleBuffer", "DoubleHostObservationSeqUtils", 0),
    (np.array([True, False, True, True]), "ArrayList", "GenericHostObservationSeqUtils", 0),
    (np.arange(ROWS, dtype=np.uint8), "ArrayList", "GenericHostObservationSeqUtils", 0),
    (pd.Series(list("abcd")), "ArrayList", "GenericHostObservationSeqUtils", 0),
    (np.arange(ROWS, dtype=np.float64).reshape(ROWS, 1), "DirectDoubleBuffer",
     "DoubleVectorHostObservationSeqUtils", 1),
    (np.arange(ROWS * 6, dtype=np.int16).reshape(ROWS, 2, 3), "DirectShortBuffer",
     "ShortVectorHostObservationSeqUtils", 6),
    (OBJECT_INT32, "DirectIntBuffer", "IntVectorHostObservationSeqUtils", 3),
    (np.array(list("abcdefgh")).reshape(ROWS, 2), "ArrayList", "GenericVectorHostObservationSeqUtils", 2),
])
def test_value_stores_by_element_type(hos, values, store, helper, vector_len):
    seq = hos((np.arange(ROWS) * 10, values))
    assert store in str(seq._db_values.getClass().getName())
    assert str(seq._j_util.getClass().getSimpleName()) == helper
    assert seq.getVectorLength() == vector_len
    assert seq.isDirectBuffer() == (store != "ArrayList")
    rows = np.asarray(list(values) if values is OBJECT_INT32 else values).reshape(ROWS, -1).tolist()
    got = [(t, v if isinstance(v, list) else [v]) for t, v in java_values(seq)]
    assert got == [(10 * i, row) for i, row in enumerate(rows)]


def test_typed_store_is_the_host_array_memory(hos, java):
    """Java reads, through the shared buffers, what the host writes afterwards: no copy on either side."""
    seq = hos((np.array([10, 20, 30]), np.array([1.5, 2.5, 3.5])))
    view = seq.tailSet(20, True)
    probe = java["probe"]
    assert probe.doubleAt(seq, 1) == 2.5 and probe.tickAt(view, 0) == 20
    seq._values[1] = -7.25
    seq._time_ticks[1] = 21
    assert probe.doubleAt(seq, 1) == -7.25 and probe.doubleAt(view, 0) == -7.25
    assert probe.tickAt(view, 0) == 21 and view._time_ticks[0] == 21
    assert np.shares_memory(view._values, seq._values)


def test_keyed_values(hos):
    seq = hos((np.arange(3), {"b": np.array([1.0, 2.0, 3.0]), "a": pd.Series(list("xyz")), "v": np.ones((3, 2))}))
    assert [str(k) for k in seq.getKeys()] == ["b", "a", "v"]
    assert seq.bufferIsDict() and seq.isDirectBuffer()
    assert (seq.isDirectBuffer("b"), seq.isDirectBuffer("a")) == (True, False)
    assert (seq.getVectorLength("b"), seq.getVectorLength("v")) == (0, 2)
    value = seq.first().getValue()
    assert (float(value.get("b")), str(value.get("a")), list(value.get("v"))) == (1.0, "x", [1.0, 1.0])
    view = seq.tailSet(1, True).tailSet(2, True)
    assert view.getKeys() is seq.getKeys()
    assert str(view.first().getValue().get("a")) == "z" and view.size() == 1


def test_empty_keyed_values(hos):
    seq = hos((np.array([], dtype=np.int64), {}))
    assert seq.bufferIsDict() and seq.getKeys().size() == 0 and seq.size() == 0
    assert (seq._min_time_tick, seq._max_time_tick) == (INT64_MAX, INT64_MIN)


@pytest.mark.parametrize("values", [
    pd.Series(list("abcdefghij")),
    np.array([f"{c}{i}" for i in range(10) for c in "pq"]).reshape(10, 2),
    np.arange(10, dtype=np.float64),
    np.arange(30, dtype=np.int32).reshape(10, 3),
])
def test_views_of_views_read_their_own_values(hos, values):
    seq = hos((np.arange(10) * 10, values))
    expected = java_values(seq)
    # tail from 20 (indexes 2-9), then its tail from 40 (root 4-9), then a head to 70 (root 4-7)
    view = seq.tailSet(20, True).tailSet(40, True).headSet(70, True)
    assert java_values(view) == expected[4:8]
    assert [int(t) for t in view._time_ticks] == [40, 50, 60, 70]
    assert java_values(view.subSet(50, True, 60, True)) == expected[5:7]
    assert (view.first().getTimeTick(), view.last().getTimeTick()) == (40, 70)


def test_view_windows_follow_the_source(hos):
    seq = hos((np.arange(10), np.arange(30, dtype=np.float64).reshape(10, 3)))
    view = hos(seq, indexes=range(2, 5))
    assert (view._db_time_ticks.position(), view._db_time_ticks.limit(), view._db_time_ticks.capacity()) == (2, 5, 10)
    assert (view._db_values.position(), view._db_values.limit()) == (6, 15)
    assert view._values.tolist() == list(range(6, 15))
    inner = hos(view, indexes=range(1, 3))
    assert inner._db_time_ticks.get(0) == 2 and inner._time_ticks.tolist() == [3, 4]
    assert (inner._min_iat, inner._max_iat, inner._trs) == (1, 1, None)
    empty = hos(seq, indexes=range(4, 4))
    assert (empty._min_time_tick, empty._max_time_tick) == (INT64_MAX, INT64_MIN)


def test_engine_buffers_are_cut_to_their_limit(hos, java):
    jpype = java["jpype"]
    buffers = jpype.JClass("java.nio.ByteBuffer")
    order = jpype.JClass("java.nio.ByteOrder").LITTLE_ENDIAN
    tick_bytes, value_bytes = buffers.allocateDirect(64), buffers.allocateDirect(64)
    tick_bytes.order(order)
    value_bytes.order(order)
    ticks, values = tick_bytes.asLongBuffer(), value_bytes.asDoubleBuffer()
    for i in range(8):
        ticks.put(i, 100 + i)
        values.put(i, i / 2)
    ticks.limit(5)
    values.limit(5)
    ticks.position(2)
    values.position(2)
    helper = jpype.JClass("com.xqv.research.series_prep.core.utils.python.DoubleHostObservationSeqUtils")(ticks, values)
    seq = hos((ticks, values, helper), (1, 1))
    assert (ticks.position(), values.position()) == (0, 0)
    assert seq.size() == 5 and seq._time_ticks.tolist() == [100, 101, 102, 103, 104]
    assert seq._values.tolist() == [0.0, 0.5, 1.0, 1.5, 2.0]
    assert (seq.last().getTimeTick(), seq._max_time_tick) == (104, 104)
    assert seq.getVectorLength() == 0 and seq.getKeys() is None
    with pytest.raises(TypeError, match="iat"):   # reading a pair from none
        hos((ticks, values, helper))
    unbounded = hos((ticks, values, helper), (2, 2))  # gaps of 1: kept as given
    assert (unbounded._min_iat, unbounded._max_iat) == (2, 2)
    assert unbounded._get_ceiling_index(103) == 3 and unbounded._get_lower_index(103) == 2


def test_trs_text_and_time_series(hos, java):
    seq = hos((np.array([0, 1]), np.array([1.0, 2.0])))
    j_trs = java["trs"](60000, 0)
    with_trs = hos((np.array([0, 1]), np.array([1.0, 2.0])), trs=types.SimpleNamespace(_j_trs=j_trs))
    assert seq.getTRS() is None and with_trs.getTRS().equals(j_trs)
    assert str(seq) == str(seq.toString()) == "[(0, 1.0), (1, 2.0)]"
    assert str(with_trs) == "[(1970-01-01T00:00:00Z, 1.0), (1970-01-01T00:01:00Z, 2.0)]"
    series = seq.toTimeSeries()
    assert series.getTRS() is None and not series.isCopy() and series.size() == 2
    assert series.getSource().size() == 2
    assert with_trs.toTimeSeries().getTRS().equals(j_trs)
    other = java["trs"](1000, 0)
    assert with_trs.toTimeSeries(other).getTRS().equals(other)
    assert with_trs.toTimeSeries(None).getTRS() is None


def test_trs_text_of_ticks_beyond_the_millisecond_range(hos, java):
    j_trs = java["trs"](60000, 0)
    seq = hos((np.array([-(2**50), 1, 2**50, 2**62]), np.ones(4)), trs=types.SimpleNamespace(_j_trs=j_trs))
    assert str(seq) == ("[(-1125899906842624, 1.0), (1970-01-01T00:01:00Z, 1.0), "
                        "(1125899906842624, 1.0), (4611686018427387904, 1.0)]")
    with pytest.raises(Exception, match="ArithmeticException"):
        java["trs"](1000, -(2**63)).toTimeTick(2**62)


VALUE_KINDS = [np.arange(5.0), np.array(list("abcde"), dtype=object), np.arange(10.0).reshape(5, 2),
               np.array(list("abcdefghij"), dtype=object).reshape(5, 2),
               {"a": np.arange(5.0), "b": np.array(list("abcde"), dtype=object)}]


@pytest.mark.parametrize("indexes, error, match", [
    (range(2, 9), "java.lang.IllegalArgumentException", r"start and stop in 0 to 5 \(the source's size\)"),
    (range(-1, 2), "java.lang.IllegalArgumentException", r"start and stop in 0 to 5 \(the source's size\)"),
    (range(0, 5, 2), ValueError, r"integer start and stop and no step"),
    (slice(0, None), TypeError, r"integer start and stop and no step"),
    ((0, 2), AttributeError, r"indexes must be a range\(start, stop\), got \(0, 2\)"),
])
@pytest.mark.parametrize("values", VALUE_KINDS[:2])
def test_view_range_outside_the_source_is_refused(hos, java, values, indexes, error, match):
    source = hos((np.arange(5), values))
    error = java["jpype"].JClass(error) if isinstance(error, str) else error
    with pytest.raises(error, match=match):
        hos(source, indexes=indexes)


@pytest.mark.parametrize("indexes", [slice(1, 3), slice(np.int64(1), 3, 1)])
def test_view_range_given_as_a_slice(hos, indexes):
    view = hos(hos((np.arange(5) * 10, np.arange(5.0))), indexes=indexes)
    assert view._time_ticks.tolist() == [10, 20] and view._values.tolist() == [1.0, 2.0]


@pytest.mark.parametrize("values", VALUE_KINDS)
def test_from_bound_after_to_bound_is_an_empty_view_for_every_store(hos, values):
    view = hos((np.arange(5) * 10, values)).subSet(25, True, 15, True)   # range 3 to 2
    assert view.size() == 0 and str(view) == "[]" and list(view.toList()) == []
    assert (view._db_time_ticks.position(), view._db_time_ticks.limit()) == (2, 2)
