"""Term-weight fit: anchor handling on the host side, and the engine's segments
and TF-IDF weights against a direct computation."""
import decimal
import fractions
import math

import numpy as np
import pytest

from tavori_ts_libs.deps.zolt.data_structures.context import get_or_create
from tavori_ts_libs.deps.zolt.data_structures.ml.TFIDF import TFIDF
from tavori_ts_libs.deps.zolt.data_structures.series_prep.MultiTimeSeries import MultiTimeSeries
from tavori_ts_libs.deps.zolt.ml import term_weights

DATA = {
    "web": ([0, 1, 2, 3, 4, 5, 6, 7, 8, 9], ["get", "get", "post", "err", "get", "err", "err", "get", "post", "get"]),
    "db": ([1, 3, 5, 7, 9], ["q", "lock", "q", "lock", "q"]),
}
LABELS = {"alarm": ([2, 3, 6], ["fail", "ok", "fail"])}


def _mts(series, kind="StringSeries"):
    tsc = get_or_create()
    engine = getattr(tsc.packages.series_prep.core.series, kind)
    return MultiTimeSeries(tsc, {k: engine(np.array(t, dtype=np.int64), v) for k, (t, v) in series.items()})


def _reference(keys, left, right, with_replacement):
    """Segments and weights computed directly."""
    anchors = sorted({t for ticks, values in LABELS.values() for t, v in zip(ticks, values) if v == "fail"})
    keys = keys or sorted(DATA)
    used = {k: set() for k in keys}
    docs = []
    for a in anchors:
        doc = []
        for k in keys:
            for i, t in enumerate(DATA[k][0]):
                if a - left <= t <= a + right and (with_replacement or i not in used[k]):
                    doc.append(DATA[k][1][i])
                    used[k].add(i)
        docs.append(doc)
    terms = sorted({w for d in docs for w in d})
    df = np.array([sum(w in d for d in docs) for w in terms])
    idf = np.log(len(docs) / df)
    tf = np.array([[d.count(w) / len(d) if d else 0.0 for w in terms] for d in docs])
    return terms, idf, tf * idf


@pytest.mark.parametrize("keys, left, right, with_replacement", [
    ([], 1, 1, True),
    (["web"], 2, 2, True),
    (["web", "db"], 2, 2, False),
    (["db"], 0, 3, False),
    ([], 4, 4, False),
])
def test_weights_against_direct_computation(keys, left, right, with_replacement):
    model = term_weights.fit(_mts(DATA), _mts(LABELS), lambda v: v == "fail", left, right, keys, with_replacement)
    assert isinstance(model, TFIDF)
    terms, idf, weights = _reference(keys, left, right, with_replacement)
    assert model.terms == terms
    np.testing.assert_allclose(model.idf, idf)
    np.testing.assert_allclose(model.weights, weights)
    for j, term in enumerate(terms):
        assert model.weight(term) == pytest.approx(weights[:, j].mean())
    assert model.weight("unknown") == 0.0


def test_hand_worked_weights():
    # anchors 2 and 6, one tick each side: [q, lock, get, post, err] and [q, lock, err, err, get];
    # every term but post is in both segments (idf 0); post: tf 1/5, idf ln 2
    model = term_weights.fit(_mts(DATA), _mts(LABELS), lambda v: v == "fail", 1, 1, [], True)
    assert model.document_count == 2
    assert model.weight("post") == pytest.approx(math.log(2) / 5 / 2)
    assert model.weight("err") == 0.0


@pytest.mark.parametrize("left, right, with_replacement", [
    (0, 2**63 - 1, True), (2**63 - 1, 2**63 - 1, False),
])
def test_delta_reaching_past_the_tick_range_covers_everything_that_way(left, right, with_replacement):
    model = term_weights.fit(_mts(DATA), _mts(LABELS), lambda v: v == "fail", left, right, [], with_replacement)
    terms, _, weights = _reference([], left, right, with_replacement)
    assert model.terms == terms == ["err", "get", "lock", "post", "q"]
    np.testing.assert_allclose(model.weights, weights)


