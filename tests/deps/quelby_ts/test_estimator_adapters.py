"""Estimator adapters: construction checks, parameter forwarding, estimator
artifacts, the series conversion around a wrapped call, the block mixins and
the column-parameter names."""
import pathlib
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator

from tavori_ts_libs.deps.quelby_ts import estimator_adapters as ea
from tavori_ts_libs.deps.quelby_ts.data_model import MultiTimeSeries, TimeSeries, TimeSeriesType
from tavori_ts_libs.deps.quelby_ts.data_model.conversions import (
    KEY_SOURCE_ARG,
    TIMESTAMP_SOURCE_ARG,
    VALUE_SOURCE_ARG,
)
from tavori_ts_libs.deps.quelby_ts.toolkit import optional_dependencies


class Cols(BaseEstimator):
    """Estimator with column parameters that records what each call saw."""

    def __init__(self, ts="ts", values=None, key=None, alpha=1.0):
        self.ts = ts
        self.values = values
        self.key = key
        self.alpha = alpha

    def _seen(self, X, args, kwargs):
        return {"X": X, "args": args, "kwargs": kwargs,
                "params": (self.ts, self.values, self.key)}

    def fit(self, X, *args, **kwargs):
        self.fit_call_ = self._seen(X, args, kwargs)
        if kwargs.get("fail"):
            raise RuntimeError("fit failed")
        return self

    def predict(self, X, *args, **kwargs):
        return self._seen(X, args, kwargs)

    def transform(self, X, *args, **kwargs):
        return self._seen(X, args, kwargs)


def block_class(impl="numpy", kind=TimeSeriesType.SINGLE, ts="ts", val=("values",), key=None,
                wrapped=Cols, bases=(ea.SKLearnEstimatorBaseMixin, ea.SKLearnPredictorBaseMixin)):
    attrs = dict(_WRAPPED_CLASS=wrapped, _INTERNAL_TIMESERIES_IMPL=impl,
                 _INTERNAL_TIMESERIES_TYPE=kind, _TS_COL_PARAM=ts,
                 _VAL_COLS_PARAM=list(val) if isinstance(val, tuple) else val,
                 _KEY_COLS_PARAM=key)
    return type("ColsBlock", bases, attrs)


@pytest.fixture
def frame():
    return pd.DataFrame({"time": [10, 11, 12], "a": [1.0, 2.0, 3.0], "b": [4.0, 5.0, 6.0],
                         "c": [7.0, 8.0, 9.0]})


# ---------------------------------------------------------------------------
# Construction, parameters, unwrapping


@pytest.mark.parametrize("attrs, code", [
    ({"_WRAPPED_CLASS": None}, "<QTS59233452E>"),
    ({"_WRAPPED_CLASS": Cols()}, "<QTS59233452E>"),
    ({"_INTERNAL_TIMESERIES_IMPL": "NumPy"}, "<QTS59233451E>"),
    ({"_INTERNAL_TIMESERIES_IMPL": "Spark"}, "<QTS59233451E>"),
])
def test_bad_configuration_refused_even_with_a_model(attrs, code, caplog):
    cls = type("Bad", (block_class(),), attrs)
    with pytest.raises(ValueError, match="value check failed: Programming Error"):
        cls(model=Cols())
    assert code in caplog.text


def test_wrapped_class_message_names_the_value():
    cls = type("Bad", (block_class(),), {"_WRAPPED_CLASS": None})
    with pytest.raises(ValueError, match=r"must be a type: \[None\]"):
        cls()


@pytest.mark.parametrize("impl", ["numpy", "pandas", "spark"])
def test_the_three_internal_forms_construct(impl):
    assert isinstance(block_class(impl)()._wrapped_model, Cols)


