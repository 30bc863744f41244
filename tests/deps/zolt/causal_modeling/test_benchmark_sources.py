import bz2
import importlib.util
import os
import pathlib
import pickle

import numpy as np
import pandas as pd
import pytest

from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms import benchmark_sources as bs
from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms.benchmark_sources import (
    CloudDataset, Data, Dataset, Dense10Dataset, Quarvel4KSubsetDataset, QuarvelDataset, Sparse5Dataset)
from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms.hawkes_inputs import tes
from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms.sparse_hawkes import SparseHawkesNh

_spec = importlib.util.spec_from_file_location("hawkes_sim", pathlib.Path(__file__).with_name("hawkes_sim.py"))
hawkes_sim = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(hawkes_sim)


def write_bz2_pickle(directory, name, obj, protocol=pickle.HIGHEST_PROTOCOL):
    with bz2.open(os.path.join(directory, name), "wb") as f:
        pickle.dump(obj, f, protocol=protocol)


def small_record():
    rec = Data()
    rec.set_ts(np.array([0.125, 0.5, 0.75]))
    rec.set_eid(np.array([2, 0, 2]))
    return rec


# --- the record ---------------------------------------------------------------------------

def test_new_record_and_name_entries():
    rec = Data()
    assert list(rec.get_datadict().items()) == [("dm", None), ("ts", None)]
    for key in ("variable_names", "feature_names_dict", "event_type_names"):
        with pytest.raises(KeyError, match=key):
            getattr(rec, "get_" + key)()
    names = ["a"]
    rec.set_event_type_names(names)
    rec.set_feature_names_dict({"a": ["f"]})
    names.append("b")
    assert rec.get_event_type_names() is names and names == ["a", "b"]
    assert rec.get_feature_names_dict() == {"a": ["f"]}
    assert list(rec.get_datadict())[2:] == ["event_type_names", "feature_names_dict"]


def test_frame_and_array_conversions():
    rec = small_record()
    df = rec.to_dataframe()
    assert list(df.columns) == ["timestamp", "value"] and list(df.index) == [0, 1, 2]
    assert df["timestamp"].dtype == np.float64 and df["value"].dtype.kind == "i"
    assert list(rec.to_dataframe("t", "e").columns) == ["t", "e"]
    same = rec.to_dataframe("x", "x")
    assert list(same.columns) == ["x"] and list(same["x"]) == [2, 0, 2]
    arr = rec.to_array()
    assert arr.dtype == object and arr.shape == (3, 2)
    assert arr.tolist() == [[0.125, 2], [0.5, 0], [0.75, 2]]
    t, e = rec.to_array_tuple()
    assert t.dtype == object and list(t) == [0.125, 0.5, 0.75] and list(e) == [2, 0, 2]
    assert t.base is e.base  # both views on one array
    assert rec.to_array().base is not arr.base


def test_one_event_record_gives_one_row():
    rec = Data()
    rec.set_ts([4.5])
    rec.set_eid(["a"])
    assert rec.to_dataframe().values.tolist() == [[4.5, "a"]]
    assert rec.to_array().shape == (1, 2)


@pytest.mark.parametrize("eid", [[], [1], [1, 2]])
def test_record_without_time_stamps_fails_to_convert(eid):
    rec = Data()
    rec.set_eid(eid)  # a single event id would otherwise give one row with no time stamp
    with pytest.raises(AttributeError, match="no time stamps"):
        rec.to_dataframe()


def test_to_timestamped_event_sequence():
    rec = small_record()
    rec.set_variable_names([0, 2])
    seq = rec.to_timestamped_event_sequence("t", "e")
    assert type(seq) is tes
    assert list(seq.get_datadict()) == ["dm", "ts", "eid"] and seq.get_dm() is None
    assert seq.get_ts().shape == (3, 1) and seq.get_ts().dtype == np.float64
    assert seq.get_eid()[:, 0].tolist() == [2, 0, 2] and seq.get_eid().dtype.kind == "i"


