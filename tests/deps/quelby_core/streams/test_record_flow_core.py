"""Record flow core and transformations: passes, length, peek, eager, [], |, map, filter, flatten, chain, zip."""
import numpy as np
import pytest

from tavori_ts_libs.deps.quelby_core.data_model.streams.record_flow import RecordFlow


class SubFlow(RecordFlow):
    pass


def gen(n):
    return (i for i in range(n))


def test_list_flow_is_reentrant_and_counted():
    flow = RecordFlow.from_iterable(["a", "b", "c"])
    assert list(flow) == list(flow) == ["a", "b", "c"]
    assert len(flow) == 3 and flow.peek() == "a" and list(flow)[0] == "a"
    # two passes opened at once advance independently
    p, q = iter(flow), iter(flow)
    assert [next(p), next(p), next(q)] == ["a", "b", "a"]


def test_one_shot_source_gives_its_records_once():
    flow = RecordFlow.from_iterable(gen(3))
    assert list(iter(flow)) == [0, 1, 2] and list(iter(flow)) == []


def test_first_list_conversion_counts_with_a_pass_of_its_own():
    passes = []
    flow = RecordFlow(lambda: passes.append(1) or iter("ab"))
    assert list(flow) == ["a", "b"] and len(passes) == 2
    assert list(flow) == ["a", "b"] and len(passes) == 3
    assert list(iter(flow)) == ["a", "b"] and len(passes) == 4


@pytest.mark.parametrize("build", [
    lambda: RecordFlow.from_iterable(gen(3)),
    lambda: RecordFlow.from_iterable(iter([0, 1, 2])).map(int),
    lambda: RecordFlow.chain(RecordFlow.from_iterable([]), gen(3)),
    lambda: RecordFlow.zip(RecordFlow.from_iterable(gen(3))).map(lambda r: r[0]).filter(lambda r: True),
    lambda: RecordFlow.from_iterable(gen(3)).shuffle(1),
])
def test_list_of_a_one_shot_flow_keeps_the_records_the_count_would_use_up(build):
    assert list(build()) == [0, 1, 2] and tuple(build()) == (0, 1, 2) and sorted(build()) == [0, 1, 2]
    with pytest.raises(TypeError, match=r"over a one-shot iterator has no length: .*`eager\(\)`"):
        len(build())
    assert len(build().eager()) == 3


@pytest.mark.parametrize("build", [
    lambda: RecordFlow.from_iterable(gen(3)),
    lambda: RecordFlow.from_iterable(iter([0, 1, 2])).map(int),
    lambda: RecordFlow.chain(RecordFlow.from_iterable([]), gen(3)),
])
def test_used_up_one_shot_flow_counts_zero_and_the_count_loses_no_record(build):
    used = build()
    assert list(iter(used)) == [0, 1, 2]
    assert len(used) == 0 and not used and len(used) == 0
    fresh = build()
    for _ in range(3):
        with pytest.raises(TypeError, match="has no length"):
            len(fresh)
    assert list(iter(fresh)) == [0, 1, 2] and list(iter(fresh)) == []
    assert not RecordFlow.from_iterable(iter([]))


def test_length_is_counted_once():
    data = [1, 2]
    flow = RecordFlow.from_iterable(data)
    assert len(flow) == 2
    data.append(3)
    assert len(flow) == 2 and list(flow) == [1, 2, 3]


def test_empty_flow_is_false_and_cannot_be_peeked(codes):
    flow = RecordFlow.from_iterable([])
    assert not flow and flow._length == 0
    with pytest.raises(IndexError, match="^Cannot peek empty stream$"):
        flow.peek()
    assert codes() == ["<COR48484123E>"]


def test_constructor_and_iteration_checks(codes):
    with pytest.raises(TypeError, match=r"^Record flow `generator_func` is not callable\.$"):
        RecordFlow(5)
    flow = RecordFlow(lambda: None)
    with pytest.raises(RuntimeError, match="^`generator_func` did not return an iterable$"):
        iter(flow)
    assert codes() == ["<COR83886275E>", "<COR35849950E>"]


def test_generator_arguments_are_passed_on_every_pass():
    flow = RecordFlow(lambda n, step=1: iter(range(0, n, step)), 6, step=2)
    assert list(flow) == list(flow) == [0, 2, 4]
    # a generator function returning a container is accepted
    assert list(RecordFlow(lambda: [1, 2])) == [1, 2]


def test_from_iterable_with_checks_off_fails_at_the_first_pass(checks_off):
    flow = RecordFlow.from_iterable(5)
    with pytest.raises(TypeError, match="not iterable"):
        list(flow)


def test_from_iterable_refuses_non_iterables(codes):
    with pytest.raises(TypeError, match=r"variable `data` has type `int` not in `\('Iterable',\)`"):
        RecordFlow.from_iterable(5)
    assert codes() == ["<COR88684982E>"]
    assert list(RecordFlow.from_iterable("ab")) == ["a", "b"]
    assert list(RecordFlow.from_iterable({"k": 1, "j": 2})) == ["k", "j"]


def test_eager_freezes_a_one_shot_source():
    flow = RecordFlow.from_iterable(gen(4))
    next(iter(flow))
    frozen = flow.eager()
    assert list(frozen) == list(frozen) == [1, 2, 3]


def test_subscript_gives_an_element_of_every_record():
    pairs = RecordFlow.from_iterable([(1, "x"), (2, "y")])
    assert list(pairs[1]) == ["x", "y"]
    assert list(RecordFlow.from_iterable([{"a": 3}])["a"]) == [3]
    bad = RecordFlow.from_iterable([1])[0]
    with pytest.raises(TypeError):
        list(bad)


