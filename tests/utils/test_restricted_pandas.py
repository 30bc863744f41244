"""pandas objects through the restricted unpickler: what pandas itself pickles
loads as pandas loads it, and forged internals (codes outside the categories,
blocks placed outside the columns, checks switched off) are refused before
anything reads them."""
import bz2
import copyreg
import io
import pickle

import numpy as np
import pandas as pd
import pytest
from pandas._libs.arrays import __pyx_unpickle_NDArrayBacked as unpickle_backed
from pandas._libs.internals import _unpickle_block
from pandas.core.indexes.base import _new_Index
from pandas.core.internals.managers import BlockManager, SingleBlockManager

from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms.benchmark_sources import _allowed_global
from tavori_ts_libs.utils.restricted_pickle import RestrictedUnpickler

PROTOCOLS = [0, 2, 5]


def load(data):
    return RestrictedUnpickler(io.BytesIO(data), _allowed_global, "test data").load()


class Reduces:
    """Pickles as ``func(*args)`` with ``state`` set on the result, as a hostile file may."""

    def __init__(self, func, args, state=None):
        self.func, self.args, self.state = func, args, state

    def __reduce__(self):
        return (self.func, self.args) if self.state is None else (self.func, self.args, self.state)


def frame_of(blocks, columns, n_rows):
    """A frame pickled from the given blocks, as pandas pickles one, with nothing checked."""
    manager = Reduces(BlockManager, (tuple(blocks), [pd.Index(columns), pd.RangeIndex(n_rows)]))
    return Reduces(copyreg._reconstructor, (pd.DataFrame, object, None), {"_mgr": manager, "_typ": "dataframe", "_metadata": [],
                                                         "attrs": {}, "_flags": {"allows_duplicate_labels": True}})


def categorical_of(codes, categories):
    return Reduces(unpickle_backed, (pd.Categorical, 223698104, None),
                   (pd.CategoricalDtype(categories), np.asarray(codes), {}))


def block(values, placement):
    return Reduces(_unpickle_block, (values, placement, 2))


def forged_alarm_table(codes):
    """The alarm table of the Quarvel benchmark, its EVENTID column a categorical of ``codes``."""
    n = len(codes)
    numbers = np.array([np.full(n, 1420070460000), np.ones(n, dtype=np.int64)])
    texts = np.array([["Router"] * n, ["n"] * n], dtype=object)
    return frame_of([block(numbers, slice(0, 4, 2)), block(texts, np.array([1, 4])),
                     block(categorical_of(codes, ["a", "b"]), slice(3, 4, 1))],
                    ["FIRSTOCCURRENCE", "ENTITYTYPE", "QRVXCAUSETYPE", "EVENTID", "NOTE"], n)


@pytest.fixture(scope="module")
def honest_objects():
    table = pd.DataFrame({
        "text": ["a", None, "c"],
        "kind": pd.Categorical(["x", "y", "x"], categories=["y", "x"], ordered=True),
        "when": pd.to_datetime(["2020-01-01", None, "2020-01-03"]),
        "when_utc": pd.to_datetime([1, 2, 3], unit="s", utc=True),
        "n": [1, 2, 3], "f": np.float32([1.5, np.nan, 2.5]), "flag": [True, False, True],
        "nullable": pd.array([1, None, 3], dtype="Int64"), "s": pd.array(["a", None, "b"], dtype="string"),
        "span": pd.to_timedelta([1, 2, 3], unit="s"),
    }, index=pd.date_range("2021-01-01", periods=3, freq="D", name="day"))
    table.attrs = {"source": "test"}
    duplicated = pd.DataFrame([[1, 2.5, "a"]], columns=["a", "a", "b"])
    wide = pd.DataFrame(np.arange(12.0).reshape(3, 4),
                        columns=pd.MultiIndex.from_product([["p", "q"], [1, 2]], names=["x", "y"]))
    return {
        "mixed frame": table,
        "duplicated columns": duplicated,
        "multi-index columns": wide,
        "empty frame": pd.DataFrame(index=pd.Index([], dtype=object)),
        "categorical index": pd.Series([1.0, 2.0], index=pd.CategoricalIndex(["b", "a"]), name=("s", 1)),
        "period series": pd.Series(pd.period_range("2020-01", periods=2, freq="M")),
        "float index": pd.Series([True, None], index=[0.5, 1.5], dtype="boolean"),
        "scalars": [pd.Timestamp("2020-01-01 12:00", tz="Europe/Berlin"), pd.Timedelta("1 day"), pd.NaT, pd.NA,
                    pd.Period("2020-03", freq="M"), pd.Interval(0, 1), pd.offsets.Week(weekday=2)],
    }


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("name", ["mixed frame", "duplicated columns", "multi-index columns", "empty frame",
                                  "categorical index", "period series", "float index", "scalars"])
def test_honest_pandas_objects_load_as_pandas_loads_them(honest_objects, name, protocol):
    data = pickle.dumps(honest_objects[name], protocol=protocol)
    got, want = load(data), pickle.loads(data)
    if isinstance(want, pd.DataFrame):
        pd.testing.assert_frame_equal(got, want)
        assert got.attrs == want.attrs and getattr(got.index, "freq", None) == getattr(want.index, "freq", None)
    elif isinstance(want, pd.Series):
        pd.testing.assert_series_equal(got, want)
    else:
        assert [type(v) for v in got] == [type(v) for v in want] and repr(got) == repr(want)


