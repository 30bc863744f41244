"""Host observation sequence: index searches, point queries, range views and the engine interface."""
import numpy as np
import pytest

from tavori_ts_libs.deps.zolt.exceptions import TSErrorWithMessage

NONE = None
NEW_EMPTY = "new empty"


def reference(ticks, target):
    """(ceiling, floor, higher, lower) indexes by a direct scan."""
    n = len(ticks)
    equal = [i for i in range(n) if ticks[i] == target]
    above = [i for i in range(n) if ticks[i] > target]
    below = [i for i in range(n) if ticks[i] < target]
    ceiling = equal[-1] if equal else (above[0] if above else -1)
    floor = equal[0] if equal else (below[-1] if below else -1)
    return ceiling, floor, above[0] if above else -1, below[-1] if below else -1


def searches(seq, target):
    return (seq._get_ceiling_index(target), seq._get_floor_index(target),
            seq._get_higher_index(target), seq._get_lower_index(target))


@pytest.mark.parametrize("ticks, targets", [
    ([], [0, 5]),
    ([7], [5, 7, 9]),
    ([10, 20, 20, 20, 30], [5, 10, 15, 20, 25, 30, 35]),
    (list(range(0, 100, 10)), [-1, 0, 35, 40, 89, 90, 91]),
    ([0, 1, 2, 50, 51, 1000], [1, 3, 49, 50, 52, 999, 1000]),
])
def test_searches_match_a_direct_scan(hos, ticks, targets):
    seq = hos((np.array(ticks, dtype=np.int64), np.zeros(len(ticks))))
    for target in targets:
        assert searches(seq, target) == reference(ticks, target), target


# a given gap pair that does not bound the gaps is kept as given; the searches
# (and those of a view) still find what a direct scan finds
@pytest.mark.parametrize("ticks, iat", [
    ([0, 5, 7, 20], (3, 1)),
    ([0, 5, 7, 20], (2, 12)),
    ([0, 1, 2, 50, 51, 1000], (1, 1)),
    ([0, 1, 2, 50, 51, 1000], (100, 100)),
])
def test_searches_under_gap_statistics_that_do_not_bound_the_gaps(hos, ticks, iat):
    seq = hos((np.array(ticks, dtype=np.int64), np.zeros(len(ticks))), iat)
    assert (seq._min_iat, seq._max_iat) == iat
    view = hos(seq, indexes=range(1, len(ticks)))
    for target in range(-1, ticks[-1] + 2):
        assert searches(seq, target) == reference(ticks, target), target
        assert searches(view, target) == reference(ticks[1:], target), target


def test_searches_are_exact_above_two_to_the_53(hos):
    base = 2**62
    ticks = [base + 3 * i for i in range(6)]
    seq = hos((np.array(ticks, dtype=np.int64), np.zeros(6)))
    for target in [base - 1, base, base + 1, base + 2, base + 3, base + 7, base + 15, base + 16]:
        assert searches(seq, target) == reference(ticks, target), target
    wide = [-(2**63), -(2**62), 1, 2**62 + 1, 2**63 - 1]
    seq = hos((np.array(wide, dtype=np.int64), np.zeros(5)))
    for target in [-(2**63), -(2**62) + 1, 0, 1, 2, 2**62, 2**62 + 1, 2**63 - 2, 2**63 - 1]:
        assert searches(seq, target) == reference(wide, target), target


@pytest.mark.parametrize("offset, max_iat, min_iat, low, high", [
    (35, 10, 10, 3, 4),
    (40, 10, 10, 4, 4),
    (35, None, None, 0, 9),
    (35, 0, 0, 0, 9),
    (35, -1, -1, 0, 9),
])
def test_bound_estimates(hos, offset, max_iat, min_iat, low, high):
    seq = hos((np.arange(0, 100, 10), np.zeros(10)))
    seq._max_iat, seq._min_iat = max_iat, min_iat
    assert (seq._get_min_index(offset), seq._get_max_index(offset)) == (low, high)


@pytest.fixture
def ten_twenty_thirty(hos):
    return hos((np.array([10, 20, 30]), np.array([1.0, 2.0, 3.0])))


def answer(result):
    if result is None:
        return NONE
    if hasattr(result, "getTimeTick"):
        return int(result.getTimeTick())
    if result._db_time_ticks.capacity() == 0:
        return NEW_EMPTY
    return [int(t) for t in result._time_ticks]


