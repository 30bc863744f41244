"""Expression builders: each held to the same computation written in Python,
on one value at a time and on a whole series in one engine call."""
import copy
import math
import pickle
import re
import statistics
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

from tavori_ts_libs._native import series as native_series
from tavori_ts_libs.deps.zolt import _get_context
from tavori_ts_libs.deps.zolt.functions import expressions as X

RECORDS = [
    {"v": 2.5, "n": 3, "s": "alpha", "u": 0.5, "xs": [1, 2, 3]},
    {"v": -1.0, "n": 4, "s": "beta", "u": -0.25, "xs": [4.5, -2.0]},
    {"v": 0.0, "n": 9, "s": "gamma ray", "u": 0.0, "xs": [7, 7, 7, 1]},
    {"v": 10.75, "n": -6, "s": "Alphabet", "u": 0.9, "xs": [0.5, 10, -3]},
]

# (name, expression builder, the same computation on one record)
CASES = [
    ("lt", lambda: X.lt(X.id("v"), 2), lambda r: r["v"] < 2),
    ("lte", lambda: X.lte(X.id("v"), 0), lambda r: r["v"] <= 0),
    ("gt", lambda: X.gt(10, X.id("v")), lambda r: 10 > r["v"]),
    ("gte", lambda: X.gte(X.id("n"), 4), lambda r: r["n"] >= 4),
    ("divisible_by", lambda: X.divisible_by(X.id("n"), 3), lambda r: r["n"] % 3 == 0),
    ("contains", lambda: X.contains(X.id("s"), "ph"), lambda r: "ph" in r["s"]),
    ("starts_with", lambda: X.starts_with(X.id("s"), "Al"), lambda r: r["s"].startswith("Al")),
    ("ends_with", lambda: X.ends_with(X.id("s"), "ta"), lambda r: r["s"].endswith("ta")),
    ("matches", lambda: X.matches(X.id("s"), "[a-z]+a"), lambda r: re.fullmatch("[a-z]+a", r["s"]) is not None),
    ("matches partial is no match", lambda: X.matches(X.id("s"), "lph"), lambda r: False),
    ("eq number", lambda: X.eq(X.id("n"), 4), lambda r: r["n"] == 4),
    ("eq string", lambda: X.eq(X.id("s"), "beta"), lambda r: r["s"] == "beta"),
    ("eq list", lambda: X.eq(X.id("xs"), X.id("xs")), lambda r: True),
    ("logical_and", lambda: X.logical_and(X.gt(X.id("v"), -2), X.lt(X.id("n"), 5)), lambda r: r["v"] > -2 and r["n"] < 5),
    ("logical_or", lambda: X.logical_or(X.gt(X.id("v"), 5), X.eq(X.id("s"), "beta")), lambda r: r["v"] > 5 or r["s"] == "beta"),
    ("logical_not", lambda: X.logical_not(X.eq(X.id("n"), 3)), lambda r: r["n"] != 3),
    ("add", lambda: X.add(X.id("v"), X.id("n")), lambda r: r["v"] + r["n"]),
    ("sub", lambda: X.sub(1, X.id("v")), lambda r: 1 - r["v"]),
    ("mul", lambda: X.mul(X.id("v"), 2.5), lambda r: r["v"] * 2.5),
    ("div", lambda: X.div(X.id("v"), X.id("n")), lambda r: r["v"] / r["n"]),
    ("abs", lambda: X.abs(X.id("n")), lambda r: math.fabs(r["n"])),
    ("exp", lambda: X.exp(X.id("u")), lambda r: math.exp(r["u"])),
    ("log", lambda: X.log(X.add(X.abs(X.id("v")), 1)), lambda r: math.log(math.fabs(r["v"]) + 1)),
    ("log10", lambda: X.log10(X.add(X.abs(X.id("n")), 1)), lambda r: math.log10(math.fabs(r["n"]) + 1)),
    ("sqrt", lambda: X.sqrt(X.abs(X.id("v"))), lambda r: math.sqrt(math.fabs(r["v"]))),
    ("sin", lambda: X.sin(X.id("v")), lambda r: math.sin(r["v"])),
    ("cos", lambda: X.cos(X.id("v")), lambda r: math.cos(r["v"])),
    ("tan", lambda: X.tan(X.id("u")), lambda r: math.tan(r["u"])),
    ("asin", lambda: X.asin(X.id("u")), lambda r: math.asin(r["u"])),
    ("acos", lambda: X.acos(X.id("u")), lambda r: math.acos(r["u"])),
    ("atan", lambda: X.atan(X.id("v")), lambda r: math.atan(r["v"])),
    ("sinh", lambda: X.sinh(X.id("u")), lambda r: math.sinh(r["u"])),
    ("cosh", lambda: X.cosh(X.id("u")), lambda r: math.cosh(r["u"])),
    ("tanh", lambda: X.tanh(X.id("v")), lambda r: math.tanh(r["v"])),
    ("min", lambda: X.min(X.id("xs")), lambda r: min(r["xs"])),
    ("max", lambda: X.max(X.id("xs")), lambda r: max(r["xs"])),
    ("count", lambda: X.count(X.id("xs")), lambda r: len(r["xs"])),
    ("sum", lambda: X.sum(X.id("xs")), lambda r: sum(r["xs"])),
    ("avg", lambda: X.avg(X.id("xs")), lambda r: statistics.fmean(r["xs"])),
    ("stdev", lambda: X.stdev(X.id("xs")), lambda r: statistics.stdev(r["xs"])),
    ("var", lambda: X.var(X.id("xs")), lambda r: statistics.variance(r["xs"])),
    ("concat", lambda: X.concat([X.id("s"), "#", X.id("n"), "/", X.id("v")]), lambda r: f"{r['s']}#{r['n']}/{r['v']}"),
    ("if_then_else", lambda: X.if_then_else(X.gt(X.id("v"), 0), "pos", X.id("n")), lambda r: "pos" if r["v"] > 0 else r["n"]),
    ("if_then", lambda: X.if_then(X.gt(X.id("v"), 0), X.id("s")), lambda r: r["s"] if r["v"] > 0 else None),
    ("match_case", lambda: X.match_case([X.if_then(X.lt(X.id("v"), 0), "neg"), X.if_then(X.eq(X.id("v"), 0), 0)], X.id("xs")),
     lambda r: "neg" if r["v"] < 0 else 0 if r["v"] == 0 else r["xs"]),
    ("with_attr", lambda: X.with_attr("w", X.mul(X.id("v"), 2)), lambda r: {**r, "w": r["v"] * 2}),
    ("with_attr replaces", lambda: X.with_attr("s", X.concat([X.id("s"), "!"])), lambda r: {**r, "s": r["s"] + "!"}),
]