@pytest.fixture
def captured(monkeypatch):
    calls = []

    def fake_series_prep(*args, **kwargs):
        calls.append((args, kwargs))
        return "series"
    monkeypatch.setattr(bs, "series_prep", fake_series_prep)
    return calls


@pytest.mark.parametrize("kwargs,ticks", [
    ({}, [125, 500, 750]),
    ({"scaling_factor": 10}, [1, 5, 7]),  # 1.25 and 7.5 truncated
    ({"scaling_factor": 0}, [0, 0, 0]),  # 0 is a factor, not "use the default"
])
def test_to_timeseries_scales_and_truncates(captured, kwargs, ticks):
    rec = small_record()
    assert rec.to_timeseries(**kwargs) == "series"
    (args, kw), = captured
    assert kw == {"ts_column": "timestamp", "value_column": "value"} and len(args) == 1
    assert args[0]["timestamp"].dtype == np.int64 and list(args[0]["timestamp"]) == ticks
    assert list(args[0]["value"]) == [2, 0, 2]
    assert rec.get_ts()[:, 0].tolist() == [0.125, 0.5, 0.75]


def test_scaling_factor_default_is_looked_up_on_the_record(captured):
    assert Data().to_timeseries_scaling_factor("a", "b") == 1000
    assert type(Data().to_timeseries_scaling_factor()) is int

    class Seconds(Data):
        def to_timeseries_scaling_factor(self, ts_column="timestamp", value_column="value"):
            return 1
    rec = Seconds()
    rec.set_ts([1.9, 3.2])
    rec.set_eid([0, 1])
    rec.to_timeseries("t", "v")
    (args, kw), = captured
    assert list(args[0]["t"]) == [1, 3] and kw == {"ts_column": "t", "value_column": "v"}


def test_to_timeseries_gives_a_data_library_series():
    series = small_record().to_timeseries()
    frame = series.to_df()
    assert list(frame["timestamp"]) == [125, 500, 750] and list(frame["value"]) == [2, 0, 2]


# --- the container and the record-file loaders ----------------------------------------------

def test_dataset_container():
    ds = Dataset()
    assert ds.get_keys() == [] and ds.get_size() == 0
    with pytest.raises(KeyError):
        ds[0]
    ds["b"] = 1
    ds["a"] = 2
    ds["b"] = 3
    assert ds.get_keys() == ["b", "a", "b"] and ds.get_size() == 3 and ds["b"] == 3
    ds.get_keys().append("c")
    assert ds.get_size() == 4


@pytest.mark.parametrize("protocol", [0, 2, pickle.HIGHEST_PROTOCOL])
def test_sparse5_records(tmp_path, protocol):
    records = [{"ts": [float(i), i + 0.5], "et": [i, 9], "other": "ignored"} for i in range(3)]
    records[2]["ts"] = np.array([7.0, 8.0, 9.0])
    records[2]["et"] = np.array(["b", "a", "b"])
    write_bz2_pickle(tmp_path, "Sparse5.pickle.bz2", records, protocol)
    ds = Sparse5Dataset(root=tmp_path)
    assert ds.get_keys() == [0, 1, 2] and ds.size == 3 and type(ds.raw_data_list) is list
    assert ds.raw_data_list[0] == records[0]
    rec = ds[2]
    assert isinstance(rec, Data)
    assert rec.get_ts()[:, 0].tolist() == [7.0, 8.0, 9.0] and rec.get_eid()[:, 0].tolist() == ["b", "a", "b"]
    assert rec.get_event_type_names() == ["a", "b"] and rec.get_variable_names() is rec.get_event_type_names()


def test_sparse5_empty_list(tmp_path):
    write_bz2_pickle(tmp_path, "Sparse5.pickle.bz2", [])
    ds = Sparse5Dataset(str(tmp_path))
    assert ds.size == 0 and ds.get_keys() == [] and ds.raw_data_list == []


