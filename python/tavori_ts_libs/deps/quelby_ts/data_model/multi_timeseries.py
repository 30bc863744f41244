"""Series types of the block package, kept as pandas frames.

A `TimeSeries` is one series: an optional timestamp column and value
columns.  A `MultiTimeSeries` holds one or more of them, told apart by the
values of its key (id) columns::

    mts = MultiTimeSeries(frame, key_column="store", timestamp_column="day",
                          value_columns=["sales", "visits"])
    mts.id_labels                  # ["store"]
    [ts.key for ts in mts.timeseries]
    mts.as_pandas(is_multi=True, include_timestamps=True)

``as_pandas`` lays the series out for a wrapped estimator: the key columns
(when ``is_multi``), then the timestamp column (when ``include_timestamps``),
then the value columns, every column labelled by the string form of its
label, the series one after the other in first-seen key order.  A series
without a timestamp column gets its row positions as timestamps under the
label "timestamp"; a multi-series without key columns gets the key column
``RESERVED_KEY_LABEL`` holding 0.
"""
import numpy as np
import pandas as pd

from tavori_ts_libs.deps.quelby_ts.toolkit.optional_dependencies import HAVE_PYSPARK

__all__ = ["RESERVED_KEY_LABEL", "TimeSeries", "MultiTimeSeries"]

RESERVED_KEY_LABEL = "QUELBY_TS_RESERVED"
DEFAULT_TIMESTAMP_LABEL = "timestamp"


def _as_label_list(value, name):
    if value is None:
        return []
    if isinstance(value, (list, tuple)):
        return list(value)
    if isinstance(value, (str, int, np.integer)) or np.isscalar(value):
        return [value]
    raise TypeError(f"{name}: a column label or a list of column labels is allowed, "
                    f"got {type(value).__name__}")


def _frame(data, name):
    if isinstance(data, pd.DataFrame):
        return data
    array = np.asarray(data)
    if array.ndim == 1:
        array = array[:, None]
    if array.ndim != 2:
        raise ValueError(f"{name}: a 2-D array or a pandas DataFrame is allowed, got an array "
                         f"of {array.ndim} dimensions")
    return pd.DataFrame(array)


def _check_columns(frame, labels, name):
    missing = [label for label in labels if label not in frame.columns]
    if missing:
        raise ValueError(f"{name}: columns {missing} are not in the data (columns: "
                         f"{list(frame.columns)})")


class TimeSeries:
    """One series: a frame of an optional timestamp column and value columns.

    Parameters
    ----------
    data : pandas.DataFrame or 2-D array-like
        Rows in time order.  An array gets the column labels 0, 1, ...
    timestamp_column : label or None, default None
        Column of the timestamps; None for a series without one.
    value_columns : label, list of labels or None, default None
        Value columns; None takes every column but the timestamp.
    key : tuple, default ()
        Values of the key columns that name this series in a multi-series.

    Attributes
    ----------
    timestamp_label : label or None
    value_labels : list of labels
    key : tuple
    """

    def __init__(self, data, timestamp_column=None, value_columns=None, key=()):
        frame = _frame(data, "data")
        if timestamp_column is not None:
            _check_columns(frame, [timestamp_column], "timestamp_column")
        values = _as_label_list(value_columns, "value_columns")
        if value_columns is None:
            values = [c for c in frame.columns if c != timestamp_column]
        _check_columns(frame, values, "value_columns")
        self.timestamp_label = timestamp_column
        self.value_labels = values
        self.key = tuple(key)
        columns = ([timestamp_column] if timestamp_column is not None else []) + values
        self._frame = frame.loc[:, columns].reset_index(drop=True)

    def __len__(self):
        return len(self._frame)

    def __repr__(self):
        return (f"TimeSeries(timestamp_label={self.timestamp_label!r}, "
                f"value_labels={self.value_labels!r}, key={self.key!r}, rows={len(self)})")

    def as_pandas(self, include_timestamps=None):
        """The series as a frame with string column labels.

        Parameters
        ----------
        include_timestamps : bool or None
            True puts the timestamp column first (row positions when the
            series has none) under the string form of its label, or
            "timestamp".

        Returns
        -------
        pandas.DataFrame
        """
        out = pd.DataFrame({str(label): self._frame[label].to_numpy()
                            for label in self.value_labels})
        if include_timestamps:
            label = str(self.timestamp_label) if self.timestamp_label else DEFAULT_TIMESTAMP_LABEL
            stamps = (self._frame[self.timestamp_label].to_numpy()
                      if self.timestamp_label is not None else np.arange(len(self._frame)))
            out.insert(0, label, stamps)
        return out


