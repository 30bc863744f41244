"""Causal input containers: timestamped event sequences and multivariate time series.

Causal algorithms take one of two kinds of input, both holding a data matrix.
In a multivariate time series (``mts``) the samples come at regular steps and
their times are not kept; in a timestamped event sequence (``tes``) the samples
come at irregular times, and the container keeps the time stamp and the event
id of every event as columns beside the matrix.
"""
import abc
import sys

import numpy as np

if sys.version_info >= (3, 4):
    ABC = abc.ABC
else:  # pragma: no cover - interpreters this old are not supported
    ABC = abc.ABCMeta("ABC", (), {})


class Inputdata(ABC):
    """Base class for input data objects consumed by causal algorithms.

    The data matrix has the form (nsamples, nvariables) when each causal
    variable gives one value per sample.  When each variable gives a feature
    vector of nfeatures values, the matrix is kept flattened as
    (nsamples, nvariables * nfeatures) or as (nsamples, nvariables, nfeatures),
    whichever the consuming algorithm reads.  All data lives in one dict.
    """

    def __init__(self):
        """Make an empty container: its dict holds only "dm", set to None."""
        self._datadict = {"dm": None}

    def get_datadict(self):
        """Return the container's data dict itself (not a copy)."""
        return self._datadict

    def create_dm(self, nsamples, nvariables, nfeatures=1, dtype=float):
        """Store a zero matrix of shape (nsamples, nvariables * nfeatures) under "dm"."""
        self._datadict["dm"] = np.zeros((nsamples, nvariables * nfeatures), dtype=dtype)

    def create_dm3d(self, nsamples, nvariables, nfeatures=1, dtype=float):
        """Store a zero matrix of shape (nsamples, nvariables, nfeatures) under "dm"."""
        self._datadict["dm"] = np.zeros((nsamples, nvariables, nfeatures), dtype=dtype)

    def set_dm(self, mat):
        """Store ``mat`` under "dm" as it is: no check, conversion or copy."""
        self._datadict["dm"] = mat

    def get_dm(self):
        """Return the data matrix stored under "dm"."""
        return self._datadict["dm"]


def _as_column(values):
    """``values`` reshaped to one column; a list is converted to an array first."""
    if type(values) == list:  # noqa: E721 - a list subclass is left to its own reshape
        values = np.array(values)
    return values.reshape(-1, 1)


class tes(Inputdata):
    """Base class for timestamped-event-sequence data objects consumed by causal algorithms.

    Besides the data matrix it keeps the time stamp ("ts") and the event id
    ("eid") of every event as (N, 1) columns; row i of both is event i.
    """

    def __init__(self):
        """Make an empty sequence: "dm" and "ts" hold None, there is no "eid" yet."""
        super(tes, self).__init__()
        self._datadict["ts"] = None

    def create_ts(self, nsamples, dtype=float):
        """Store a zero column of shape (nsamples, 1) under "ts"."""
        self._datadict["ts"] = np.zeros((nsamples, 1), dtype=dtype)

    def set_ts(self, ts_arr):
        """Store the time stamps as one column under "ts" (a list is converted first)."""
        self._datadict["ts"] = _as_column(ts_arr)

    def get_ts(self):
        """Return the time-stamp column."""
        return self._datadict["ts"]

    def create_eid(self, nsamples, dtype=int):
        """Store a zero column of shape (nsamples, 1) under "eid"."""
        self._datadict["eid"] = np.zeros((nsamples, 1), dtype=dtype)

    def set_eid(self, eid_arr):
        """Store the event ids as one column under "eid" (a list is converted first)."""
        self._datadict["eid"] = _as_column(eid_arr)

    def get_eid(self):
        """Return the event-id column; KeyError "eid" when none was stored."""
        return self._datadict["eid"]


class mts(Inputdata):
    """Base class for multivariate time-series data objects consumed by causal algorithms."""

    def __init__(self):
        """Make an empty series: its dict holds only "dm", set to None."""
        super(mts, self).__init__()
