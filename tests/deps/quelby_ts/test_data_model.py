"""Block package series types: grouping by key, the frame layout handed to
wrapped estimators, refusals, and the argument decorator."""
import numpy as np
import pandas as pd
import pytest

from tavori_ts_libs.deps.quelby_ts.data_model import MultiTimeSeries, TimeSeries
from tavori_ts_libs.deps.quelby_ts.data_model.decorators import dm_arg


@pytest.fixture
def frame():
    return pd.DataFrame({"id": ["y", "x", "y", "x"], "t": [1, 1, 2, 2],
                         "v": [1.0, 2.0, 3.0, 4.0], 5: [0.1, 0.2, 0.3, 0.4]})


def test_series_are_grouped_by_key_in_first_seen_order(frame):
    mts = MultiTimeSeries(frame, key_column="id", timestamp_column="t")
    assert mts.id_labels == ["id"] and [s.key for s in mts.timeseries] == [("y",), ("x",)]
    first = mts.timeseries[0]
    assert first.timestamp_label == "t" and first.value_labels == ["v", 5]
    assert first.as_pandas()["v"].tolist() == [1.0, 3.0]


def test_rows_with_a_missing_key_form_a_series_of_their_own(frame):
    frame = frame.assign(id=["y", None, "y", None])
    mts = MultiTimeSeries(frame, key_column="id", timestamp_column="t")
    assert sum(len(s) for s in mts.timeseries) == len(frame)
    assert [len(s) for s in mts.timeseries] == [2, 2] and mts.timeseries[0].key == ("y",)


@pytest.mark.parametrize("is_multi, include_timestamps, columns", [
    (None, None, ["v", "5"]),
    (False, True, ["t", "v", "5"]),
    (True, True, ["id", "t", "v", "5"]),
    (True, None, ["id", "v", "5"]),
])
def test_as_pandas_layout(frame, is_multi, include_timestamps, columns):
    mts = MultiTimeSeries(frame, key_column="id", timestamp_column="t")
    out = mts.as_pandas(is_multi=is_multi, include_timestamps=include_timestamps)
    assert list(out.columns) == columns
    assert out["v"].tolist() == [1.0, 3.0, 2.0, 4.0]


def test_unkeyed_multi_series_gets_the_reserved_key_and_row_timestamps():
    out = MultiTimeSeries(np.arange(6.0).reshape(3, 2)).as_pandas(True, True)
    assert list(out.columns) == ["QUELBY_TS_RESERVED", "timestamp", "0", "1"]
    assert out["QUELBY_TS_RESERVED"].tolist() == [0, 0, 0]
    assert out["timestamp"].tolist() == [0, 1, 2]


@pytest.mark.parametrize("kwargs, error, message", [
    ({"key_column": "nope"}, ValueError, "key_column: columns \\['nope'\\]"),
    ({"timestamp_column": "nope"}, ValueError, "timestamp_column"),
    ({"value_columns": ["v", "w"]}, ValueError, "value_columns: columns \\['w'\\]"),
    ({"key_column": {"id"}}, TypeError, "key_column: a column label or a list"),
    ({"key_column": "id", "value_columns": []}, ValueError, "at least one value column"),
])
def test_refusals_name_the_argument(frame, kwargs, error, message):
    with pytest.raises(error, match=message):
        MultiTimeSeries(frame, **kwargs)


def test_three_dimensional_data_is_refused():
    with pytest.raises(ValueError, match="data: a 2-D array"):
        MultiTimeSeries(np.zeros((2, 2, 2)))


def test_spark_frames_need_pyspark(frame):
    with pytest.raises(ModuleNotFoundError, match="PySpark is not installed"):
        MultiTimeSeries(frame).as_spark()


def test_dm_arg_converts_only_what_it_should(frame):
    class Holder:
        @dm_arg("X", ignore_types=[np.ndarray])
        def take(self, X, *args, **kwargs):
            return X

        @dm_arg("X", inverse_conversion=True)
        def same(self, X, **kwargs):
            return X

    holder = Holder()
    array = frame[["v"]].to_numpy()
    assert holder.take(array) is array and holder.take(frame) is frame
    series = TimeSeries(frame, "t", ["v"])
    assert holder.take(series).timeseries == [series]
    keyed = holder.take(X=frame, key_source="id", value_source=["v"])
    assert isinstance(keyed, MultiTimeSeries) and keyed.id_labels == ["id"]
    back = holder.same(frame, value_source=["v"])
    assert isinstance(back, pd.DataFrame) and list(back.columns) == ["v"]
    with pytest.raises(ValueError, match="has no parameter 'Y'"):
        dm_arg("Y")(Holder.take.__wrapped__)
