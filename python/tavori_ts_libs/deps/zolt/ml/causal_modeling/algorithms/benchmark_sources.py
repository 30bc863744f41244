"""Benchmark event data for the sparse Hawkes algorithm.

Each loader reads one bz2-compressed pickle from a directory and holds its
event data sets as ``Data`` records (timestamped event sequences) under the
keys 0, 1, 2 and so on.  The files come from outside, so they are unpickled
by an unpickler that builds plain containers, numpy and pandas objects only.
"""
import bz2
import os
import sys

import numpy as np
import pandas as pd

from tavori_ts_libs.deps.zolt.series_prep import series_prep
from tavori_ts_libs.utils.restricted_pandas import pandas_global
from tavori_ts_libs.utils.restricted_pickle import NUMPY_GLOBALS, RestrictedUnpickler
from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms.hawkes_inputs import tes


class Data(tes):
    """One benchmark event data set: a ``tes`` with names and conversions.

    Event i is row i of the time stamps ("ts") and of the event ids ("eid");
    the conversions name these columns ``ts_column`` and ``value_column``.
    """

    def __init__(self):
        """Make an empty record: "dm" and "ts" hold None, no event ids or names yet."""
        super(Data, self).__init__()

    def set_variable_names(self, variable_names):
        """Store ``variable_names`` as it is (no copy)."""
        self._datadict["variable_names"] = variable_names

    def get_variable_names(self):
        """Return the stored variable names; KeyError when none were stored."""
        return self._datadict["variable_names"]

    def set_feature_names_dict(self, feature_names_dict):
        """Store ``feature_names_dict`` as it is (no copy)."""
        self._datadict["feature_names_dict"] = feature_names_dict

    def get_feature_names_dict(self):
        """Return the stored feature names; KeyError when none were stored."""
        return self._datadict["feature_names_dict"]

    def set_event_type_names(self, event_type_names):
        """Store ``event_type_names`` as it is (no copy)."""
        self._datadict["event_type_names"] = event_type_names

    def get_event_type_names(self):
        """Return the stored event-type names; KeyError when none were stored."""
        return self._datadict["event_type_names"]

    def to_dataframe(self, ts_column="timestamp", value_column="value"):
        """The events as a new frame: ``ts_column`` (time stamps), then ``value_column`` (event ids).

        Each column keeps the dtype of its stored array; a record of one event
        gives one row.  When both names are equal the frame holds the event ids.

        Raises
        ------
        AttributeError
            When no time stamps were stored.
        KeyError
            When no event ids were stored.
        """
        ts = self.get_ts()
        if ts is None:
            raise AttributeError("the record holds no time stamps: store them with set_ts first")
        df = pd.DataFrame()
        df[ts_column] = np.atleast_1d(np.squeeze(ts))
        df[value_column] = np.atleast_1d(np.squeeze(self.get_eid()))
        return df

    def to_array(self):
        """The events as a new N x 2 object array: time stamps in column 0, event ids in column 1."""
        return self.to_dataframe().to_numpy(dtype=object)

    def to_array_tuple(self):
        """The events as (time stamps, event ids), two object views on one ``to_array`` result."""
        arr = self.to_array()
        return arr[:, 0], arr[:, 1]

    def to_timestamped_event_sequence(self, ts_column="timestamp", value_column="value"):
        """A new plain ``tes`` holding the record's time stamps and event ids (no names, "dm" None)."""
        df = self.to_dataframe(ts_column, value_column)
        seq = tes()
        seq.set_ts(df[ts_column].to_numpy())
        seq.set_eid(df[value_column].to_numpy())
        return seq

    def to_timeseries(self, ts_column="timestamp", value_column="value", scaling_factor=None):
        """A series of the data library made by ``series_prep`` from the record's events.

        The time stamps are multiplied by ``scaling_factor`` (by
        ``to_timeseries_scaling_factor()`` when None) and truncated to int64;
        the record itself is not changed.  ``SparseHawkesNh.fit`` with the same
        ``scaling_factor`` gives the time stamps back in their own unit.
        """
        if scaling_factor is None:
            scaling_factor = self.to_timeseries_scaling_factor(ts_column, value_column)
        df = self.to_dataframe(ts_column, value_column).copy()
        df[ts_column] = df[ts_column].apply(lambda x: scaling_factor * x)
        df = df.astype({ts_column: "int64"})
        return series_prep(df, ts_column=ts_column, value_column=value_column)

    def to_timeseries_scaling_factor(self, ts_column="timestamp", value_column="value"):
        """The default factor of ``to_timeseries``: the int 1000, whatever the column names."""
        return 1000


