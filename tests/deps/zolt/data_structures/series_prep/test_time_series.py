"""Time series over the engine: frames in and out, ranges, reducers and time references."""
import datetime

import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm

from tavori_ts_libs.deps import zolt
from tavori_ts_libs.deps.zolt.data_structures import TimeSeries
from tavori_ts_libs.deps.zolt.functions import reducers
from tavori_ts_libs.deps.zolt.series_prep import series_prep


@pytest.fixture(scope="module")
def sunspots():
    data = sm.datasets.sunspots.load_pandas().data
    return pd.DataFrame({"YEAR": data["YEAR"].astype(np.int64), "SUNACTIVITY": data["SUNACTIVITY"]})


def test_statsmodels_series_round_trips(sunspots):
    ts = series_prep(sunspots, ts_column="YEAR", value_column="SUNACTIVITY")
    assert isinstance(ts, TimeSeries) and len(ts) == len(sunspots)
    expected = sunspots.rename(columns={"YEAR": "timestamp", "SUNACTIVITY": "value"})
    pd.testing.assert_frame_equal(ts.to_df(), expected)


def test_shuffled_frame_comes_back_in_time_order(sunspots):
    shuffled = sunspots.sample(frac=1.0, random_state=0)
    ts = series_prep(shuffled, ts_column="YEAR", value_column="SUNACTIVITY")
    pd.testing.assert_frame_equal(ts.to_df(), sunspots.rename(columns={"YEAR": "timestamp", "SUNACTIVITY": "value"}))


@pytest.mark.parametrize("start, end, inclusive, expected", [
    (2, 4, True, [2, 4, 4]),
    (2, 4, False, []),
    (None, 2, True, [1, 2]),
    (3, None, False, [4, 4, 9]),
    (None, None, False, [1, 2, 4, 4, 9]),
    (10, 12, True, []),
])
def test_materialize_ranges(start, end, inclusive, expected):
    df = pd.DataFrame({"t": [9, 4, 1, 2, 4], "v": [5.0, 3.0, 1.0, 2.0, 4.0]})
    ts = series_prep(df, ts_column="t")
    got = ts.materialize(start, end, inclusive)
    assert got.ticks.tolist() == expected
    assert [o.time_tick for o in got] == expected


@pytest.mark.parametrize("values, kind", [
    (np.array([1.5, 2.5]), "double"),
    (np.array([1, 2]), "int64"),
    (np.array(["a", "b"], dtype=object), "string"),
    (np.array([(1, 2), {"a": 1}], dtype=object), "record"),
    (pd.to_datetime(["2024-01-01", "2024-01-02"]).to_numpy(), "record"),
])
def test_value_kinds_round_trip(values, kind):
    df = pd.DataFrame({"timestamp": [10, 20], "value": values})
    ts = series_prep(df, ts_column="timestamp", value_column="value")
    assert ts.materialize().kind == kind
    assert ts.to_df()["value"].tolist() == pd.Series(values).tolist()
    # every value the collection holds can be read back as an observation
    assert [o.value for o in ts.materialize()] == pd.Series(values).tolist()
    assert ts.materialize()[-1].value == pd.Series(values).tolist()[-1]


def test_numeric_values_are_views_of_the_engine_buffer():
    ts = zolt._get_context().java_bridge.converters.from_numpy_to_ts(np.arange(5.0))
    bound = ts.materialize()
    assert np.shares_memory(bound.values, bound._j_buffer.values)
    assert not bound.values.flags.writeable and not bound.ticks.flags.writeable


def test_reduce_with_engine_reducers_and_callables():
    ts = zolt._get_context().java_bridge.converters.from_numpy_to_ts(np.array([1.0, 2.0, 6.0]))
    assert ts.reduce(reducers.average()) == pytest.approx(3.0)
    assert ts.reduce(reducers.standard_deviation()) == pytest.approx(np.std([1, 2, 6], ddof=1))
    assert ts.reduce(reducers.describe())._50 == 2.0
    assert ts.reduce(len) == 3
    with pytest.raises(TypeError, match="reducer must"):
        ts.reduce(3)


def test_datetime_column_goes_through_a_time_reference():
    times = pd.date_range("2024-01-01", periods=4, freq="h")
    df = pd.DataFrame({"when": times, "v": [1.0, 2.0, 3.0, 4.0]})
    ts = series_prep(df, ts_column="when", granularity=pd.Timedelta("1h"), start_time="2024-01-01")
    assert ts.materialize().ticks.tolist() == [0, 1, 2, 3]
    assert ts.trs.granularity == 3_600_000
    out = ts.to_df()
    assert out["timestamp"].tolist() == list(times) and out["value"].tolist() == [1.0, 2.0, 3.0, 4.0]
    default = series_prep(df, ts_column="when")  # 1 ms from the epoch
    pd.testing.assert_frame_equal(default.to_df(), df.rename(columns={"when": "timestamp", "v": "value"}))