@pytest.mark.parametrize("left, right", [
    (1.0, 1), (decimal.Decimal(1), decimal.Decimal("1.0")), (1, fractions.Fraction(2, 2)),
])
def test_whole_deltas_of_any_numeric_kind_are_taken(left, right):
    model = term_weights.fit(_mts(DATA), _mts(LABELS), lambda v: v == "fail", left, right, [], True)
    np.testing.assert_allclose(model.weights, _reference([], 1, 1, True)[2])


@pytest.mark.parametrize("args, error, message", [
    ({"left_delta": -1}, ValueError, "must not be negative"),
    ({"keys": ["nope"]}, ValueError, "no series 'nope'"),
    ({"with_replacement": 1}, TypeError, "with_replacement must be True or False"),
])
def test_engine_refusals(args, error, message):
    kwargs = dict(data_mts=_mts(DATA), label_mts=_mts(LABELS), anchor=lambda v: True, left_delta=1,
                  right_delta=1, keys=[], with_replacement=True)
    kwargs.update(args)
    with pytest.raises(error, match=message):
        term_weights.fit(**kwargs)


def test_numeric_data_series_is_refused():
    data = {"n": ([0, 1], [1.0, 2.0])}
    with pytest.raises(TypeError, match="must be a StringSeries"):
        term_weights.fit(_mts(data, "DoubleSeries"), _mts(LABELS), lambda v: True, 1, 1, [], True)


class Recorder:
    """A context whose bridge and engine record what they are asked."""

    def __init__(self):
        self.calls = []
        rec = self

        class Implementations:
            @staticmethod
            def FilterFunction(f):
                rec.calls.append(("FilterFunction", f))
                return "host filter"

        class Expressions:
            @staticmethod
            def toFilterFunction(e):
                rec.calls.append(("toFilterFunction", e))
                return "engine filter"

        class Engine:
            @staticmethod
            def fit(*args):
                rec.calls.append(("fit",) + args)
                return "model"

        class Bridge:
            java_implementations = Implementations

            @staticmethod
            def convert_to_primitive_java_array(values, kind):
                rec.calls.append(("array", list(values), kind))
                return "keys"

        class Tree:
            pass

        self.java_bridge = Bridge
        self.packages = Tree()
        self.packages.series_prep = Tree()
        self.packages.series_prep.transforms = Tree()
        self.packages.series_prep.transforms.utils = Tree()
        self.packages.series_prep.transforms.utils.python = Tree()
        self.packages.series_prep.transforms.utils.python.Expressions = Expressions
        self.packages.series_prep.ml = Tree()
        self.packages.series_prep.ml.tfidf = Tree()
        self.packages.series_prep.ml.tfidf.TFIDF = Engine


class Mts:
    def __init__(self, tsc, j_mts):
        self._tsc = tsc
        self._j_mts = j_mts


class AngryLookup:
    def __getattr__(self, name):
        raise RuntimeError("no attributes here")


def _predicate(v):
    return True


@pytest.mark.parametrize("anchor, branch", [
    (_predicate, "FilterFunction"),
    ("engine expression", "toFilterFunction"),
    (AngryLookup(), "toFilterFunction"),
], ids=["host function", "engine expression", "failing lookup"])
def test_anchor_branch_and_engine_arguments(anchor, branch):
    tsc, other = Recorder(), Recorder()
    model = term_weights.fit(Mts(tsc, "data"), Mts(other, "labels"), anchor, 3, 4, [], False)
    assert tsc.calls[0] == (branch, anchor)
    assert tsc.calls[1] == ("array", [], str)
    filt = "host filter" if branch == "FilterFunction" else "engine filter"
    assert tsc.calls[2] == ("fit", "data", "labels", filt, 3, 4, "keys", False)
    assert other.calls == []
    assert model._tsc is tsc and model._j_tfidf == "model"


def test_six_arguments_are_a_type_error():
    tsc = Recorder()
    with pytest.raises(TypeError):
        term_weights.fit(Mts(tsc, "d"), Mts(tsc, "l"), _predicate, 1, 1, [])
    assert tsc.calls == []