SINGLE = [
    (Dense10Dataset, "Dense10.pickle.bz2", lambda ts, et: {"temporalEvents": {"ts": ts, "etype": et}}),
    (CloudDataset, "cloud.pickle.bz2", lambda ts, et: {"timestamp": ts, "eventtypes": et}),
    (Quarvel4KSubsetDataset, "Quarvel_4K_subset.pickle.bz2", lambda ts, et: {"timestamps": ts, "event_types": et}),
]


@pytest.mark.parametrize("cls,name,make", SINGLE)
def test_single_record_loaders(tmp_path, cls, name, make):
    raw = make(np.array([0.5, 1.0, 2.0, 4.0]), [3, 1, 3, 2])
    write_bz2_pickle(tmp_path, name, raw)
    ds = cls(tmp_path)
    assert ds.get_keys() == [0] and ds.size == 1 and len(ds.raw_data_list) == 1
    assert type(ds.raw_data_list[0]) is dict and list(ds.raw_data_list[0]) == list(raw)
    rec = ds[0]
    assert rec.get_event_type_names() == [1, 2, 3] and rec.get_variable_names() is rec.get_event_type_names()
    assert rec.get_eid()[:, 0].tolist() == [3, 1, 3, 2] and rec.get_ts().shape == (4, 1)
    with pytest.raises(KeyError):
        rec.get_feature_names_dict()


@pytest.mark.parametrize("cls,name,make", SINGLE)
def test_single_record_loader_failures(tmp_path, cls, name, make):
    with pytest.raises(FileNotFoundError):
        cls(tmp_path)
    write_bz2_pickle(tmp_path, name, make([1.0, 2.0], [1, "a"]))
    with pytest.raises(TypeError):
        cls(tmp_path)


def test_record_without_its_event_types(tmp_path):
    write_bz2_pickle(tmp_path, "Sparse5.pickle.bz2", [{"ts": [1.0]}])
    with pytest.raises(KeyError, match="et"):
        Sparse5Dataset(tmp_path)


def test_not_a_bz2_stream(tmp_path):
    (tmp_path / "cloud.pickle.bz2").write_bytes(pickle.dumps({"timestamp": [], "eventtypes": []}))
    with pytest.raises(OSError):
        CloudDataset(tmp_path)


# --- unpickling data files from outside -----------------------------------------------------

CALLS = []


def _record_call(*args):
    CALLS.append(args)
    return args


class _RunsCode:
    """Pickles as a call of ``func`` with ``args``: unpickling it would make that call."""

    def __init__(self, func, *args):
        self.func, self.args = func, args

    def __reduce__(self):
        return self.func, self.args


def test_pickle_that_would_run_code_is_refused(tmp_path):
    marker = tmp_path / "ran"
    inner = tmp_path / "inner.pkl"
    inner.write_bytes(pickle.dumps(_RunsCode(_record_call, "inner")))
    payloads = [
        _RunsCode(os.system, "touch " + str(marker)),
        _RunsCode(eval, "__import__('pathlib').Path(%r).touch()" % str(marker)),
        _RunsCode(_record_call, "outer"),
        _RunsCode(pd.read_pickle, str(inner)),  # a pandas function, but not a pandas type
        _RunsCode(np.load, str(inner), None, True),
    ]
    for payload in payloads:
        for protocol in (0, 2, pickle.HIGHEST_PROTOCOL):
            write_bz2_pickle(tmp_path, "Sparse5.pickle.bz2", [{"ts": [1.0], "et": [payload]}], protocol)
            with pytest.raises(pickle.UnpicklingError, match="only plain containers, numpy and pandas types"):
                Sparse5Dataset(tmp_path)
    assert not marker.exists() and CALLS == []