def _same(got, want):
    if isinstance(want, float) and isinstance(got, float):
        return math.isclose(got, want, rel_tol=1e-12, abs_tol=1e-15)
    if isinstance(want, dict):
        return got.keys() == want.keys() and all(_same(got[k], want[k]) for k in want)
    return got == want


@pytest.mark.parametrize("name,build,reference", CASES, ids=[c[0] for c in CASES])
def test_builder_agrees_with_python(name, build, reference):
    expression = build()
    want = [reference(r) for r in RECORDS]
    one_by_one = [expression.evaluate(r) for r in RECORDS]
    whole = list(expression.evaluate_all(RECORDS))
    series = expression.map(native_series.RecordSeries(np.arange(len(RECORDS)), RECORDS)).values
    for got in (one_by_one, whole, list(series)):
        assert all(_same(g, w) for g, w in zip(got, want)), (name, got, want)


def test_index_and_whole_value_markers():
    values = [[3, "x"], [-1.5, "yy"], [8]]
    assert list(X.mul(X.id(0), 2).evaluate_all(values)) == [6.0, -3.0, 16.0]
    assert X.concat([X.id(-1), X.id(1)]).evaluate_all(values) == ["xx", "yyyy", "8"]  # absent: empty text
    assert X.eq(X.id(1), None).evaluate_all(values).tolist() == [False, False, True]  # absent element: None
    assert X.count(X.id()).evaluate_all(values).tolist() == [2.0, 2.0, 1.0]


SERIES = [
    (native_series.DoubleSeries, np.array([0.5, -2.0, 7.25, 3.0, np.nan])),
    (native_series.Int64Series, np.array([4, -9, 12, 0, 5])),
]