def test_pipe_hands_the_flow_to_stream():
    class Block:
        def stream(self, flow):
            return ("streamed", flow)

    flow = RecordFlow.from_iterable([1])
    assert flow | Block() == ("streamed", flow)
    with pytest.raises(AttributeError):
        flow | object()


@pytest.mark.parametrize("build, expected_class", [
    (lambda f: f.map(str), SubFlow),
    (lambda f: f.filter(), SubFlow),
    (lambda f: f[0], SubFlow),
    (lambda f: f.eager(), SubFlow),
    (lambda f: f.shuffle(2), SubFlow),
    (lambda f: f.train_test_split()[1], SubFlow),
    (lambda f: f.flatten(), RecordFlow),
    (lambda f: f.chain(f), RecordFlow),
    (lambda f: f + f, RecordFlow),
    (lambda f: f.zip(f), RecordFlow),
])
def test_class_of_derived_flows(build, expected_class):
    flow = SubFlow.from_iterable([[1], [2]])
    assert type(flow) is SubFlow and type(build(flow)) is expected_class


def test_map_passes_extra_arguments_lazily():
    calls = []

    def add(x, y, scale=1):
        calls.append(x)
        return (x + y) * scale

    flow = RecordFlow.from_iterable([1, 2, 3]).map(add, 10)
    assert calls == []
    assert list(flow) == list(flow) == [11, 12, 13]
    assert list(RecordFlow.from_iterable([1]).map(add, 1, scale=3)) == [6]
    assert list(RecordFlow.from_iterable([]).map(5)) == []
    with pytest.raises(TypeError):
        list(RecordFlow.from_iterable([1]).map(5))


def test_filter_default_and_arguments():
    flow = RecordFlow.from_iterable([0, 1, None, "", 2])
    assert list(flow.filter()) == [1, 2]
    assert list(flow.filter(lambda x, lo: x is not None and x != "" and x >= lo, 1)) == [1, 2]


def test_filter_refuses_non_callables(codes):
    with pytest.raises(ValueError, match="^value check failed: filter function is not callable$"):
        RecordFlow.from_iterable([1]).filter(3)
    assert codes() == ["<COR59884427E>"]


def test_filter_with_checks_off_fails_at_the_first_record(checks_off):
    flow = RecordFlow.from_iterable([1]).filter(3)
    with pytest.raises(TypeError):
        list(flow)


def test_errors_of_functions_reach_the_consumer_at_their_record():
    def predicate(x):
        if x == 2:
            raise KeyError(x)
        return True

    seen = []
    with pytest.raises(KeyError):
        for r in RecordFlow.from_iterable([1, 2, 3]).filter(predicate):
            seen.append(r)
    assert seen == [1]


def test_flatten_removes_one_level():
    nested = RecordFlow.from_iterable([[[1], [2]], [], "ab"])
    assert list(nested.flatten()) == [[1], [2], "a", "b"]
    seen = []
    with pytest.raises(TypeError):
        for r in RecordFlow.from_iterable([[1], 5]).flatten():
            seen.append(r)
    assert seen == [1]


def test_flatten_reiterates_inner_flows():
    inner = RecordFlow.from_iterable([1, 2])
    flow = RecordFlow.from_iterable([inner, inner]).flatten()
    assert list(flow) == list(flow) == [1, 2, 1, 2]


def test_chain_and_add():
    a, b = RecordFlow.from_iterable([1, 2]), RecordFlow.from_iterable([3, 4, 5])
    assert list(RecordFlow.chain(a, b)) == list(a.chain(b)) == list(a + b) == [1, 2, 3, 4, 5]
    assert list(a + [9]) == [1, 2, 9]
    assert list(RecordFlow.chain()) == []
    seen = []
    with pytest.raises(TypeError):
        for r in a + 5:
            seen.append(r)
    assert seen == [1, 2]


def test_zip_pairs_records_in_argument_order():
    a, b = RecordFlow.from_iterable([1, 2, 3]), RecordFlow.from_iterable("xyz")
    assert list(RecordFlow.zip(a, b)) == list(a.zip(b)) == [(1, "x"), (2, "y"), (3, "z")]
    assert list(RecordFlow.zip()) == [] and list(a.zip()) == [(1,), (2,), (3,)]


def test_zip_of_different_lengths_fails_on_every_pass(codes):
    flow = RecordFlow.zip(RecordFlow.from_iterable([1, 2]), RecordFlow.from_iterable([1, 2, 3]))
    for _ in range(2):
        seen = []
        with pytest.raises(ValueError, match=r"^Failed to zip record flows with different lengths\.$"):
            for r in flow:
                seen.append(r)
        assert seen == [(1, 1), (2, 2)]
    assert codes() == ["<COR83794589E>"] * 2


def test_zip_compares_records_with_the_marker_by_identity():
    # arrays compare element-wise: an equality test against the marker would fail on them
    arrays = RecordFlow.from_iterable([np.arange(3), np.arange(3) + 1])
    out = list(arrays.zip(arrays))
    assert len(out) == 2 and np.array_equal(out[1][0], [1, 2, 3])


def test_zip_argument_check(codes, monkeypatch):
    with pytest.raises(TypeError, match=r"element of `args` has type `list` not in `\('RecordFlow',\)`"):
        RecordFlow.zip(RecordFlow.from_iterable([1]), [2])
    assert codes() == ["<COR19533030E>"]
    from tavori_ts_libs.deps.quelby_core.toolkit.errors import fault_reporter
    monkeypatch.setattr(fault_reporter, "ENABLE_ERROR_CHECKS", False)
    assert list(RecordFlow.zip(RecordFlow.from_iterable([1]), [2])) == [(1, 2)]