class Dataset(object):
    """An ordered container of records: ``_dataset_dict`` by key, ``keys`` in assignment order."""

    def __init__(self):
        """Make an empty container."""
        self._dataset_dict = {}
        self.keys = []

    def __setitem__(self, key, data):
        """Store ``data`` under ``key`` and append ``key`` to ``keys`` (even when it is there already)."""
        self._dataset_dict[key] = data
        self.keys.append(key)

    def __getitem__(self, key):
        """The object stored under ``key``; KeyError when there is none."""
        return self._dataset_dict[key]

    def get_keys(self):
        """The container's own list of keys, in assignment order."""
        return self.keys

    def get_size(self):
        """The number of assignments made, the length of ``keys``."""
        return len(self.keys)


class Sparse5Dataset(Dataset):
    """The records of "Sparse5.pickle.bz2" in ``root``: a list of records with "ts" and "et"."""

    def __init__(self, root):
        super(Sparse5Dataset, self).__init__()
        raw = _load_benchmark_file(os.path.join(root, "Sparse5.pickle.bz2"))
        size = len(raw)
        self.raw_data_list = raw
        self.size = size
        self._populate()

    def _populate(self):
        """Turn every raw record into a ``Data`` record under its position."""
        _populate_records(self, lambda raw: raw["ts"], lambda raw: raw["et"])


class Dense10Dataset(Dataset):
    """The record of "Dense10.pickle.bz2" in ``root``: "ts" and "etype" under "temporalEvents"."""

    def __init__(self, root):
        super(Dense10Dataset, self).__init__()
        raw = _load_benchmark_file(os.path.join(root, "Dense10.pickle.bz2"))
        self.raw_data_list = [raw]
        self.size = 1
        self._populate()

    def _populate(self):
        """Turn every raw record into a ``Data`` record under its position."""
        _populate_records(self, lambda raw: raw["temporalEvents"]["ts"], lambda raw: raw["temporalEvents"]["etype"])


class CloudDataset(Dataset):
    """The record of "cloud.pickle.bz2" in ``root``: "timestamp" and "eventtypes"."""

    def __init__(self, root):
        super(CloudDataset, self).__init__()
        raw = _load_benchmark_file(os.path.join(root, "cloud.pickle.bz2"))
        self.raw_data_list = [raw]
        self.size = 1
        self._populate()

    def _populate(self):
        """Turn every raw record into a ``Data`` record under its position."""
        _populate_records(self, lambda raw: raw["timestamp"], lambda raw: raw["eventtypes"])


class QuarvelDataset(Dataset):
    """One event sequence filtered from the alarm table "data_Quarvel.pickle.bz2" in ``root``.

    Keeps the "Router" alarms whose cause type is not 0 and whose first
    occurrence lies in [2015-01-01, 2015-07-01] (UTC), drops the event types
    that occur 10 times or fewer among them, and holds the rest in time order
    (seconds) as one record under key 0.  When nothing remains the record has
    no events.
    """

    def __init__(self, root):
        super(QuarvelDataset, self).__init__()
        df = _load_benchmark_file(os.path.join(root, "data_Quarvel.pickle.bz2"))
        df = df.drop_duplicates()
        df = df.sort_values(by=["FIRSTOCCURRENCE"])
        tstart = pd.to_datetime("2015-01-01").timestamp()
        tend = pd.to_datetime("2015-07-01").timestamp()
        passing = ((df["ENTITYTYPE"] == "Router") & (df["QRVXCAUSETYPE"] != 0)
                   & (df["FIRSTOCCURRENCE"] / 1000 >= tstart) & (df["FIRSTOCCURRENCE"] / 1000 <= tend))
        df = df.loc[passing, :].reset_index(drop=True)
        Nmin = 10
        counts = df["EVENTID"].value_counts()
        deleteEventTypeSet = set(counts[counts <= Nmin].index)
        # dtype bool so that a table with no passing rows gives an empty mask, not a float array
        rare = np.array([eid in deleteEventTypeSet for eid in df["EVENTID"]], dtype=bool)
        df = df.loc[~rare, :].reset_index(drop=True)
        record = {
            "timestamps": np.array(df["FIRSTOCCURRENCE"] / 1000.0),
            "eventtypes": np.array(df["EVENTID"]),
            "dataframe": df,
        }
        self.raw_data_list = [record]
        self.size = 1
        self._populate()

    def _populate(self):
        """Turn every raw record into a ``Data`` record under its position."""
        _populate_records(self, lambda raw: raw["timestamps"], lambda raw: raw["eventtypes"])