@pytest.mark.parametrize("values, kind, expected", [
    (pd.array([1, None, 3], dtype="Int64"), "double", [1.0, np.nan, 3.0]),
    (pd.array([1.5, None], dtype="Float64"), "double", [1.5, np.nan]),
    (pd.array([1, 2], dtype="UInt8"), "int64", [1, 2]),
])
def test_nullable_number_columns_give_numeric_series(values, kind, expected):
    df = pd.DataFrame({"t": pd.array(range(10, 10 + len(values)), dtype="Int64"), "v": values})
    ts = series_prep(df, ts_column="t")
    got = ts.materialize()
    assert got.kind == kind and got.ticks.tolist() == list(range(10, 10 + len(values)))
    np.testing.assert_array_equal(got.values, expected)
    assert ts.describe().mean == np.nanmean(expected)


@pytest.mark.parametrize("granularity, start_time, expected", [
    ("1D", "2024", (86_400_000, 1_704_067_200_000)),  # a bare year is an instant, not 2024 ns
    ("1h", "2024-01-01T02:00:00+02:00", (3_600_000, 1_704_067_200_000)),
    (pd.Timedelta("2ms"), 1_000, (2, 1_000)),
])
def test_time_reference_texts_read_as_durations_and_instants(granularity, start_time, expected):
    ts = series_prep(pd.DataFrame({"v": [1.0]}), granularity=granularity, start_time=start_time)
    assert (ts.trs.granularity, ts.trs.start_time) == expected


@pytest.mark.parametrize("granularity", [pd.Timedelta("1.5ms"), datetime.timedelta(microseconds=2500), "999us"])
def test_granularity_must_be_whole_milliseconds(granularity):
    with pytest.raises(ValueError, match="granularity must be a whole number of milliseconds"):
        series_prep(pd.DataFrame({"v": [1.0]}), granularity=granularity)


@pytest.mark.parametrize("kwargs, error, match", [
    ({"ts_column": "nope"}, ValueError, "ts_column 'nope' is not a column"),
    ({}, ValueError, "value_column is needed"),
    ({"ts_column": "t", "value_column": "v", "granularity": object()}, TypeError, "granularity must be"),
    ({"ts_column": "t", "value_column": "d"}, ValueError, "value_column 'd' names 2 columns of df"),
    ({"ts_column": "d", "value_column": "v"}, ValueError, "ts_column 'd' names 2 columns of df"),
])
def test_frame_conversion_errors_name_the_argument(kwargs, error, match):
    df = pd.DataFrame([[1, 1.0, 0, 5, 6], [2, 2.0, 0, 7, 8]], columns=["t", "v", "w", "d", "d"])
    with pytest.raises(error, match=match):
        series_prep(df, **kwargs)


def test_non_integer_ticks_are_refused():
    with pytest.raises(TypeError, match="ticks must be a 1-D array of integers"):
        series_prep(pd.DataFrame({"t": [1.5, 2.0], "v": [1.0, 2.0]}), ts_column="t")


def test_builder_collects_in_time_order():
    b = zolt.builder()
    for t, v in [(3, 1), (1, 2), (2, 3)]:
        b.add(zolt.observation(t, v))
    result = b.result()
    assert (result.kind, result.ticks.tolist(), result.values.tolist()) == ("int64", [1, 2, 3], [2, 3, 1])
    assert result[-1] == zolt.observation(3, 1)
    with pytest.raises(TypeError, match="adds observations"):
        b.add(5)


def test_pickled_series_keeps_its_data_and_the_process_context(sunspots):
    import pickle
    ts = series_prep(sunspots, ts_column="YEAR", value_column="SUNACTIVITY", granularity="1D")
    back = pickle.loads(pickle.dumps(ts))
    assert back._tsc is zolt._get_context()
    pd.testing.assert_frame_equal(back.to_df(), ts.to_df())


def test_instants_outside_frame_datetimes_are_refused_clearly(sunspots):
    ts = series_prep(sunspots, ts_column="YEAR", value_column="SUNACTIVITY", granularity="365D")
    with pytest.raises(ValueError, match="outside the datetimes a data frame holds"):
        ts.to_df()


def test_collection_positions_give_observations():
    b = zolt.builder()
    for t, v in [(2, np.array([1.0, 2.0])), (1, "x")]:
        b.add(zolt.observation(t, v))
    result = b.result()
    assert result.kind == "record" and (result[0].time_tick, result[0].value) == (1, "x")
    assert result[1].time_tick == 2
    np.testing.assert_array_equal(result[1].value, [1.0, 2.0])
    with pytest.raises(IndexError, match="position 2 outside a collection of 2"):
        result[2]