def test_model_keyword_is_adopted_and_other_arguments_ignored():
    calls = []

    class Counting(Cols):
        def __init__(self, *args, **kwargs):
            calls.append((args, kwargs))
            super().__init__(*args, **kwargs)

    cls = block_class(wrapped=Counting)
    model = Cols(alpha=3.0)
    calls.clear()
    assert cls(5, alpha=9.0, model=model)._wrapped_model is model and calls == []
    built = cls(alpha=2.0, model=None)
    assert calls == [((), {"alpha": 2.0})] and built._wrapped_model.alpha == 2.0


@pytest.mark.parametrize("ts, val, key, expected", [
    (None, None, "id", False),
    (None, [], None, True),
    ("", None, None, True),
    (None, None, None, False),
])
def test_has_col_params(ts, val, key, expected):
    assert block_class(ts=ts, val=val, key=key)()._has_col_params is expected


def test_params_are_the_wrapped_estimators():
    block = block_class()(alpha=4.0)
    assert block.get_params(deep=False) == block._wrapped_model.get_params(deep=False)
    assert block.set_params(alpha=5.0) is block._wrapped_model
    assert block._wrapped_model.alpha == 5.0


def test_unwrap_object():
    block = block_class()()
    inner = Cols()
    for obj in (inner, 3, None):
        assert ea.SKLearnEstimatorWrapper._unwrap_object(obj) is obj
    assert ea.SKLearnEstimatorWrapper._unwrap_object(block) is block._wrapped_model
    predictor_only = block_class(bases=(ea.SKLearnPredictorBaseMixin,))()
    assert ea.SKLearnEstimatorWrapper._unwrap_object(predictor_only) is predictor_only


# ---------------------------------------------------------------------------
# Artifacts


class SelfSaving(Cols):
    def __len__(self):
        return self.length

    def __init__(self, ts="ts", values=None, key=None, alpha=1.0, length=1):
        super().__init__(ts, values, key, alpha)
        self.length = length

    def save_model(self, path):
        with open(path, "w") as stream:
            stream.write(f"alpha={self.alpha}")

    @classmethod
    def load_model(cls, path):
        with open(path) as stream:
            return cls(alpha=float(stream.read().split("=")[1]))


def test_pickled_artifact_round_trip(tmp_path):
    block = block_class()(alpha=0.25, values=["a"])
    path = str(tmp_path / "model.pkl")
    assert block._save_artifacts(path) is None
    loaded = type(block)._load_artifacts(path)
    assert list(loaded) == ["model"]
    assert loaded["model"].get_params() == block.get_params()
    assert type(block)(**loaded)._wrapped_model is loaded["model"]


def test_estimator_own_format_is_used_when_offered(tmp_path):
    cls = block_class(wrapped=SelfSaving)
    path = str(tmp_path / "model.txt")
    cls(alpha=0.5)._save_artifacts(path)
    assert (tmp_path / "model.txt").read_text() == "alpha=0.5"
    assert cls._load_artifacts(path)["model"].alpha == 0.5


def test_false_estimator_with_save_model_is_pickled(tmp_path):
    path = str(tmp_path / "model.pkl")
    block_class(wrapped=SelfSaving)(alpha=0.5, length=0)._save_artifacts(path)
    with open(path, "rb") as stream:
        assert pickle.load(stream).alpha == 0.5


@pytest.mark.parametrize("operation", ["save", "load"])
def test_path_objects_are_refused_before_touching_files(tmp_path, operation):
    path = tmp_path / "model.pkl"
    block = block_class()()
    call = (block._save_artifacts if operation == "save" else type(block)._load_artifacts)
    with pytest.raises(TypeError, match="model_path"):
        call(pathlib.Path(path))
    assert not path.exists()


# ---------------------------------------------------------------------------
# Series conversion


def test_non_series_input_passes_unchanged(frame):
    block = block_class()(values=["a"])
    keywords = {KEY_SOURCE_ARG: "k", TIMESTAMP_SOURCE_ARG: "t", VALUE_SOURCE_ARG: "v", "w": 1}
    for data in (frame.to_numpy(), frame, [1, 2]):
        with block._convert_to_internal_timeseries_type(data, **keywords) as (out, kwargs):
            assert out is data and kwargs == {"w": 1}
            assert block._wrapped_model.values == ["a"]
    assert len(keywords) == 4


