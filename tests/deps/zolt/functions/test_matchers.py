"""Sequence and item-set matchers: builders, threshold kinds, counts on a hand-made
event log, and the engine against a brute-force reference."""
import decimal
import fractions
import itertools
import random

import pytest

from tavori_ts_libs.deps.zolt.data_structures.ml.itemset_mining.ItemSetMatcher import ItemSetMatcher
from tavori_ts_libs.deps.zolt.data_structures.ml.sequence_mining.SequenceMatcher import SequenceMatcher
from tavori_ts_libs.deps.zolt.functions import matchers

# One session per entry; the counts below are worked out by hand in the comments.
LOG = {
    "s1": ["login", "browse", "cart", "pay", "logout"],
    "s2": ["login", "cart", "browse", "pay"],
    "s3": ["browse", "login", "pay"],
    "s4": ["login", "cart", "pay"],
    "s5": ["pay", "cart", "login"],
}
P = ["login", "cart", "pay"]


@pytest.mark.parametrize("make, pattern, expected", [
    # exactly the pattern: s4
    (lambda: matchers.seq(), P, {"s4"}),
    # contiguous run login cart pay: s4 only
    (lambda: matchers.sublist(), P, {"s4"}),
    # cart pay contiguous: s1 (coverage 2/5), s4 (2/3)
    (lambda: matchers.sublist(), ["cart", "pay"], {"s1", "s4"}),
    (lambda: matchers.sublist(0.5), ["cart", "pay"], {"s4"}),
    # in order: s1 (match 4 of 5), s2 (4 of 4), s4 (3 of 3); s3 lacks cart, s5 is reversed
    (lambda: matchers.subseq(), P, {"s1", "s2", "s4"}),
    # PS = 3/5, 3/4, 3/3
    (lambda: matchers.subseq(0.7, "PS"), P, {"s2", "s4"}),
    # PM = 3/4, 3/4, 3/3
    (lambda: matchers.subseq(0.8, "pm"), P, {"s4"}),
    # MS = 4/5, 4/4, 3/3
    (lambda: matchers.subseq(0.9, "Ms"), P, {"s2", "s4"}),
    # any order: s1 (cover 4 of 5), s2 (4 of 4), s4 (3 of 3), s5 (3 of 3)
    (lambda: matchers.subset(), P, {"s1", "s2", "s4", "s5"}),
    # PM = 3/4, 3/4, 1, 1
    (lambda: matchers.subset(0.9, "pM"), P, {"s4", "s5"}),
    # PS = 3/5, 3/4, 1, 1
    (lambda: matchers.subset(0.7, "ps"), P, {"s2", "s4", "s5"}),
])
def test_event_log_counts(make, pattern, expected):
    m = make()
    assert {k for k, s in LOG.items() if m.matches(pattern, s)} == expected


def test_builders_wrap_in_the_host_classes():
    assert type(matchers.seq()) is SequenceMatcher
    assert type(matchers.subseq()) is SequenceMatcher
    assert type(matchers.subset()) is ItemSetMatcher
    assert str(matchers.subset()) == repr(matchers.subset()) == "ItemSetMatcher(subset, threshold=0.000000, PS)"
    assert matchers.sublist(0.75)._j_matcher.threshold == 0.75


@pytest.mark.parametrize("make, threshold", [
    (lambda: matchers.sublist(decimal.Decimal("0.5")), 0.5),
    (lambda: matchers.subseq(fractions.Fraction(1, 4), "pm"), 0.25),
    (lambda: matchers.subset(True), 1.0),
])
def test_thresholds_of_any_numeric_kind_are_taken(make, threshold):
    assert make()._j_matcher.threshold == threshold


@pytest.mark.parametrize("kind", [" ps", "ps ", "p s", "psx", "", "sp"])
@pytest.mark.parametrize("builder", [matchers.subseq, matchers.subset])
def test_bad_threshold_kind_is_a_value_error(builder, kind):
    with pytest.raises(ValueError, match="must be one of ps, pm, ms") as info:
        builder(0.5, kind)
    assert isinstance(info.value, Exception)


def test_rejected_kind_fetches_the_context_once_and_calls_no_factory(monkeypatch):
    calls = []

    class Tree:
        def __getattr__(self, name):
            calls.append(name)
            return Tree()

    class Context:
        packages = Tree()

    fetched = []
    monkeypatch.setattr(matchers, "_get_context", lambda: fetched.append(1) or Context())
    with pytest.raises(ValueError):
        matchers.subset(0.1, "xx")
    assert fetched == [1]
    assert calls == []  # not even the enum of threshold kinds is read


def test_series_argument_errors():
    m = matchers.subseq()
    with pytest.raises(TypeError, match="series must be a sequence of str, not a single str"):
        m.matches(["a"], "abc")
    with pytest.raises(TypeError, match="pattern must hold only str"):
        m.matches(["a", 1], ["a"])
    with pytest.raises(TypeError, match="threshold must be a number"):
        matchers.sublist("high")
    with pytest.raises(TypeError, match="matcher_threshold must be a str, one of ps, pm, ms"):
        matchers.subseq(0.5, None)


# Brute-force references: shortest stretches by enumeration.
def _subseq_span(p, s):
    spans = [c[-1] - c[0] + 1 for c in itertools.combinations(range(len(s)), len(p))
             if [s[i] for i in c] == p]
    return min(spans) if spans else None


def _cover_span(p, s):
    spans = [j - i for i in range(len(s)) for j in range(i + 1, len(s) + 1) if set(p) <= set(s[i:j])]
    return min(spans) if spans else None


def _ratio(kind, p, m, s):
    return {"ps": p / s, "pm": p / m, "ms": m / s}[kind]


def _cases(n=150, seed=3):
    rng = random.Random(seed)
    for _ in range(n):
        s = [rng.choice("abcd") for _ in range(rng.randint(1, 7))]
        p = [rng.choice("abcd") for _ in range(rng.randint(1, 3))]
        yield p, s, rng.choice(["ps", "pm", "ms"]), rng.choice([0.0, 0.3, 0.5, 0.75, 1.0])


def test_engine_matchers_against_brute_force():
    for p, s, kind, threshold in _cases():
        span = _subseq_span(p, s)
        assert matchers.subseq(threshold, kind).matches(p, s) == (
            span is not None and _ratio(kind, len(p), span, len(s)) >= threshold), (p, s, kind, threshold)
        cover = _cover_span(p, s)
        assert matchers.subset(threshold, kind).matches(p, s) == (
            cover is not None and _ratio(kind, len(set(p)), cover, len(s)) >= threshold), (p, s, kind, threshold)
        contiguous = any(s[i:i + len(p)] == p for i in range(len(s)))
        assert matchers.sublist(threshold).matches(p, s) == (contiguous and len(p) / len(s) >= threshold)
        assert matchers.seq().matches(p, s) == (p == s)