@pytest.mark.parametrize("make,values", SERIES)
def test_filter_and_map_a_numeric_series(make, values):
    ticks = np.array([10, 20, 30, 40, 50])
    series = make(ticks, values)
    kept = X.logical_or(X.gt(X.id(), 2), X.divisible_by(X.id(), 2)).filter(series)
    mask = [bool(v > 2 or v % 2 == 0) for v in values]
    assert type(kept) is make
    np.testing.assert_array_equal(kept.ticks, ticks[mask])
    np.testing.assert_array_equal(kept.values, values[mask])
    mapped = X.sub(X.mul(X.id(), X.id()), 1).map(series)
    assert type(mapped) is native_series.DoubleSeries
    np.testing.assert_array_equal(mapped.ticks, ticks)
    np.testing.assert_allclose(mapped.values, values.astype(float) ** 2 - 1)
    np.testing.assert_array_equal(X.gt(X.id(), 2).evaluate_all(values), values > 2)


def test_filter_and_map_a_string_and_a_record_series():
    words = native_series.StringSeries(np.array([3, 1, 2]), ["cab", "abc", "ab"])
    kept = X.matches(X.id(), "a.*").filter(words)
    assert (kept.ticks.tolist(), kept.values) == ([1, 2], ["abc", "ab"])
    upper = X.concat([X.id(), X.id()]).map(words)
    assert type(upper) is native_series.StringSeries and upper.values == ["abcabc", "abab", "cabcab"]
    records = native_series.RecordSeries(np.arange(4), RECORDS)
    kept = X.contains(X.id("s"), "a").filter(records)
    assert kept.values == [r for r in RECORDS if "a" in r["s"]] and kept.values[0] is RECORDS[0]


def test_filter_function_of_an_expression():
    tsc = _get_context()
    to_filter = tsc.packages.series_prep.transforms.utils.python.Expressions.toFilterFunction
    f = to_filter(X.logical_and(X.gte(X.id(), 0), X.lt(X.id(), 10)))
    assert [f(v) for v in (-1, 0, 9.5, 10)] == [False, True, True, False]
    assert f.mask(np.array([-1.0, 3.0])).tolist() == [False, True]
    assert f.filter(native_series.DoubleSeries([1, 2, 3], [5.0, 50.0, 7.0])).values.tolist() == [5.0, 7.0]
    with pytest.raises(TypeError, match="boolean expression"):
        to_filter(X.add(X.id(), 1))


def test_other_objects_with_evaluate_become_host_functions():
    engine = _get_context().packages.series_prep.transforms.utils.python.Expressions

    class Above:
        def evaluate(self, value):
            return value > 1

    assert [engine.toFilterFunction(Above())(v) for v in (0, 2)] == [False, True]
    assert engine.toMapFunction(Above())(5) is True
    plus_one = X.add(X.id(), 1)
    assert engine.toMapFunction(plus_one) is plus_one
    with pytest.raises(TypeError, match="a map function must be callable or an expression"):
        engine.toMapFunction(3)


@pytest.mark.parametrize("value,expected", [
    (1.0, "1.0"), (2.5, "2.5"), (-0.1, "-0.1"), (1e16, "1e+16"), (1e-05, "1e-05"), (123456789.125, "123456789.125"),
    (0.0001, "0.0001"), (float("inf"), "inf"), (True, "True"), (None, ""), ([1, "a", None], "[1, 'a', None]"),
    ({"k": 1.5}, "{'k': 1.5}"), (2 ** 40, str(2 ** 40)),
])
def test_text_of_values_is_the_host_text(value, expected):
    assert X.concat([X.id()]).evaluate(value) == expected


def test_ieee_results_outside_a_domain():
    assert X.div(X.id(), 0).evaluate(1) == math.inf
    assert math.isnan(X.log(X.id()).evaluate(-1))
    assert math.isnan(X.add(X.id(), 1).evaluate("text"))  # no number: NaN
    assert not X.divisible_by(X.id(), 0).evaluate(4)
    assert math.isnan(X.avg(X.id()).evaluate([])) and X.sum(X.id()).evaluate([]) == 0


