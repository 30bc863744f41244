"""Record flow shuffling and train/test splitting."""
import decimal
import fractions
import random

import numpy as np
import pytest

from tavori_ts_libs.deps.quelby_core.data_model.streams.record_flow import RecordFlow


def reference_shuffle(records, buffer_size, seed):
    """Buffered shuffle drawing from the process-wide generator reseeded with `seed`."""
    state = random.getstate()
    random.seed(seed)
    out, buffer = [], []
    for e in records:
        if len(buffer) < buffer_size:
            buffer.append(e)
        else:
            idx = random.randint(0, buffer_size - 1)
            out.append(buffer[idx])
            buffer[idx] = e
    random.shuffle(buffer)
    random.setstate(state)
    return out + buffer


@pytest.mark.parametrize("n, buffer_size, seed", [
    (7, 1, 3), (7, 3, 3), (7, 7, 11), (7, 50, 11), (40, 5, 0), (0, 4, 1), (30, 8, "text seed"),
])
def test_shuffle_order_matches_the_seeded_buffered_shuffle(n, buffer_size, seed):
    source = RecordFlow.from_iterable(range(n))
    flow = source.shuffle(buffer_size, seed=seed)
    expected = reference_shuffle(range(n), buffer_size, seed)
    assert list(flow) == list(flow) == expected
    assert sorted(expected) == list(range(n))
    len(source)  # a counted source within the buffer takes the shortcut, with the same order
    assert list(flow) == expected
    if buffer_size == 1:
        assert expected == list(range(n))


def test_shuffle_leaves_the_process_wide_generator_alone():
    flow = RecordFlow.from_iterable(range(100)).shuffle(10, seed=5)
    random.seed(42)
    expected_draws = [random.random() for _ in range(3)]
    random.seed(42)
    records = iter(flow)
    got = [random.random(), next(records), random.random(), list(records), random.random()]
    assert got[0::2] == expected_draws
    # and the draws made between its records do not change the shuffled order
    assert [got[1]] + got[3] == list(flow)


def test_shuffle_seed_is_settled_at_call_time():
    source = RecordFlow.from_iterable(range(50))
    random.seed(9)
    a, b = source.shuffle(5), source.shuffle(5)
    random.seed(9)
    c = source.shuffle(5)
    assert list(a) == list(c) and list(a) != list(b)


def test_stale_count_within_the_buffer_still_takes_the_shortcut():
    data = [1, 2]
    source = RecordFlow.from_iterable(data)
    len(source)
    data.extend([3, 4, 5])
    assert sorted(source.shuffle(3, seed=1)) == [1, 2, 3]


@pytest.mark.parametrize("buffer_size, exception", [
    (0, ValueError), (-3, ValueError), (2.5, TypeError), ("10", TypeError),
])
def test_shuffle_buffer_size_checks(codes, buffer_size, exception):
    with pytest.raises(exception) as info:
        RecordFlow.from_iterable([1]).shuffle(buffer_size)
    if exception is ValueError:
        assert str(info.value) == "value check failed: Buffer size must be an int > 0"
        assert codes() == ["<COR78471251E>"]
    else:
        assert codes() == ["<COR06395206E>"]


@pytest.mark.parametrize("test_split, seed", [(0.25, 0), (0.5, 7), (0.9, 1234), (0.3, None)])
def test_split_divides_every_record_once_and_repeats(test_split, seed):
    source = RecordFlow.from_iterable(range(200))
    train, test = source.train_test_split(test_split, seed=seed)
    a, b = list(train), list(test)
    assert sorted(a + b) == list(range(200)) and a == sorted(a) and b == sorted(b)
    assert list(train) == a and list(test) == b
    if seed is not None:
        rng = random.Random(seed)
        assert b == [i for i in range(200) if rng.random() <= test_split]


def test_split_extremes():
    source = RecordFlow.from_iterable(range(20))
    train, test = source.train_test_split(1.0, seed=3)
    assert list(train) == [] and list(test) == list(range(20))
    train, test = source.train_test_split(0.0, seed=3)
    assert list(train) == list(range(20)) and list(test) == []


@pytest.mark.parametrize("test_split, to_test", [(np.bool_(True), True), (np.bool_(False), False)])
def test_split_takes_a_numpy_bool_as_its_number(test_split, to_test):
    train, test = RecordFlow.from_iterable(range(20)).train_test_split(test_split, seed=3)
    assert (list(test), list(train)) == ((list(range(20)), []) if to_test else ([], list(range(20))))


@pytest.mark.parametrize("test_split", [1.5, -0.1, float("nan")])
def test_split_share_out_of_range_is_refused(codes, test_split):
    # an explicit raise: it holds also when the interpreter runs without assertions
    with pytest.raises(AssertionError, match=r"^Test split must be in \[0, 1\]") as info:
        RecordFlow.from_iterable([1]).train_test_split(test_split)
    assert isinstance(info.value, ValueError)
    assert codes() == ["<COR61520377E>"]


@pytest.mark.parametrize("test_split", [np.float64(0.5), np.array(0.5), decimal.Decimal("0.5"),
                                        fractions.Fraction(1, 2)], ids=["float64", "0-d", "decimal", "fraction"])
def test_split_share_is_any_value_that_compares_with_numbers(test_split):
    train, test = RecordFlow.from_iterable(range(20)).train_test_split(test_split, seed=3)
    expected = RecordFlow.from_iterable(range(20)).train_test_split(0.5, seed=3)
    assert (list(train), list(test)) == (list(expected[0]), list(expected[1]))


@pytest.mark.parametrize("test_split", ["0.3", None])
def test_split_share_that_does_not_compare_fails_in_the_range_test(codes, test_split):
    with pytest.raises(TypeError, match="not supported between instances"):
        RecordFlow.from_iterable([1]).train_test_split(test_split)
    assert codes() == []
