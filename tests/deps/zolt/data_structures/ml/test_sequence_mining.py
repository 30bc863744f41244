"""Mined sub-sequences: the records over their engine objects, hand-worked counts
on a small event log, and the miners against brute-force enumeration."""
import itertools
import random

import pytest

from tavori_ts_libs.deps.zolt.data_structures.ml.sequence_mining.CommonPattern import CommonPattern
from tavori_ts_libs.deps.zolt.data_structures.ml.sequence_mining.CommonPatternModel import CommonPatternModel
from tavori_ts_libs.deps.zolt.data_structures.ml.sequence_mining.ContrastPattern import ContrastPattern
from tavori_ts_libs.deps.zolt.data_structures.ml.sequence_mining.ContrastPatternModel import ContrastPatternModel

# Four sessions of item sets; the counts in the tests are worked out by hand.
LEFT = [
    [["a"], ["b"], ["c"]],
    [["a", "b"], ["c"]],
    [["a"], ["c"], ["b"]],
    [["b"], ["a"], ["c"]],
]
RIGHT = [
    [["b"], ["c"]],
    [["c"], ["a"]],
]


def _items(pattern):
    return tuple(s[0] for s in pattern.sequence.itemsets)


def test_common_patterns_of_the_event_log():
    # a, b, c: 4 of 4; a->b: sessions 1, 3; a->c: all; b->c: 1, 2, 4; three-item patterns once each
    model = CommonPatternModel.train(LEFT, 0.5, max_length=3)
    got = [(_items(p), p.statistics.count, p.statistics.support, p.statistics.confidence, p.sequence_id)
           for p in model.patterns]
    assert got == [
        (("a",), 4, 1.0, 1.0, 0),
        (("a", "b"), 2, 0.5, 0.5, 1),
        (("a", "c"), 4, 1.0, 1.0, 2),
        (("b",), 4, 1.0, 1.0, 3),
        (("b", "c"), 3, 0.75, 0.75, 4),
        (("c",), 4, 1.0, 1.0, 5),
    ]
    # the 6 above, b->a, c->b and the three-item a->b->c, a->c->b, b->a->c
    assert len(CommonPatternModel.train(LEFT, 0.25, max_length=3)) == 11
    assert [_items(p) for p in CommonPatternModel.train(LEFT, 0.5, max_length=1).patterns] == [("a",), ("b",), ("c",)]


def test_contrast_patterns_of_the_event_log():
    # right supports: a 1/2, a->b 0, a->c 0, b 1/2, b->c 1/2, c 1
    model = ContrastPatternModel.train(LEFT, RIGHT, 0.5, min_contrast=0.5, max_length=3)
    got = [(_items(p), p.statistics.left_count, p.statistics.right_count, p.statistics.contrast,
            p.statistics.confidence) for p in model.patterns]
    assert got == [
        (("a",), 4, 1, 0.5, 0.8),
        (("a", "b"), 2, 0, 0.5, 1.0),
        (("a", "c"), 4, 0, 1.0, 1.0),
        (("b",), 4, 1, 0.5, 0.8),
    ]
    assert [p.sequence_id for p in model.patterns] == [0, 1, 2, 3]
    assert len(ContrastPatternModel.train(LEFT, RIGHT, 0.5).patterns) == 6  # b->c 0.25, c 0.0 as well


def _contains(seq, items):
    k = 0
    for s in seq:
        if k < len(items) and items[k] in s:
            k += 1
    return k == len(items)


def _database(rng, n):
    return [[sorted(set(rng.choice("abcd") for _ in range(rng.randint(1, 2)))) for _ in range(rng.randint(1, 5))]
            for _ in range(n)]


@pytest.mark.parametrize("seed, min_support", [(0, 0.2), (1, 0.34), (2, 0.5), (3, 0.1)])
def test_miners_against_brute_force(seed, min_support):
    rng = random.Random(seed)
    left, right = _database(rng, 9), _database(rng, 6)
    expected = {}
    for length in (1, 2, 3):
        for items in itertools.product("abcd", repeat=length):
            count = sum(_contains(s, items) for s in left)
            if count >= min_support * len(left) - 1e-9 and count > 0:
                prefix = sum(_contains(s, items[:-1]) for s in left)
                expected[items] = (count, count / prefix)
    got = {_items(p): (p.statistics.count, pytest.approx(p.statistics.confidence))
           for p in CommonPatternModel.train(left, min_support, max_length=3).patterns}
    assert got == expected
    for p in ContrastPatternModel.train(left, right, min_support, max_length=3).patterns:
        rc = sum(_contains(s, _items(p)) for s in right)
        assert p.statistics.right_count == rc
        assert p.statistics.contrast == pytest.approx(p.statistics.left_support - rc / len(right))


@pytest.mark.parametrize("args, message", [
    ((0.0,), "min_support must lie in"),
    ((1.5,), "min_support must lie in"),
    ((0.5, 0), "max_length must be at least 1"),
])
def test_miner_settings_out_of_range(args, message):
    with pytest.raises(ValueError, match=message):
        CommonPatternModel.train(LEFT, *args)


class EnginePattern:
    def __init__(self, fail=None):
        self.calls = []
        self.fail = fail

    def _call(self, name, answer):
        self.calls.append(name)
        if name == self.fail:
            raise RuntimeError(name)
        return answer

    def sequence(self):
        return self._call("sequence", FakeSequence())

    def statistics(self):
        return self._call("statistics", "stats")

    def sequenceID(self):
        return self._call("sequenceID", 7)

    def toString(self):
        return self._call("toString", "pattern text")


class FakeSequence:
    def itemsets(self):
        return [["x"]]


@pytest.mark.parametrize("record", [CommonPattern, ContrastPattern])
def test_record_asks_its_engine_object(record):
    engine = EnginePattern()
    p = record(engine)
    assert engine.calls == ["sequence", "statistics"]
    assert p.sequence is p.sequence and p.statistics is p.statistics
    assert p.sequence_id == 7 and p.sequence_id == 7
    assert engine.calls == ["sequence", "statistics", "sequenceID", "sequenceID"]
    assert str(p) == repr(p) == "pattern text"
    with pytest.raises(AttributeError):
        p.sequence_id = 3


@pytest.mark.parametrize("record", [CommonPattern, ContrastPattern])
@pytest.mark.parametrize("fail", ["sequence", "statistics"])
def test_record_fails_with_its_engine_object(record, fail):
    with pytest.raises(RuntimeError, match=fail):
        record(EnginePattern(fail))