def test_numpy_single_series_points_parameters_at_positions(frame):
    block = block_class(val=("values",))(values=["a", "b"])
    mts = MultiTimeSeries(frame, timestamp_column="time")
    with block._convert_to_internal_timeseries_type(mts) as (out, _):
        np.testing.assert_array_equal(out, frame.to_numpy())
        assert (block._wrapped_model.ts, block._wrapped_model.values) == (0, [1, 2])
    assert (block._wrapped_model.ts, block._wrapped_model.values) == ("ts", ["a", "b"])


def test_pandas_form_uses_string_labels_and_puts_values_back():
    data = pd.DataFrame({"time": [1, 2], 0: [1.0, 2.0], 1: [3.0, 4.0]})
    block = block_class("pandas")(values=[0, 1])
    with block._convert_to_internal_timeseries_type(
            MultiTimeSeries(data, timestamp_column="time")) as (out, _):
        assert list(out.columns) == ["time", "0", "1"]
        assert (block._wrapped_model.ts, block._wrapped_model.values) == ("time", ["0", "1"])
    assert (block._wrapped_model.ts, block._wrapped_model.values) == ("ts", [0, 1])


@pytest.mark.parametrize("impl, key, expected", [
    ("numpy", "id", 0),
    ("numpy", ["id"], [0]),
    ("pandas", "id", "QUELBY_TS_RESERVED"),
    ("pandas", ("id",), ["QUELBY_TS_RESERVED"]),
])
def test_multi_block_without_id_labels_uses_the_reserved_key(frame, impl, key, expected):
    block = block_class(impl, TimeSeriesType.MULTI, ts=None, key="key")(values="a", key=key)
    with block._convert_to_internal_timeseries_type(MultiTimeSeries(frame)) as _:
        assert block._wrapped_model.key == expected
    assert block._wrapped_model.key == key


def test_multi_block_with_id_labels_keeps_its_key_columns():
    data = pd.DataFrame({"id": ["x", "x", "y"], "a": [1.0, 2.0, 3.0]})
    block = block_class("numpy", TimeSeriesType.MULTI, ts=None, key="key")(values="a", key=["id"])
    with block._convert_to_internal_timeseries_type(
            MultiTimeSeries(data, key_column="id")) as (out, _):
        assert block._wrapped_model.key == [0] and block._wrapped_model.values == 1
        assert out.tolist() == [["x", 1.0], ["x", 2.0], ["y", 3.0]]
    assert block._wrapped_model.key == ["id"]


@pytest.mark.parametrize("attrs, data_kwargs, message", [
    ({"_INTERNAL_TIMESERIES_TYPE": None}, {}, "must be set by the block"),
    ({"_INTERNAL_TIMESERIES_TYPE": "single"}, {}, "must be a TimeSeriesType"),
    ({}, {"key_column": "id"}, "cannot provide a multi-time-series"),
    ({"_VAL_COLS_PARAM": ["values", "key"]}, {}, "do not contain all columns required"),
])
def test_conversion_refusals_touch_no_parameter(attrs, data_kwargs, message):
    data = pd.DataFrame({"id": [1, 1], "a": [1.0, 2.0]})
    block = type("B", (block_class(ts=None),), attrs)(values=["a"], key="zz")
    with pytest.raises(ValueError, match=message):
        with block._convert_to_internal_timeseries_type(MultiTimeSeries(data, **data_kwargs)):
            pass
    assert block._wrapped_model.values == ["a"]


def test_single_block_takes_a_multi_series_without_id_labels(frame):
    block = block_class(ts=None)(values=["a"])
    with block._convert_to_internal_timeseries_type(MultiTimeSeries(frame)) as (out, _):
        assert out.shape == (3, 4)


