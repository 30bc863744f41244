"""Calculator catalogue, parameter grids and split-and-execute extraction."""
import logging
import types

import pandas as pd
import pytest

from tavori_ts_libs.deps.klav.feature_engineering.timeseries import episode_feature_extractor
from tavori_ts_libs.deps.klav.feature_engineering.timeseries import functions
from tavori_ts_libs.deps.klav.utils import tsfresh_helpers as th


def test_tables():
    assert len(th.AVOID_FUNC) == 11 and th.AVOID_FUNC[0] == "set_property"
    assert len(th.STATISTICAL_FEATURES) == 52
    groups = [th.EXPENSIVE_FEATURES, th.ENTROPY_FEATUES, th.CWT_FEATURES,
              th.QUANTILE_FEATURES, th.FFT_FEATURES, th.STATISTICAL_FEATURES]
    names = [n for g in groups for n in g]
    assert len(names) == len(set(names)) == 64
    assert not set(names) & set(th.AVOID_FUNC)
    assert [n for n, _ in th.extractors_list] == sorted(n for n, _ in th.extractors_list)
    # helpers skipped by name stay out, functions are the objects themselves
    assert "set_property" not in th.FEATURE_CALC_MAPPER
    assert "_into_subchunks" not in th.FEATURE_CALC_MAPPER
    assert th.FEATURE_CALC_MAPPER["mean"] is functions.mean
    assert list(th.FEATURE_CALC_MAPPER) == sorted(th.FEATURE_CALC_MAPPER)


def test_get_feature_calc_mapper_takes_the_second_docstring_line(monkeypatch):
    fake = types.ModuleType("fake_functions", "Calculators.")
    for name in ("__loader__", "__package__", "__spec__"):
        delattr(fake, name)  # None has no docstring

    def indented():
        """
            Summary line.
        continued here
        """

    def one_line():
        """Only one line."""

    fake.indented, fake.one_line = indented, one_line
    monkeypatch.setattr(th, "functions", fake)
    mapper = th.get_feature_calc_mapper()
    assert mapper["indented"] == "            Summary line."
    assert mapper["one_line"] == ""
    assert set(mapper) == set(dir(fake))
    fake.undocumented = lambda: None
    with pytest.raises(AttributeError):
        th.get_feature_calc_mapper()


def test_get_feature_calc_mapper_on_the_real_module():
    mapper = th.get_feature_calc_mapper()
    assert set(mapper) == set(dir(functions))
    assert mapper["abs_energy"].strip() == "Energy of the series, the sum of the squared values."


def test_generate_param_grid():
    full = episode_feature_extractor.ComprehensiveFCParameters()
    assert th.generate_param_grid([]) == {}
    assert th.generate_param_grid(["no_such_calculator"]) == {}
    grid = th.generate_param_grid(th.STATISTICAL_FEATURES + th.FFT_FEATURES)
    wanted = set(th.STATISTICAL_FEATURES + th.FFT_FEATURES)
    assert list(grid) == [k for k in full if k in wanted]
    assert grid["fft_coefficient"] == full["fft_coefficient"]
    # a str selects every key that is a substring of it
    assert list(th.generate_param_grid("mean_abs_change|median")) == [
        k for k in full if k in "mean_abs_change|median"]
    with pytest.raises(TypeError):
        th.generate_param_grid(None)


class Params:
    """A mapping that is no dict: walked through its keys method."""

    def __init__(self, items):
        self._items = dict(items)

    def keys(self):
        return list(self._items)

    def __getitem__(self, key):
        return self._items[key]


@pytest.mark.parametrize("params, expected", [
    ({}, []),
    ({"a": None, "b": ["p1", "p2"]}, [{"a": None}, {"b": ["p1"]}, {"b": ["p2"]}]),
    ({"a": [], "b": ("t",), "c": {"k": 1}}, [{"b": ("t",)}, {"c": {"k": 1}}]),
    (Params({"x": [1, 2]}), [{"x": [1]}, {"x": [2]}]),
])
def test_breakdown_tsfresh_params(params, expected):
    assert th.breakdown_tsfresh_params(params) == expected


def test_breakdown_needs_keys():
    with pytest.raises(AttributeError):
        th.breakdown_tsfresh_params(None)


