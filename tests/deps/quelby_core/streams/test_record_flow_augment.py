"""Record flow augmentation."""
import os

import pytest

from tavori_ts_libs.deps.quelby_core.augmentors import AugmentorBase
from tavori_ts_libs.deps.quelby_core.data_model.streams.record_flow import RecordFlow


class Tag(AugmentorBase):
    """Appends the number of calls since the last reset; None for values in `drop`."""

    def __init__(self, drop=(), produces_none=False):
        super().__init__(produces_none=produces_none)
        self.drop = drop
        self.calls = 0
        self.resets = 0

    def _augment(self, obj):
        self.calls += 1
        return None if obj in self.drop else "{}{}".format(obj, self.calls)

    def reset(self):
        super().reset()
        self.calls = 0
        self.resets += 1


def flow_of(*records):
    return RecordFlow.from_iterable(list(records))


def test_cycles_follow_each_other_in_source_order():
    aug = Tag()
    flow = flow_of("a", "b").augment(aug, 2, post_augment_func=str.upper)
    assert list(iter(flow)) == list(iter(flow)) == ["A", "B", "A1", "B2", "A3", "B4"]
    assert aug.resets == 2


def test_element_of_tuples_and_lists_is_augmented():
    flow = flow_of(("x", 1), ["y", 2]).augment(Tag(), 2, augment_index=0)
    assert list(flow) == [("x", 1), ("y", 2), ("x1", 1), ("y2", 2), ("x3", 1), ("y4", 2)]
    neg = flow_of(("x", "p"),).augment(Tag(), 1, augment_index=-1)
    assert list(neg) == [("x", "p"), ("x", "p1")]


def test_one_shot_source_loses_no_record_to_the_kind_check():
    flow = RecordFlow.from_iterable(iter(["a", "b", "c"])).augment(Tag(), 1)
    assert list(iter(flow))[:3] == ["a", "b", "c"]
    mapped = RecordFlow.from_iterable(iter([1, 2])).map(str).augment(Tag(), 1)
    assert list(iter(mapped))[:2] == ["1", "2"]


def test_one_shot_source_with_its_own_peek_is_peeked():
    class Peeking(RecordFlow):
        peeked = 0

        def peek(self):
            Peeking.peeked += 1
            return super().peek()

    flow = Peeking.from_iterable(iter(["a", "b"])).augment(Tag(), 1)
    assert Peeking.peeked == 1
    # the flow's own peek took the first record of the one shared iterator
    assert list(iter(flow)) == ["b"]


def test_un_iterated_augmented_flows_hold_no_open_file(tmp_path):
    path = tmp_path / "a.txt"
    path.write_text("a\nb\n")
    before = len(os.listdir("/proc/self/fd"))
    flows = [RecordFlow.from_txt(str(path)).map(str).augment(Tag(), 1) for _ in range(50)]
    assert len(os.listdir("/proc/self/fd")) == before
    assert list(flows[-1]) == ["a", "b", "a1", "b2"]


def test_file_source_read_at_call_time_gives_the_same_passes(tmp_path):
    path = tmp_path / "a.txt"
    path.write_text("a\nb\n")
    flow = RecordFlow.from_txt(str(path)).augment(Tag(), 1)
    assert list(flow) == list(flow) == ["a", "b", "a1", "b2"]


@pytest.mark.parametrize("kwargs, exception, code", [
    (dict(aug_cycles=0), ValueError, "<COR56795914E>"),
    (dict(aug_cycles=-1), ValueError, "<COR56795914E>"),
    (dict(aug_cycles=2.0), TypeError, "<COR45851623E>"),
    (dict(augmentor=object()), TypeError, "<COR80001982E>"),
    (dict(enforce_determinism=1), TypeError, "<COR87701982E>"),
    (dict(post_augment_func=3), TypeError, "<COR32996115E>"),
    (dict(augment_index=0), ValueError, "<COR31116115E>"),
])
def test_argument_checks(codes, kwargs, exception, code):
    arguments = {"augmentor": Tag(), "aug_cycles": 1, **kwargs}
    with pytest.raises(exception):
        flow_of("a").augment(**arguments)
    assert codes() == [code]


def test_records_and_index_must_agree(codes):
    with pytest.raises(ValueError, match="^augment_index must be given to augment a stream of lists/tuples$"):
        flow_of((1, 2)).augment(Tag(), 1)
    with pytest.raises(IndexError, match="^Cannot peek empty stream$"):
        flow_of().augment(Tag(), 1)
    assert codes() == ["<COR31316445E>", "<COR48484123E>"]


@pytest.mark.parametrize("records, index", [([("a", 1, 2), ("b", 1)], 2), ([("a",), ()], 0), ([("a",), ()], -1)])
def test_short_record_stops_cycle_zero(codes, records, index):
    seen = []
    with pytest.raises(IndexError, match="^augment_index is out of bounds of obj in stream$"):
        for r in flow_of(*records).augment(Tag(), 1, augment_index=index):
            seen.append(r)
    assert seen == [records[0]] and codes() == ["<COR31352545E>"]


def test_none_results(codes):
    dropping = Tag(drop=("b",), produces_none=True)
    assert list(flow_of("a", "b", "c").augment(dropping, 1)) == ["a", "b", "c", "a1", "c3"]
    seen = []
    with pytest.raises(ValueError, match=r"^Augmentor produced \[None\] unexpectedly$"):
        for r in flow_of("a", "b").augment(Tag(drop=("b",)), 1):
            seen.append(r)
    assert seen == ["a", "b", "a1"] and codes() == ["<COR34377515E>"]


def test_reset_only_after_complete_passes_and_when_asked():
    aug = Tag()
    flow = flow_of("a", "b").augment(aug, 1)
    passes = iter(flow)
    assert [next(passes) for _ in range(3)] == ["a", "b", "a1"]
    del passes
    assert aug.resets == 0
    assert list(iter(flow)) == ["a", "b", "a2", "b3"] and aug.resets == 1
    loose = Tag()
    flow = flow_of("a").augment(loose, 1, enforce_determinism=False)
    assert list(iter(flow)) == ["a", "a1"] and list(iter(flow)) == ["a", "a2"] and loose.resets == 0


def test_augmented_subclass_flow_is_a_plain_flow():
    class SubFlow(RecordFlow):
        pass

    assert type(SubFlow.from_iterable(["a"]).augment(Tag(), 1)) is RecordFlow


def test_augmentor_base_reset_repeats_its_draws():
    aug = AugmentorBase(random_seed=4)
    first = [aug.rng.random() for _ in range(3)]
    aug.reset()
    assert [aug.rng.random() for _ in range(3)] == first
    with pytest.raises(NotImplementedError):
        aug.augment(1)