def test_pandas_and_numpy_values_load(tmp_path):
    table = pd.DataFrame({
        "when": pd.to_datetime([1, 2], unit="s", utc=True),
        "kind": pd.Categorical(["x", "y"]),
        "n": pd.array([1, None], dtype="Int64"),
        "s": pd.array(["a", None], dtype="string"),
        "f": [np.float32(1.5), np.float32(2.5)],
        "text": ["a", None],  # an object column: its array is pickled as a list of objects
    }, index=pd.Index(["r1", "r2"]))
    raw = {"timestamp": np.array([1.0, 2.0]), "eventtypes": np.array([b"a", b"b"], dtype="S1"),
           "extra": (table, pd.Timedelta(3), pd.Series([1, 2]), np.int16(4), {1, 2}, frozenset([3]), 1j, b"xy")}
    for protocol in (0, 2, pickle.HIGHEST_PROTOCOL):
        write_bz2_pickle(tmp_path, "cloud.pickle.bz2", raw, protocol)
        got = CloudDataset(tmp_path).raw_data_list[0]
        pd.testing.assert_frame_equal(got["extra"][0], table)
        assert got["extra"][1] == pd.Timedelta(3) and got["extra"][2].equals(raw["extra"][2])
        assert got["extra"][3:] == raw["extra"][3:] and type(got["extra"][3]) is np.int16
        np.testing.assert_array_equal(got["eventtypes"], raw["eventtypes"])


# --- the alarm table --------------------------------------------------------------------------

T_START, T_END = 1420070400000, 1435708800000  # 2015-01-01 and 2015-07-01, UTC, in ms


def alarms(eid, n, first=T_START + 60000, entity="Router", cause=1, note="n"):
    return [{"FIRSTOCCURRENCE": first + 1000 * i, "ENTITYTYPE": entity, "QRVXCAUSETYPE": cause,
             "EVENTID": eid, "NOTE": note + str(i)} for i in range(n)]


def write_alarm_table(directory, rows):
    table = pd.DataFrame(rows, columns=["FIRSTOCCURRENCE", "ENTITYTYPE", "QRVXCAUSETYPE", "EVENTID", "NOTE"])
    write_bz2_pickle(directory, "data_Quarvel.pickle.bz2", table.sample(frac=1.0, random_state=0))


def test_alarm_table_filters(tmp_path):
    rows = (
        alarms(7, 9, first=T_START + 5000)
        + alarms(7, 1, first=T_START) + alarms(7, 1, first=T_END)  # both ends of the window count
        + alarms(7, 1, first=T_START - 1) + alarms(7, 1, first=T_END + 1)
        + alarms(7, 3, entity="router") + alarms(7, 2, cause=0) + alarms(7, 2, cause=0.0)
        + alarms(5, 10)  # exactly 10: rare
        + alarms(6, 10) + alarms(6, 40, cause=0)  # 50 rows, 10 pass
        + alarms(8, 1, first=T_START + 2000) * 11  # duplicates count once
        + alarms(9, 10, first=T_START + 3000) + alarms(9, 1, first=T_START + 3000, note="m")  # differ in NOTE only
    )
    write_alarm_table(tmp_path, rows)
    ds = QuarvelDataset(tmp_path)
    assert ds.get_keys() == [0] and ds.get_size() == 1 and ds.size == 1
    record = ds.raw_data_list[0]
    assert list(record) == ["timestamps", "eventtypes", "dataframe"]
    ts, et, df = record["timestamps"], record["eventtypes"], record["dataframe"]
    assert sorted(et.tolist()) == [7] * 11 + [9] * 11
    assert ts[0] == 1420070400.0 and ts[-1] == 1435708800.0 and np.all(np.diff(ts) >= 0)
    np.testing.assert_array_equal(ts, df["FIRSTOCCURRENCE"] / 1000.0)
    np.testing.assert_array_equal(et, df["EVENTID"])
    assert list(df.index) == list(range(22)) and list(df.columns) == ["FIRSTOCCURRENCE", "ENTITYTYPE",
                                                                      "QRVXCAUSETYPE", "EVENTID", "NOTE"]
    rec = ds[0]
    assert rec.get_event_type_names() == [7, 9] and rec.get_variable_names() is rec.get_event_type_names()
    assert np.shares_memory(rec.get_ts(), ts) and rec.get_eid()[:, 0].tolist() == et.tolist()