class Extractor:
    """Carries the attributes the decorator reads; each piece's frame width is scripted."""

    def __init__(self, tmp_path, fc_params, intermediate=True, widths=None, fail=()):
        self.intermediate_feature_extraction = intermediate
        self.fc_params = fc_params
        self.result_file_name = str(tmp_path / "result.csv")
        self.time_file_name = str(tmp_path / "time.csv")
        self.widths = widths or {}
        self.fail = fail
        self.calls = []

    @th.split_params_and_execute
    def extract(self, data, fc_params=None, **kwargs):
        """Extract features."""
        self.calls.append((fc_params, kwargs))
        (name,) = fc_params
        if name in self.fail:
            raise self.fail[name]
        return pd.DataFrame({f"{name}_{i}": [1.0, 2.0] for i in range(self.widths.get(name, 1))})


def test_plain_run_passes_the_whole_mapping(tmp_path):
    ex = Extractor(tmp_path, {"a": None}, intermediate=False)
    assert Extractor.extract.__name__ == "extract"
    assert Extractor.extract.__doc__ == "Extract features."
    out = ex.extract("data", fc_params={"ignored": None}, other=1)
    assert list(out.columns) == ["a_0"]
    assert ex.calls == [({"a": None}, {"other": 1})]
    assert not list(tmp_path.iterdir())
    with pytest.raises(KeyError):
        ex.extract("data")


def test_split_run_joins_pieces_and_times_them(tmp_path):
    ex = Extractor(tmp_path, {"a": None, "b": [1], "c": None}, widths={"a": 2, "b": 5, "c": 1})
    kwargs = {"fc_params": "whatever", "other": 1}
    out = ex.extract("data", **kwargs)
    assert kwargs == {"fc_params": "whatever", "other": 1}
    assert out.shape[1] == 8 and list(out.columns[:2]) == ["a_0", "a_1"]
    assert [c[1] for c in ex.calls] == [{"other": 1}] * 3
    assert [c[0] for c in ex.calls] == [{"a": None}, {"b": [1]}, {"c": None}]
    timing = pd.read_csv(ex.time_file_name, index_col=0)
    assert list(timing.columns) == ["param", "time", "num_features_added"]
    assert list(timing.index) == [0, 1, 2]
    assert list(timing["num_features_added"]) == [2, 5, 1]
    assert (timing["time"] >= 0).all()
    assert pd.read_csv(ex.result_file_name, index_col=0).shape == (2, 8)


def test_split_run_with_no_pieces(tmp_path):
    ex = Extractor(tmp_path, {})
    assert ex.extract("data", fc_params=None) is None
    assert ex.calls == [] and not list(tmp_path.iterdir())


@pytest.mark.parametrize("failing, kept, times", [
    ("b", ["a_0", "c_0"], [0, -1, 0]),   # a later piece fails
    ("a", ["b_0", "c_0"], [-1, 0, 0]),   # the first piece fails: the join starts at b
])
def test_failed_pieces_are_skipped_with_a_debug_record_only(tmp_path, caplog, failing, kept, times):
    ex = Extractor(tmp_path, {"a": None, "b": None, "c": None},
                   fail={failing: ValueError("bad piece")})
    with caplog.at_level(logging.DEBUG, logger=th.__name__):
        out = ex.extract("data", fc_params=None)
    assert list(out.columns) == kept
    assert [r.levelno for r in caplog.records] == [logging.DEBUG]
    assert "bad piece" in caplog.text and repr({failing: None}) in caplog.text
    timing = pd.read_csv(ex.time_file_name, index_col=0)
    assert [t if t == -1 else 0 for t in timing["time"]] == times
    assert list(timing["num_features_added"]) == [0 if t == -1 else 1 for t in times]
    assert list(pd.read_csv(ex.result_file_name, index_col=0).columns) == kept


def test_failed_first_piece_writes_no_result_file(tmp_path):
    ex = Extractor(tmp_path, {"a": None}, fail={"a": ValueError("x")})
    assert ex.extract("data", fc_params=None) is None
    assert not (tmp_path / "result.csv").exists()
    assert len(pd.read_csv(ex.time_file_name, index_col=0)) == 1


def test_non_exception_interrupts_and_keeps_earlier_files(tmp_path):
    ex = Extractor(tmp_path, {"a": None, "b": None}, fail={"b": KeyboardInterrupt()})
    with pytest.raises(KeyboardInterrupt):
        ex.extract("data", fc_params=None)
    assert list(pd.read_csv(ex.result_file_name, index_col=0).columns) == ["a_0"]
    assert len(pd.read_csv(ex.time_file_name, index_col=0)) == 1


def test_instance_is_required():
    with pytest.raises(IndexError):
        th.split_params_and_execute(lambda *a, **k: None)()