class MultiTimeSeries:
    """One or more series that share their timestamp and value columns.

    Parameters
    ----------
    data : pandas.DataFrame, 2-D array-like, TimeSeries or list of TimeSeries
        Rows of all series; with key columns, the rows of one key form one
        series (keys in first-seen order, row order kept within a series; a
        missing key value is a key like any other).
        A `TimeSeries` or a list of them is taken as it is (no key columns).
    key_column : label, list of labels or None, default None
        Key (id) columns; None for one series.
    timestamp_column : label or None, default None
    value_columns : label, list of labels or None, default None
        None takes every column that is neither key nor timestamp.

    Attributes
    ----------
    timeseries : list of TimeSeries
    id_labels : list of labels
        The key columns; empty when there are none.
    """

    def __init__(self, data, key_column=None, timestamp_column=None, value_columns=None):
        if isinstance(data, TimeSeries):
            data = [data]
        if isinstance(data, list) and data and all(isinstance(s, TimeSeries) for s in data):
            if key_column is not None:
                raise ValueError("key_column: not allowed with series given as TimeSeries")
            self.id_labels = []
            self.timeseries = list(data)
            return
        frame = _frame(data, "data")
        keys = _as_label_list(key_column, "key_column")
        _check_columns(frame, keys, "key_column")
        values = _as_label_list(value_columns, "value_columns")
        if value_columns is None:
            values = [c for c in frame.columns if c not in keys and c != timestamp_column]
        if not values:
            raise ValueError("value_columns: at least one value column is needed")
        self.id_labels = keys
        if not keys:
            self.timeseries = [TimeSeries(frame, timestamp_column, values)]
            return
        if len(frame) == 0:
            raise ValueError("data: a multi-series with key columns needs at least one row")
        # dropna=False: rows whose key is missing form a series of their own instead of vanishing
        groups = frame.groupby(keys if len(keys) > 1 else keys[0], sort=False, dropna=False)
        self.timeseries = [
            TimeSeries(part, timestamp_column, values,
                       key=key if isinstance(key, tuple) else (key,))
            for key, part in groups
        ]

    def __repr__(self):
        return (f"MultiTimeSeries(id_labels={self.id_labels!r}, "
                f"series={len(self.timeseries)})")

    def as_pandas(self, is_multi=None, include_timestamps=None):
        """All series as one frame with string column labels (module docstring).

        Parameters
        ----------
        is_multi : bool or None
            True puts the key columns first: the id columns, or
            ``RESERVED_KEY_LABEL`` holding 0 when there are none.
        include_timestamps : bool or None
            True adds the timestamp column after the key columns.

        Returns
        -------
        pandas.DataFrame
        """
        parts = []
        for series in self.timeseries:
            part = series.as_pandas(include_timestamps)
            if is_multi:
                keys = ([(str(label), value) for label, value in zip(self.id_labels, series.key)]
                        if self.id_labels else [(RESERVED_KEY_LABEL, 0)])
                for position, (label, value) in enumerate(keys):
                    part.insert(position, label, value)
            parts.append(part)
        return pd.concat(parts, ignore_index=True)

    def as_spark(self, is_multi=None, include_timestamps=None):
        """All series as one PySpark DataFrame, laid out as ``as_pandas``.

        PySpark cannot be installed in this build, so here this raises
        ``ModuleNotFoundError``.
        """
        if not HAVE_PYSPARK:
            raise ModuleNotFoundError("as_spark: PySpark is not installed")
        from pyspark.sql import SparkSession  # pragma: no cover - needs PySpark

        session = SparkSession.builder.getOrCreate()  # pragma: no cover
        return session.createDataFrame(self.as_pandas(is_multi, include_timestamps))
