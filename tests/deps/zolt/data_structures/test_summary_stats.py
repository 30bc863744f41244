"""Summary statistics: a view that asks the engine on every read, and the engine's numbers against numpy."""
import numpy as np
import pytest

from tavori_ts_libs.deps import zolt
from tavori_ts_libs.deps.zolt.data_structures import Stats as stats_module
from tavori_ts_libs.deps.zolt.data_structures.SummaryStats import SummaryStats

NAMES = ["mean", "std", "min", "max", "_25", "_50", "_75"]


class CountingEngine:
    def __init__(self):
        self.calls = []
        for i, name in enumerate(NAMES):
            setattr(self, name, self._answer(name, float(i)))

    def _answer(self, name, value):
        def method():
            self.calls.append(name)
            return value
        return method

    def toString(self):
        return "engine text"


def test_base_initialised_first_with_both_arguments(monkeypatch):
    seen = []
    original = stats_module.Stats.__init__

    def spy(self, tsc, j_stats):
        seen.append((tsc, j_stats, hasattr(self, "_j_summary_stats")))
        original(self, tsc, j_stats)

    monkeypatch.setattr(stats_module.Stats, "__init__", spy)
    engine = CountingEngine()
    s = SummaryStats("tsc", engine)
    assert seen == [("tsc", engine, False)]
    assert (s._tsc, s._j_summary_stats) == ("tsc", engine)


def test_each_property_asks_its_engine_method_every_time():
    engine = CountingEngine()
    s = SummaryStats("tsc", engine)
    for i, name in enumerate(NAMES):
        assert getattr(s, name) == float(i)
    s.mean
    assert engine.calls == NAMES + ["mean"]
    assert str(s) == s.toString() == "engine text"
    with pytest.raises(AttributeError):
        s.mean = 3
    assert s.mean == 0.0


@pytest.mark.parametrize("dtype", [np.float64, np.int64])
def test_engine_statistics_equal_numpy_on_a_million_values(dtype):
    rng = np.random.default_rng(3)
    values = (rng.standard_normal(10**6) * 100).astype(dtype)
    ts = zolt._get_context().java_bridge.converters.from_numpy_to_ts(values)
    s = ts.describe()
    assert isinstance(s, SummaryStats)
    ref = values.astype(np.float64)
    np.testing.assert_allclose(
        [s.mean, s.std, s.min, s.max, s._25, s._50, s._75],
        [ref.mean(), ref.std(ddof=1), ref.min(), ref.max(), *np.percentile(ref, [25, 50, 75])], rtol=1e-10)
    assert s._j_summary_stats.count() == 10**6


def test_missing_values_are_left_out_like_pandas():
    values = np.array([np.nan, 3.0, 1.0, np.nan, 2.0, 10.0])
    s = zolt._get_context().java_bridge.converters.from_numpy_to_ts(values).describe()
    import pandas as pd
    ref = pd.Series(values).describe()
    np.testing.assert_allclose([s.mean, s.std, s.min, s._25, s._50, s._75, s.max],
                               ref[["mean", "std", "min", "25%", "50%", "75%", "max"]].to_numpy())


def test_describe_refuses_non_numeric_series():
    ts = zolt._get_context().java_bridge.converters.from_numpy_to_ts(np.array(["a", "b"]))
    with pytest.raises(TypeError, match="numeric values, not string"):
        ts.describe()