def test_missing_value_column_message_lists_both_sides(frame):
    block = block_class(ts=None)(values=["a", "z"])
    with pytest.raises(ValueError) as info:
        with block._convert_to_internal_timeseries_type(MultiTimeSeries(frame)):
            pass
    pad = "\n" + " " * 20
    assert str(info.value) == (
        pad + "the specified value columns in the data model do not contain all columns required "
        "by the underlying block:" + pad + "data model args - ['time', 'a', 'b', 'c']"
        + pad + "block args - ['a', 'z']" + pad)


def test_spark_form_needs_pyspark(frame):
    assert not optional_dependencies.HAVE_PYSPARK
    block = block_class("spark")(values=["a"])
    with pytest.raises(AssertionError, match="without pyspark installed"):
        with block._convert_to_internal_timeseries_type(MultiTimeSeries(frame)):
            pass


@pytest.mark.parametrize("label, stamps", [(None, [0, 1]), ("", [7, 8])])
def test_missing_timestamp_label_points_at_timestamp(label, stamps):
    series = TimeSeries(pd.DataFrame({"": [7, 8], "a": [1.0, 2.0]}), label, ["a"])
    block = block_class("pandas")(values=["a"])
    with block._convert_to_internal_timeseries_type(MultiTimeSeries(series)) as (out, _):
        assert block._wrapped_model.ts == "timestamp" and list(out.columns) == ["timestamp", "a"]
        assert out["timestamp"].tolist() == stamps


def test_unset_timestamp_parameter_takes_the_source_keyword(frame):
    block = block_class("pandas")(values=["a"], ts=None)
    with block._convert_to_internal_timeseries_type(
            MultiTimeSeries(frame), **{TIMESTAMP_SOURCE_ARG: "time"}) as (out, kwargs):
        assert list(out.columns) == ["time", "a", "b", "c"] and kwargs == {}
    assert block._wrapped_model.ts == "time"


def test_failing_body_puts_the_parameters_back(frame):
    block = block_class()(values=["a", "b"])
    with pytest.raises(KeyError, match="inside"):
        with block._convert_to_internal_timeseries_type(
                MultiTimeSeries(frame, timestamp_column="time")):
            assert block._wrapped_model.values == [1, 2]
            raise KeyError("inside")
    assert (block._wrapped_model.ts, block._wrapped_model.values) == ("ts", ["a", "b"])


@pytest.mark.parametrize("impl, value, expected", [
    ("pandas", pd.DataFrame(), True),
    ("numpy", pd.DataFrame(), False),
    ("spark", pd.DataFrame(), False),
    ("pandas", np.zeros(2), False),
])
def test_is_type_to_ignore(impl, value, expected):
    assert block_class(impl)()._is_type_to_ignore(value) is expected


def test_get_val_or_loc():
    block = block_class()()
    columns = pd.Index(["4", "5"])
    assert block._get_val_or_loc(columns, 5, False) == "5"
    assert block._get_val_or_loc(columns, 5, True) == 1
    with pytest.raises(KeyError):
        block._get_val_or_loc(pd.Index([4, 5]), 5, True)


# ---------------------------------------------------------------------------
# Mixins


def test_train_splits_constructor_and_fit_keywords():
    block = block_class().train("X", alpha=2.0, sample_weight=3)
    assert isinstance(block, block_class().__mro__[1]) and block._wrapped_model.alpha == 2.0
    assert block._wrapped_model.fit_call_["kwargs"] == {"sample_weight": 3}


def test_train_uses_the_valid_init_args_hook():
    cls = type("Hooked", (block_class(),), {"_get_valid_init_args": staticmethod(lambda: ["ts"])})
    block = cls.train("X", ts="t", alpha=2.0)
    assert block._wrapped_model.ts == "t" and block._wrapped_model.alpha == 1.0
    assert block._wrapped_model.fit_call_["kwargs"] == {"alpha": 2.0}