@pytest.mark.parametrize("rows", [
    alarms(5, 10) + alarms(6, 3),  # rows pass, but every type is rare
    alarms(5, 20, entity="Switch") + alarms(6, 20, cause=0),  # no row passes the first filter
])
def test_alarm_table_with_nothing_left_gives_an_empty_record(tmp_path, rows):
    write_alarm_table(tmp_path, rows)
    ds = QuarvelDataset(tmp_path)
    record = ds.raw_data_list[0]
    assert record["timestamps"].shape == (0,) and record["eventtypes"].shape == (0,)
    assert record["dataframe"].empty and list(record["dataframe"].columns)[:4] == [
        "FIRSTOCCURRENCE", "ENTITYTYPE", "QRVXCAUSETYPE", "EVENTID"]
    rec = ds[0]
    assert rec.get_event_type_names() == [] and rec.get_ts().shape == (0, 1) and rec.to_dataframe().empty


def test_alarm_table_without_a_column(tmp_path):
    write_bz2_pickle(tmp_path, "data_Quarvel.pickle.bz2", pd.DataFrame(alarms(1, 12)).drop(columns="QRVXCAUSETYPE"))
    with pytest.raises(KeyError, match="QRVXCAUSETYPE"):
        QuarvelDataset(tmp_path)
    with pytest.raises(TypeError):
        QuarvelDataset()


# --- end to end: a benchmark file into the Hawkes learner ------------------------------------

@pytest.fixture(scope="module")
def cloud_dir(tmp_path_factory):
    """A cloud benchmark of three event types in which "alarm" triggers "fault" and nothing else."""
    mu = np.array([0.4, 0.3, 0.3])
    A = np.zeros((3, 3))
    A[1, 0] = 0.7  # rows effects, columns causes
    times, types = hawkes_sim.simulate_hawkes(mu, A, 2.0, 300.0, seed=7)
    directory = tmp_path_factory.mktemp("cloud")
    write_bz2_pickle(directory, "cloud.pickle.bz2",
                     {"timestamp": times, "eventtypes": np.array(["alarm", "fault", "noise"])[types]})
    return directory


@pytest.mark.parametrize("convert,fit_args", [
    (lambda rec: rec, {}),
    (lambda rec: rec.to_dataframe(), {}),
    (lambda rec: rec.to_array_tuple(), {"ts_column": 0, "value_column": 1}),
    (lambda rec: rec.to_timestamped_event_sequence(), {}),
    (lambda rec: rec.to_timeseries(), {"scaling_factor": 1000}),
])
def test_loaded_benchmark_ranks_the_planted_link_first(cloud_dir, convert, fit_args):
    rec = CloudDataset(cloud_dir)[0]
    assert rec.get_variable_names() == ["alarm", "fault", "noise"]
    model = SparseHawkesNh(Nh=20, decayfunc="exp", itr_max=100).fit(convert(rec), **fit_args)
    A = model.weighted_causal_array
    effect, cause = np.unravel_index(np.argmax(A), A.shape)
    assert (model.variable_names[effect], model.variable_names[cause]) == ("fault", "alarm")
    causes = model.get_weighted_causes("fault")["fault"]
    assert max(causes, key=causes.get) == "alarm" and causes["alarm"] > 0.4


def test_learner_and_benchmark_modules_bind_the_data_library_factories():
    from tavori_ts_libs.deps.zolt import multi_series_prep, series_prep
    from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms import benchmark_sources, sparse_hawkes
    assert sparse_hawkes.series_prep is benchmark_sources.series_prep is series_prep.series_prep
    assert sparse_hawkes.multi_series_prep is multi_series_prep.multi_series_prep