@pytest.mark.parametrize("operation, args, expected", [
    ("ceiling", (5,), 10), ("ceiling", (10,), 10), ("floor", (10,), 10),
    ("higher", (10,), 20), ("lower", (30,), 20),
    ("ceiling", (31,), NONE), ("floor", (9,), NONE), ("higher", (30,), NONE), ("lower", (10,), NONE),
    ("headSet", (30, True), [10, 20, 30]), ("headSet", (40, True), [10, 20, 30]),
    ("headSet", (20, False), [10]), ("headSet", (5, True), []), ("headSet", (10, False), []),
    ("tailSet", (10, True), [10, 20, 30]), ("tailSet", (5, False), [10, 20, 30]),
    ("tailSet", (20, False), [30]), ("tailSet", (31, True), []), ("tailSet", (30, False), NEW_EMPTY),
    ("subSet", (20, True, 20, True), [20]), ("subSet", (20, False, 20, True), []),
    ("subSet", (20, True, 20, False), []), ("subSet", (25, True, 15, True), []),
    ("subSet", (30, False, 40, True), NEW_EMPTY),
])
def test_navigation(ten_twenty_thirty, operation, args, expected):
    assert answer(getattr(ten_twenty_thirty, operation)(*args)) == expected


def test_navigation_on_views(ten_twenty_thirty):
    tail = ten_twenty_thirty.tailSet(20, True)
    assert [answer(r) for r in (tail.first(), tail.ceiling(15), tail.last(), tail.higher(20), tail.floor(15))] \
        == [20, 20, 30, 30, NONE]
    head = tail.headSet(30, False)
    assert [answer(r) for r in (head.first(), head.last(), head.ceiling(0))] == [20, 20, 20]
    assert ten_twenty_thirty.contains(20) and not any(ten_twenty_thirty.contains(t) for t in (15, 5, 31))


@pytest.mark.parametrize("operation, args, message", [
    ("ceiling", (1,), "cannot get ceiling of empty collection"),
    ("floor", (1,), "cannot get first observation of empty collection"),
    ("higher", (1,), "cannot get higher of empty collection"),
    ("lower", (1,), "cannot get lower of empty collection"),
    ("first", (), "cannot get first of empty collection"),
    ("last", (), "cannot get last of empty collection"),
    ("contains", (1,), "cannot get ceiling of empty collection"),
])
def test_empty_collections_raise(ten_twenty_thirty, hos, operation, args, message):
    for empty in (hos((np.array([], dtype=np.float64), np.array([], dtype=np.float64))),
                  ten_twenty_thirty.headSet(5, True)):
        with pytest.raises(TSErrorWithMessage, match=message):
            getattr(empty, operation)(*args)
        assert empty.containsAll([]) is True
        assert answer(empty.subSet(0, True, 100, True)) == NEW_EMPTY


@pytest.mark.parametrize("time_ticks, expected", [
    ([10, 30], True),
    (np.array([10, 31]), False),
    ({}, True),
    ({10: "ten"}, TypeError),    # a mapping gives (key, value) pairs, which are no ticks
])
def test_contains_all_takes_the_items_of_its_argument(ten_twenty_thirty, time_ticks, expected):
    if expected is TypeError:
        with pytest.raises(TypeError):
            ten_twenty_thirty.containsAll(time_ticks)
    else:
        assert ten_twenty_thirty.containsAll(time_ticks) is expected


def test_the_engine_calls_through_the_interface(ten_twenty_thirty, java):
    jpype = java["jpype"]
    seq = jpype.JObject(ten_twenty_thirty, java["collection"])
    assert (seq.size(), seq.isEmpty(), seq.isPythonBacked(), seq.getVectorLength()) == (3, False, True, 0)
    assert seq.contains(20) and not seq.contains(25)
    ticks = jpype.JClass("java.util.ArrayList")()
    for t in (10, 30):
        ticks.add(jpype.JLong(t))
    assert seq.containsAll(ticks)
    ticks.add(jpype.JLong(31))
    assert not seq.containsAll(ticks)
    view = seq.subSet(10, False, 30, True)
    assert view.size() == 2 and view.first().getTimeTick() == 20 and view.ceiling(25).getTimeTick() == 30
    assert [int(o.getTimeTick()) for o in seq] == [10, 20, 30]
    assert [int(o.getTimeTick()) for o in seq.descendingIterator()] == [30, 20, 10]
    assert seq.stream().count() == 3 and seq.parallelStream().count() == 3
    assert len(seq.toArray()) == 3 and seq.toCollection().size() == 3
    assert java["probe"].sum(seq) == 66.0 and java["probe"].sum(view) == 55.0
    assert str(seq.toString()) == str(ten_twenty_thirty) and seq.getKeys() is None
    assert seq.getValueBuffer().equals(seq.getValueList()) and seq.getTimeTickBuffer().capacity() == 3
    assert seq.toTimeSeries().size() == 3
    observation = jpype.JClass("com.xqv.research.series_prep.core.observation.Observation")
    typed = ten_twenty_thirty.toArray(jpype.JArray(observation)(0), "ignored")
    assert [int(o.getTimeTick()) for o in typed] == [10, 20, 30]