@pytest.mark.parametrize("build,value,expected", [
    (lambda c: X.gt(X.id(), c), 4.0, True),
    (lambda c: X.add(c, X.id()), 1.0, 4.5),
    (lambda c: X.eq(X.id(), c), 3.5, True),
    (lambda c: X.with_attr("a", c), None, {"a": 3.5}),
])
@pytest.mark.parametrize("constant", [Decimal("3.5"), Fraction(7, 2)], ids=["Decimal", "Fraction"])
def test_decimal_and_fraction_constants_stand_for_their_float(build, value, expected, constant):
    assert build(constant).evaluate(value) == expected


def _self_holding_list():
    items = []
    items.append(items)
    return items


@pytest.mark.parametrize("build,error,message", [
    (lambda: X.add(X.concat(["a"]), 1), TypeError, "left operand of add must be a number"),
    (lambda: X.logical_and(X.id(), True), TypeError, "left operand of and_ must be a boolean engine expression"),
    (lambda: X.logical_not(X.add(1, 2)), TypeError, "operand of not must be a boolean or object expression"),
    (lambda: X.match_case([X.gt(X.id(), 1)], 0), TypeError, "every case of matchCase must be an ifThen"),
    (lambda: X.lt(X.id(), "3"), TypeError, "right operand of lessThan must be an engine expression or a real number"),
    (lambda: X.matches(X.id(), "(a"), ValueError, "invalid regular expression '\\(a'"),
    (lambda: X.with_attr(3, 1), TypeError, "attribute name must be a str"),
    (lambda: X.concat(5), TypeError, "not iterable"),
    (lambda: X.gt(X.id(), 1).evaluate(object()), TypeError, "value of type object cannot be evaluated"),
    (lambda: X.gt(X.id(), 1).filter([1, 2]), TypeError, "series must be a DoubleSeries"),
    (lambda: X.count(X.id()).evaluate(_self_holding_list()), ValueError, "nests lists or dicts more than 100"),
])
def test_errors_name_the_operand(build, error, message):
    with pytest.raises(error, match=message):
        build()


# ---- the builders' calls of the engine, through a recording context ----------

class _Recorder:
    """Stands in for the context: every engine call answers a tuple naming it."""

    def __init__(self):
        self.contexts = 0
        self.packages = self
        self.series_prep = self.transforms = self.utils = self.python = self
        self.java_bridge = self

    def __call__(self):
        self.contexts += 1
        return self

    def convert_to_java_list(self, items):
        return ("java", list(items))

    def __getattr__(self, cls):
        return _Class(cls)


class _Class:
    def __init__(self, name):
        self.name = name

    def __getattr__(self, method):
        return lambda *args: (f"{self.name}.{method}",) + args


@pytest.fixture
def recorder(monkeypatch):
    r = _Recorder()
    monkeypatch.setattr(X, "_get_context", r)
    return r


N, S, O, R, B = "NumberExpressions", "StringExpressions", "Expressions", "RecordExpressions", "BooleanExpressions"

CALLS = [
    (lambda: X.lt(X.id(), 10), (f"{B}.lessThan", (f"{N}.id",), (f"{N}.constant", 10))),
    (lambda: X.gt(10, X.id()), (f"{B}.greaterThan", (f"{N}.constant", 10), (f"{N}.id",))),
    (lambda: X.lt(right_exp=1, left_exp=X.id(0)), (f"{B}.lessThan", (f"{N}.idIndex", 0), (f"{N}.constant", 1))),
    (lambda: X.sqrt(X.id(True)), (f"{N}.sqrt", (f"{N}.idIndex", True))),
    (lambda: X.tanh(X.id(2.0)), (f"{N}.tanh", (f"{N}.idAttr", 2.0))),
    (lambda: X.add(2, "a"), (f"{N}.add", (f"{N}.constant", 2), "a")),
    (lambda: X.contains(X.id(), 3), (f"{B}.contains", (f"{S}.id",), 3)),
    (lambda: X.eq(X.id("k"), "x"), (f"{B}.equals", (f"{O}.idAttr", "k"), (f"{S}.constant", "x"))),
    (lambda: X.logical_and(X.id(), True), (f"{B}.and_", (None, None), True)),
    (lambda: X.logical_not(5), (f"{B}.not_", 5)),
    (lambda: X.stdev(X.id()), (f"{N}.standardDeviation", (f"{O}.id",))),
    (lambda: X.var("s"), (f"{N}.variance", (f"{S}.constant", "s"))),
    (lambda: X.concat(["a", X.id(1), 2]), (f"{S}.concat", ("java", [(f"{S}.constant", "a"), (f"{S}.idIndex", 1), 2]))),
    (lambda: X.concat("ab"), (f"{S}.concat", ("java", [(f"{S}.constant", "a"), (f"{S}.constant", "b")]))),
    (lambda: X.concat([]), (f"{S}.concat", ("java", []))),
    (lambda: X.if_then(1, 1), (f"{O}.ifThen", 1, (f"{N}.constant", 1))),
    (lambda: X.if_then_else(True, "a", X.id()), (f"{O}.ifThenElse", True, (f"{S}.constant", "a"), (f"{O}.id",))),
    (lambda: X.match_case(["c"], 0), (f"{O}.matchCase", ("java", ["c"]), (f"{N}.constant", 0))),
    (lambda: X.with_attr("a", X.id()), (f"{R}.withAttribute", "a", (f"{R}.id",))),
    (lambda: X.with_attr("a", X.id(3)), (f"{R}.withAttribute", "a", (f"{O}.idAttr", 3))),
    (lambda: X.abs(None), (f"{N}.abs", None)),
]


