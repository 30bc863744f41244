import numpy as np
import pytest

from tavori_ts_libs.utils.arguments import is_whole_count, is_whole_number


@pytest.mark.parametrize("value, expected", [
    (0, True), (-3, True), (2**70, True),
    (np.int8(5), True), (np.uint64(2**64 - 1), True),
    (True, False), (False, False), (np.bool_(True), False), (np.bool_(False), False),
    (2.0, False), (np.float64(3.0), False), (float("nan"), False),
    ("3", False), (None, False),
])
def test_is_whole_number(value, expected):
    assert is_whole_number(value) is expected


@pytest.mark.parametrize("value, expected", [
    (0, True), (np.int64(4), True), (True, True), (np.bool_(False), True),
    (2.0, False), ("1", False), (None, False),
])
def test_is_whole_count_takes_bools(value, expected):
    assert is_whole_count(value) is expected
