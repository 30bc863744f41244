"""The host season picker over the engine's season-length selector."""
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

from tavori_ts_libs.deps.zolt import forecasters
from tavori_ts_libs.deps.zolt.data_structures.context import get_or_create
from tavori_ts_libs.deps.zolt.data_structures.forecasting.SeasonPicker import SeasonPicker


class RecordingBridge:
    def __init__(self):
        self.calls = []

    def convert_to_primitive_java_array(self, values, element_type):
        self.calls.append((values, element_type))
        return "j_arr"


class FakeEngine:
    """Answers fixed values and records the calls."""

    def __init__(self, single=None, multi=()):
        self.single, self.multi, self.calls = single, multi, []

    def getSeasonLength(self, j_arr):
        self.calls.append(("single", j_arr))
        return self.single

    def getMultiSeasonLength(self, num_seasons, j_arr):
        self.calls.append(("multi", num_seasons, j_arr))
        return self.multi


class FakeContext:
    def __init__(self):
        self.java_bridge = RecordingBridge()


def series(period, n, seed=0):
    rng = np.random.default_rng(seed)
    return 10 + np.cos(2 * np.pi * np.arange(n) / period) + rng.normal(0, 0.3, n)


@pytest.mark.parametrize("period, n", [(4, 48), (7, 140), (12, 144), (24, 480)])
def test_factory_picker_finds_known_seasons(period, n):
    picker = forecasters.season_picker(0.0)
    assert isinstance(picker, SeasonPicker)
    assert picker._tsc is get_or_create()
    y = series(period, n)
    found = picker.get_season_length(list(y))
    assert found == period and type(found) is int
    assert picker.get_multi_season_length(2, y) == [period]


def test_factory_picker_on_too_little_data_and_no_season():
    picker = forecasters.season_picker(0)
    assert picker.get_season_length([1.0, 2.0, 3.0]) == -1
    assert picker.get_multi_season_length(2, [1.0, 2.0, 3.0]) == [-1]
    noise = np.random.default_rng(1).normal(size=200)
    assert picker.get_season_length(noise) == 1
    assert picker.get_multi_season_length(2, noise) == []
    with pytest.raises(ValueError):
        picker.get_season_length(["a", "b"] * 10)


@pytest.mark.parametrize("num_seasons", [2.0, Fraction(2)], ids=repr)
def test_whole_season_count_of_any_numeric_kind_is_taken(num_seasons):
    picker, y = forecasters.season_picker(0.0), series(12, 144)
    assert picker.get_multi_season_length(num_seasons, y) == picker.get_multi_season_length(2, y) == [12]


@pytest.mark.parametrize("num_seasons, message", [
    (Decimal("2.5"), "num_seasons"),    # the engine would cut these to their whole part
    (Fraction(5, 2), "num_seasons"),
    (Decimal("1.9"), "num_seasons"),
    (np.float32(2.5), "num_seasons"),
    (2.5, "incompatible"),              # the engine refuses a float itself
    (Decimal("NaN"), "num_seasons"),
], ids=repr)
def test_fractional_season_count_is_refused(num_seasons, message):
    picker, y = forecasters.season_picker(0.0), series(12, 144)
    with pytest.raises(TypeError, match=message):
        picker.get_multi_season_length(num_seasons, y)
    tsc, engine = FakeContext(), FakeEngine(multi=[3])
    if message == "num_seasons":
        with pytest.raises(TypeError, match=message):
            SeasonPicker(tsc, engine).get_multi_season_length(num_seasons, [1.0])
        assert len(tsc.java_bridge.calls) == 1 and engine.calls == []   # values converted first, as before


def test_sub_season_delta_prunes_near_divisors():
    t = np.arange(31 * 12)
    y = np.cos(2 * np.pi * t / 10) + np.cos(2 * np.pi * t / 31) + np.random.default_rng(6).normal(0, 0.2, t.size)
    assert sorted(forecasters.season_picker(0.0).get_multi_season_length(3, y)) == [10, 31]
    assert forecasters.season_picker(5.0).get_multi_season_length(3, y) == [31]


def test_values_reach_the_converter_unchanged_with_float():
    tsc, engine = FakeContext(), FakeEngine(single=7, multi=[3, 5])
    picker = SeasonPicker(tsc, engine)
    values = np.arange(5.0)
    assert picker.get_season_length(values) == 7
    assert tsc.java_bridge.calls[0][0] is values and tsc.java_bridge.calls[0][1] is float
    # Keywords in any order: the count goes first, the array second.
    assert picker.get_multi_season_length(y=values, num_seasons=4) == [3, 5]
    assert engine.calls[-1] == ("multi", 4, "j_arr")


def test_engine_answers_become_host_values():
    single = 12
    picker = SeasonPicker(FakeContext(), FakeEngine(single=single))
    assert picker.get_season_length([1.0]) is single
    picker = SeasonPicker(FakeContext(), FakeEngine(single=np.int64(12)))
    assert type(picker.get_season_length([1.0])) is int
    engine_array = np.array([24, 168])
    picker = SeasonPicker(FakeContext(), FakeEngine(multi=engine_array))
    result = picker.get_multi_season_length(2, [1.0])
    assert result == [24, 168] and type(result) is list
    result.sort(reverse=True)
    assert list(engine_array) == [24, 168]
    assert picker.get_multi_season_length(2, [1.0]) == [24, 168]
    assert SeasonPicker(FakeContext(), FakeEngine(multi=[])).get_multi_season_length(2, [1.0]) == []


def test_picker_checks_nothing_and_passes_errors():
    picker = SeasonPicker(FakeContext(), object())
    with pytest.raises(AttributeError):
        picker.get_season_length([1.0])
    with pytest.raises(TypeError):
        picker.get_multi_season_length([1.0])


def test_a_trend_does_not_hide_a_quarterly_season():
    """statsmodels' log real GDP is seasonally adjusted: no season; a small quarterly profile on its trend is found."""
    from statsmodels import datasets

    y = np.log(datasets.macrodata.load_pandas().data["realgdp"].to_numpy())
    picker = forecasters.season_picker(0.0)
    assert picker.get_season_length(y) == 1
    profile = np.array([-1.0, 0.4, 0.9, -0.3])
    assert picker.get_season_length(y + 0.005 * profile[np.arange(len(y)) % 4]) == 4