@pytest.mark.parametrize("call,expected", CALLS)
def test_builders_call_the_engine_with_wrapped_operands(recorder, call, expected):
    assert call() == expected


def test_markers_and_argument_errors(recorder):
    assert (X.id(), X.id(2), X.id(key=0)) == ((None, None), (None, 2), (None, 0))
    assert X._wrap_double_expression((None, "a", "b")) == (f"{N}.idAttr", "a")
    for plain in (None, [None, "x"], (1, 2)):
        for wrap in (X._wrap_double_expression, X._wrap_string_expression, X._wrap_object_expression,
                     X._wrap_record_expression):
            assert wrap(plain) is plain
    assert recorder.contexts == 13  # the wrappers fetch the context even for values they return unchanged
    with pytest.raises(TypeError):
        X.lt(X.id())
    with pytest.raises(TypeError):
        X.abs(1, 2)
    assert recorder.contexts == 13
    with pytest.raises(IndexError):
        X._wrap_object_expression((None,))


def test_live_series_filter_and_map_take_expressions():
    from tavori_ts_libs.deps import zolt

    def pairs_of(live):
        out = []
        for ts in live:
            frame = ts.materialize()
            out.extend(zip(frame.ticks.tolist(), list(frame.values)))
        return out

    pairs = [(t, float(t) - 3) for t in range(8)]
    live = zolt.live_series.from_iterable(iter(pairs))
    out = pairs_of(live.filter(X.gt(X.id(), 0)).map(X.mul(X.id(), 10)))
    assert out == [(t, v * 10) for t, v in pairs if v > 0]


def test_live_series_evaluates_an_expression_once_per_batch(monkeypatch):
    from tavori_ts_libs._native import expressions as native
    from tavori_ts_libs.deps import zolt

    calls = {"batch": 0, "value": 0}

    def counting(kind, name, key):
        inner = getattr(kind, name)

        def method(self, values):
            calls[key] += 1
            return inner(self, values)
        monkeypatch.setattr(kind, name, method)

    counting(native.ExpressionFilter, "mask", "batch")
    counting(native.Expression, "evaluate_all", "batch")
    counting(native.ExpressionFilter, "__call__", "value")
    counting(native.Expression, "__call__", "value")
    to_filter = zolt._get_context().packages.series_prep.transforms.utils.python.Expressions.toFilterFunction
    pairs = [(t, t / 10.0) for t in range(100)]
    out = []
    live = zolt.live_series.from_iterable(iter(pairs)).filter(to_filter(X.gt(X.id(), 0.5))).map(X.mul(X.id(), 2.0))
    for ts in live:
        out.extend(ts.materialize().values)
    assert list(out) == [2 * v for _, v in pairs if v > 0.5]
    assert calls["value"] == 0 and 2 <= calls["batch"] <= 4


# -- pickling and copying -----------------------------------------------------

def _pickled(obj):
    return pickle.loads(pickle.dumps(obj))