def test_fit_returns_the_block_and_keeps_the_model_when_the_wrapped_fit_fails():
    block = block_class()()
    before = block._wrapped_model
    assert block.fit(np.ones((2, 2))) is block
    block._wrapped_model = Cols()
    kept = block._wrapped_model
    with pytest.raises(RuntimeError, match="fit failed"):
        block.fit(np.ones((2, 2)), fail=True)
    assert block._wrapped_model is kept and before is not kept


def test_predict_hands_arrays_and_arguments_on_in_order():
    block = block_class()()
    X = np.ones((2, 2))
    seen = block.predict(X, 1, 2, w=3, **{VALUE_SOURCE_ARG: ["a"]})
    assert seen["X"] is X and seen["args"] == (1, 2) and seen["kwargs"] == {"w": 3}


def test_run_follows_an_overridden_method():
    transformer = block_class(bases=(ea.SKLearnTransformerBaseMixin,))
    override = type("T", (transformer,), {"transform": lambda self, X, *a, **k: ("mine", X, a, k)})
    assert override().run(1, 2, z=3) == ("mine", 1, (2,), {"z": 3})
    assert transformer().run(np.zeros(1))["X"].shape == (1,)


def test_time_series_argument_is_converted_for_the_wrapped_call(frame):
    block = block_class("pandas")(values=["a"])
    seen = block.predict(TimeSeries(frame, timestamp_column="time", value_columns=["a", "b"]))
    assert list(seen["X"].columns) == ["time", "a", "b"] and seen["params"][:2] == ("time", ["a"])
    seen = block.predict(X=frame, **{TIMESTAMP_SOURCE_ARG: "time", VALUE_SOURCE_ARG: ["a"]})
    assert list(seen["X"].columns) == ["time", "a"] and seen["kwargs"] == {}


# ---------------------------------------------------------------------------
# Column-parameter names


@pytest.mark.parametrize("user", ["", 0, False, "mine"])
def test_a_user_value_hides_the_estimators_columns(user):
    block = block_class(key="key")(ts="t", values=["a"], key="k")
    assert block.block_ts_col_name(user) is None
    assert block.block_key_col_name(user) is None
    assert block.block_value_col_name(user) is None


@pytest.mark.parametrize("ts_value, expected", [([3, 4], 3), ((5,), 5), (None, None), ("t", "t")])
def test_block_ts_col_name(ts_value, expected):
    assert block_class()(ts=ts_value).block_ts_col_name(None) == expected


@pytest.mark.parametrize("val, params, expected", [
    (("values", "key"), {"values": [1, 2], "key": [2, 3]}, [1, 2, 3]),
    (("key", "values"), {"values": [1, 2], "key": [3, 2]}, [3, 2, 1]),
    ("values", {"values": "a"}, ["a"]),
    (("values", "key"), {"values": None, "key": ("b", "b")}, [None, "b"]),
    ((), {}, []),
    (None, {}, None),
])
def test_block_value_col_name_keeps_first_seen_order(val, params, expected):
    assert block_class(val=val)(**params).block_value_col_name(None) == expected


def test_train_and_conversion_log_on_the_sklwrap_channel(caplog, frame):
    caplog.set_level(1, logger="vrek.SKLWRAP")
    block = block_class().train(MultiTimeSeries(frame, timestamp_column="time"), values=["a"],
                                sample_weight=None)
    messages = [r.getMessage() for r in caplog.records if r.name == "vrek.SKLWRAP"]
    assert messages[:4] == ["Init Kwargs: {'values': ['a']}", "Fit Kwargs: {'sample_weight': None}",
                            "Constructing instance of ColsBlock",
                            "Constructing with wrapper model arguments"]
    assert "Fitting ColsBlock" in messages
    assert "Updating internal params: {'ts': 0, 'values': [1]}" in messages
    assert block._wrapped_model.fit_call_["params"] == (0, [1], None)