@pytest.mark.parametrize("payload, match", [
    (categorical_of([0, -50000], ["a", "b"]), "Categorical that its constructor refuses: .*codes need to be"),
    (categorical_of([[0, 1]], ["a", "b"]), "Categorical without categories or with codes of shape"),
    (frame_of([block(np.zeros((1, 2)), np.array([7]))], ["a"], 2), "block placed outside its 1 columns"),
    (frame_of([block(np.zeros((1, 2)), slice(0, 1)), block(np.ones((1, 2)), slice(0, 1))], ["a", "b"], 2),
     "two pandas blocks placed at column 0"),
    (frame_of([block(np.zeros((2, 2)), slice(0, 1))], ["a"], 2), r"block of shape \(2, 2\) for 1 columns"),
    (frame_of([block(np.zeros((1, 3)), slice(0, 1))], ["a"], 2), r"block of shape \(1, 3\) for 1 columns of 2"),
    (frame_of([block(np.zeros((1, 2)), slice(0, 1))], ["a", "b"], 2), "blocks of 1 columns for 2 column names"),
    (frame_of([block(categorical_of([0, 1], ["a", "b"]), slice(0, 2))], ["a", "b"], 2),
     r"block of shape \(2,\) for 2 columns"),
    (Reduces(SingleBlockManager, (Reduces(_unpickle_block, (np.zeros(3), slice(0, 1), 1)), pd.RangeIndex(2))),
     r"block of shape \(3,\) for 1 columns of 2 rows"),
    (Reduces(_new_Index, (pd.MultiIndex, {"levels": [["a"]], "codes": [[5]], "verify_integrity": False})),
     "MultiIndex that its constructor refuses"),
    (Reduces(pd.Categorical, (np.array([9]), None, None, pd.CategoricalDtype(["a"]), True)),
     "calls pandas Categorical itself"),
    (Reduces(copyreg._reconstructor, (pd.Categorical, object, None)), "makes a pandas Categorical without its"),
    (Reduces(unpickle_backed, (pd.DatetimeIndex, 223698104, None), (np.dtype("M8[ns]"), np.zeros(1), {})),
     "rebuilds .*DatetimeIndex.* from its raw state"),
    (Reduces(unpickle_backed, (pd.arrays.DatetimeArray, 223698104, None),
             (np.dtype("M8[ns]"), np.array([object()]), {})), "DatetimeArray that its constructor refuses"),
    (Reduces(copyreg._reconstructor, (pd.DataFrame, object, None), {"_mgr": [1, 2]}), "DataFrame without its blocks"),
])
@pytest.mark.parametrize("protocol", [2, 5])
def test_forged_pandas_internals_are_refused(payload, match, protocol):
    with pytest.raises(pickle.UnpicklingError, match="ERROR: test data .*" + match):
        load(pickle.dumps(payload, protocol=protocol))


def test_an_existing_pandas_object_gets_no_new_state():
    # a built series, then a second state for it that would swap in unchecked blocks
    data = pickle.dumps([pd.Series([1.0])], protocol=2)
    data = data[:-2] + pickle.dumps({"_mgr": None}, protocol=2)[2:-1] + b"b" + data[-2:]
    with pytest.raises(pickle.UnpicklingError, match="sets the state of an existing pandas Series"):
        load(data)


@pytest.mark.parametrize("reader, name, record", [
    ("QuarvelDataset", "data_Quarvel.pickle.bz2", lambda table: table),
    ("CloudDataset", "cloud.pickle.bz2", lambda table: {"timestamp": [1.0, 2.0], "eventtypes": table}),
])
@pytest.mark.parametrize("codes", [[0, -50000], [1, 40000]])
def test_benchmark_readers_refuse_categorical_codes_outside_the_categories(in_child, tmp_path, reader, name,
                                                                          record, codes):
    # before the check, reading such a table crashed the process (codes read as object pointers)
    with bz2.open(tmp_path / name, "wb") as f:
        pickle.dump(record(forged_alarm_table(codes)), f, protocol=2)
    out = in_child(f"""
        import pickle
        from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms import benchmark_sources
        try:
            data = benchmark_sources.{reader}({str(tmp_path)!r})
            print(repr(data.raw_data_list))
        except pickle.UnpicklingError as err:
            print("refused:", err)
    """, memory_gb=2)
    assert out.startswith("refused: ERROR: benchmark data file ") and name in out
    assert "codes need to be between -1 and len(categories)-1" in out


def test_the_forged_table_is_a_sound_frame_with_codes_in_range():
    got = load(pickle.dumps(forged_alarm_table([1, 0]), protocol=2))
    assert got.columns.tolist() == ["FIRSTOCCURRENCE", "ENTITYTYPE", "QRVXCAUSETYPE", "EVENTID", "NOTE"]
    assert got.values.tolist() == [[1420070460000, "Router", 1, "b", "n"], [1420070460000, "Router", 1, "a", "n"]]