@pytest.mark.parametrize("duplicate", [_pickled, copy.deepcopy], ids=["pickle", "deepcopy"])
@pytest.mark.parametrize("name,build,reference", CASES, ids=[c[0] for c in CASES])
def test_a_copy_is_equal_and_evaluates_the_same(duplicate, name, build, reference):
    expression = build()
    twin = duplicate(expression)
    assert twin is not expression
    assert twin == expression and hash(twin) == hash(expression)
    assert twin.kind == expression.kind and twin.toString() == expression.toString()
    assert [twin.evaluate(r) for r in RECORDS] == [expression.evaluate(r) for r in RECORDS]


def test_equality_is_the_same_calls_and_a_filter_pickles():
    part = X.mul(X.id("v"), 2)
    shared = X.add(part, part)  # one node twice: stored once, still one tree after loading
    assert _pickled(shared) == X.add(X.mul(X.id("v"), 2), X.mul(X.id("v"), 2))
    assert len(shared.__getstate__()[1]) == 4
    assert X.add(X.id("v"), 1) != X.add(1, X.id("v"))
    assert X.eq(X.id("n"), 1) != X.eq(X.id("n"), "1")
    to_filter = _get_context().packages.series_prep.transforms.utils.python.Expressions.toFilterFunction
    f = to_filter(X.logical_not(X.contains(X.id("s"), "ph")))
    twin = _pickled(f)
    assert twin == f and twin.expression == f.expression
    assert twin.mask(RECORDS).tolist() == f.mask(RECORDS).tolist() == [False, True, True, False]


def _state(*nodes, version=1):
    return version, tuple(nodes)


@pytest.mark.parametrize("state,error,message", [
    (_state(("id", "number", None, ()), version=2), ValueError, "unknown state version 2"),
    (_state(), ValueError, "non-empty tuple"),
    (_state(("exec", "object", "print(1)", ())), ValueError, "no expression factory named 'exec'"),
    (_state(("id", "string", None, ()), ("not", "boolean", None, (0,))), ValueError, "operand of not must be"),
    (_state(("add", "number", None, (0, 0)),), ValueError, "position of an earlier node"),
    (_state(("sqrt", "number", None, ())), ValueError, "sqrt takes 1 operand, got 0"),
    (_state(("idAttr", "number", 3, ())), ValueError, "attribute name of idAttr must be a string"),
    (_state(("id", "complex", None, ())), ValueError, "no expression kind 'complex'"),
    (_state(("constant", "object", object(), ())), TypeError, "argument of constant of type object"),
    (_state(("id", "number", None, ()), ("matches", "boolean", None, (0, 0)), ("matchCase", "object", None, (1, 0))),
     ValueError, "every case of matchCase must be an ifThen"),
])
def test_a_state_that_no_builder_makes_is_refused(state, error, message):
    cls = type(X.add(X.id(), 1))
    with pytest.raises(error, match=message):
        cls.__new__(cls).__setstate__(state)


def test_a_filter_state_must_be_boolean():
    f = _get_context().packages.series_prep.transforms.utils.python.Expressions.toFilterFunction(X.gt(X.id(), 1))
    with pytest.raises(TypeError, match="a filter needs a boolean expression"):
        type(f).__new__(type(f)).__setstate__(X.add(X.id(), 1).__getstate__())


def test_live_series_and_estimators_holding_expressions_pickle():
    from sklearn.base import clone
    from sklearn.preprocessing import FunctionTransformer
    from tavori_ts_libs.deps import zolt

    def pairs_of(live):
        return [(t, v) for ts in live for t, v in zip(ts.materialize().ticks.tolist(), ts.materialize().values)]

    pairs = [(t, float(t) - 3) for t in range(8)]
    live = zolt.live_series.from_iterable(iter(pairs)).filter(X.gt(X.id(), 0)).map(X.mul(X.id(), 10))
    assert pairs_of(_pickled(live)) == pairs_of(live) == [(t, v * 10) for t, v in pairs if v > 0]
    with pytest.raises((pickle.PicklingError, AttributeError), match="lambda"):
        pickle.dumps(zolt.live_series.from_iterable(iter(pairs)).filter(lambda v: v > 0))

    scale = FunctionTransformer(X.mul(X.id(), 2).evaluate_all)
    x = np.array([1.0, -2.5, 4.0])
    for twin in (_pickled(scale), clone(scale)):
        np.testing.assert_array_equal(twin.fit_transform(x), 2 * x)