class Quarvel4KSubsetDataset(Dataset):
    """The record of "Quarvel_4K_subset.pickle.bz2" in ``root``: "timestamps" and "event_types"."""

    def __init__(self, root):
        super(Quarvel4KSubsetDataset, self).__init__()
        raw = _load_benchmark_file(os.path.join(root, "Quarvel_4K_subset.pickle.bz2"))
        self.raw_data_list = [raw]
        self.size = 1
        self._populate()

    def _populate(self):
        """Turn every raw record into a ``Data`` record under its position."""
        _populate_records(self, lambda raw: raw["timestamps"], lambda raw: raw["event_types"])


def _populate_records(dataset, timestamps_of, event_types_of):
    """Store one ``Data`` record per raw record of ``dataset.raw_data_list`` under 0, 1, 2, ...

    The event-type names and the variable names of a record are one list, the
    distinct event types in ascending order.
    """
    for key, raw in enumerate(dataset.raw_data_list):
        record = Data()
        event_types = event_types_of(raw)
        names = sorted(list(set(event_types)))
        record.set_event_type_names(names)
        record.set_variable_names(names)
        record.set_ts(timestamps_of(raw))
        record.set_eid(event_types)
        dataset[key] = record


# What a benchmark data file may refer to.  Nothing is imported for a file:
# a name is looked up only in a module that is loaded already, so refusing a
# name never runs code.
_PLAIN_GLOBALS = {
    "builtins": {"dict", "list", "tuple", "set", "frozenset", "str", "bytes", "bytearray",
                 "int", "float", "complex", "bool", "slice", "range", "object"},
    "collections": {"OrderedDict"},
    "datetime": {"date", "time", "datetime", "timedelta", "timezone"},
    "_codecs": {"encode"},  # bytes in protocol 2 pickles
    "copyreg": {"_reconstructor"},  # objects in protocol 0 and 1 pickles; the class is checked on its own
    "pytz": {"_UTC", "_p"},  # time zones of pandas time stamps
}
_NUMPY_MODULES = {module for module, _ in NUMPY_GLOBALS}
_NUMPY_MASKED = {"MaskedArray", "_mareconstruct"}
def _allowed_global(module, name):
    """The object a benchmark data file may refer to as ``module.name``, or None."""
    loaded = sys.modules.get(module)
    if loaded is None or "." in name:
        return None
    if name in _PLAIN_GLOBALS.get(module, ()):
        return getattr(loaded, name, None)
    if module in _NUMPY_MODULES:
        found = getattr(loaded, name, None)
        if (module, name) in NUMPY_GLOBALS or (isinstance(found, type) and issubclass(found, np.generic)):
            return found
        return None
    if module == "numpy.ma.core" and name in _NUMPY_MASKED:
        return getattr(loaded, name, None)
    if module == "pandas" or module.startswith("pandas."):
        found = getattr(loaded, name, None)
        return None if found is None else pandas_global(found)
    return None


def _load_benchmark_file(path):
    """The one object pickled in the bz2 file ``path``, read by a restricted unpickler.

    Raises
    ------
    pickle.UnpicklingError
        When the file refers to anything but plain containers, numpy and
        pandas types, holds NumPy or pandas data that would be unsafe to
        rebuild (pandas objects are made by their public constructors), or
        asks for far more memory than its size (see
        ``restricted_pickle.MIN_ITEM_BUDGET``).
    """
    with bz2.open(path) as f:
        return RestrictedUnpickler(f, _allowed_global, "benchmark data file %s" % path,
                                   "only plain containers, numpy and pandas types are allowed").load()
