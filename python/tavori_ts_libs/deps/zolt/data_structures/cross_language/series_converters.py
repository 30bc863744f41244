"""The bridge's conversions between host tables or arrays and engine series."""
import numpy as np
import pandas as pd

from tavori_ts_libs.deps.zolt.data_structures.cross_language.Converters import Converters
from tavori_ts_libs.deps.zolt.data_structures.observations.ObservationCollection import _engine_kind
from tavori_ts_libs.deps.zolt.data_structures.observations.TRS import make_trs

__all__ = ["SeriesConverters"]

_NUMERIC_ENGINE = {"f": "DoubleSeries", "i": "Int64Series", "u": "Int64Series", "b": "RecordSeries"}


def _engine_series(tsc, ticks, values):
    """An engine buffer of int64 ticks and the values of a NumPy array or sequence."""
    series = tsc.packages.series_prep.core.series
    values = np.asarray(values) if not isinstance(values, np.ndarray) else values
    if values.ndim != 1:
        raise ValueError(f"values must be one-dimensional, got shape {values.shape}")
    name = _NUMERIC_ENGINE.get(values.dtype.kind)
    if name is None or name == "RecordSeries":
        # NumPy gives datetimes of nanoseconds as bare integers: keep them as times
        host = pd.Series(values).tolist() if values.dtype.kind in "Mm" else values.tolist()
        return getattr(series, _engine_kind(host))(ticks, host)
    return getattr(series, name)(ticks, values)


def _column_array(column):
    """A frame column's values as a NumPy array: pandas' nullable numbers give their NumPy
    numbers, as floats with NaN for missing values when any are missing."""
    dtype = column.dtype
    numpy_dtype = getattr(dtype, "numpy_dtype", None)
    if pd.api.types.is_extension_array_dtype(dtype) and numpy_dtype is not None and numpy_dtype.kind in "iuf":
        if column.isna().any():
            return column.to_numpy(dtype=np.float64, na_value=np.nan)
        return column.to_numpy(dtype=numpy_dtype)
    return column.to_numpy()


def _no_mts(name):
    raise NotImplementedError(f"{name}: multiple time series are not available in the series engine yet")


class SeriesConverters(Converters):
    """Single time series from tables and arrays and back; multiple series are not offered yet."""

    def from_df_to_ts(self, df, ts_column=None, value_column=None, granularity=None, start_time=None):
        """A ``TimeSeries`` of one value column of a data frame.

        Parameters
        ----------
        df : pandas.DataFrame
        ts_column : str, optional
            Column of time ticks (integers) or times (datetimes, turned into
            ticks by the time reference system); the row positions when None.
        value_column : str, optional
            Column of values; when None the frame must hold one column besides
            ``ts_column``.
        granularity, start_time : optional
            The time reference system (milliseconds, durations or times); one
            is made (1 ms from the epoch) for a datetime ``ts_column``.
        """
        from tavori_ts_libs.deps.zolt.data_structures.series_prep.TimeSeries import TimeSeries
        if not isinstance(df, pd.DataFrame):
            raise TypeError(f"df must be a pandas DataFrame, not {type(df).__name__}")
        for name, column in (("ts_column", ts_column), ("value_column", value_column)):
            if column is not None and column not in df.columns:
                raise ValueError(f"{name} {column!r} is not a column of df; columns: {list(df.columns)}")
            if column is not None and list(df.columns).count(column) > 1:
                raise ValueError(f"{name} {column!r} names {list(df.columns).count(column)} columns of df; "
                                 f"the column must be unique")
        if value_column is None:
            rest = [c for c in df.columns if c != ts_column]
            if len(rest) != 1:
                raise ValueError(f"value_column is needed: df holds {len(rest)} columns besides the time column")
            value_column = rest[0]
        trs = None
        if granularity is not None or start_time is not None:
            trs = make_trs(self._tsc, granularity, start_time)
        if ts_column is None:
            ticks = np.arange(len(df), dtype=np.int64)
        else:
            column = df[ts_column]
            if pd.api.types.is_datetime64_any_dtype(column):
                if trs is None:
                    trs = make_trs(self._tsc)
                times = pd.to_datetime(column, utc=True)
                millis = (times - pd.Timestamp(0, tz="UTC")) // pd.Timedelta(milliseconds=1)
                ticks = trs._j_trs.toTimeTicks(millis.to_numpy(dtype=np.int64))
            else:
                ticks = _column_array(column)
                if ticks.dtype.kind == "f" and np.all(np.isfinite(ticks)) and np.all(ticks == np.round(ticks)):
                    ticks = ticks.astype(np.int64)
        return TimeSeries(self._tsc, _engine_series(self._tsc, ticks, _column_array(df[value_column])), trs)

    def from_numpy_to_ts(self, np_array, granularity=None, start_time=None):
        """A ``TimeSeries`` of a 1-D array, ticks 0, 1, ..."""
        from tavori_ts_libs.deps.zolt.data_structures.series_prep.TimeSeries import TimeSeries
        values = np.asarray(np_array)
        trs = None
        if granularity is not None or start_time is not None:
            trs = make_trs(self._tsc, granularity, start_time)
        ticks = np.arange(len(values), dtype=np.int64)
        return TimeSeries(self._tsc, _engine_series(self._tsc, ticks, values), trs)

    def from_df_observations_to_mts(self, df, key_column, ts_column=None, value_column=None, granularity=None,
                                    start_time=None):
        _no_mts("from_df_observations_to_mts")

    def from_df_instants_to_mts(self, df, key_columns=None, ts_column=None, granularity=None, start_time=None):
        _no_mts("from_df_instants_to_mts")

    def from_numpy_to_mts(self, np_array, granularity=None, start_time=None):
        _no_mts("from_numpy_to_mts")

    def bound_ts_to_numpy(self, bound_ts):
        """The values of an ``ObservationCollection``: a read-only view for numbers, else an object array."""
        values = bound_ts.values
        if isinstance(values, np.ndarray):
            return values
        out = np.empty(len(values), dtype=object)
        out[:] = values
        return out

    def bound_ts_to_df(self, bound_ts, array_index_to_col=False):
        """A frame of columns "timestamp" (the ticks) and "value" of an ``ObservationCollection``.

        With ``array_index_to_col`` list values are spread over columns
        "value_0", "value_1", ...
        """
        timestamps = np.array(bound_ts.ticks)
        values = bound_ts.values
        if array_index_to_col and len(values) and isinstance(values, list):
            table = pd.DataFrame([list(v) for v in values]).add_prefix("value_")
            table.insert(0, "timestamp", timestamps)
            return table
        return pd.DataFrame({"timestamp": timestamps,
                             "value": np.array(values) if isinstance(values, np.ndarray) else values})

    def bound_mts_to_numpy(self, bound_mts):
        _no_mts("bound_mts_to_numpy")

    def bound_mts_to_df(self, bound_mts, format="observations", array_index_to_col=False, key_col=None):
        _no_mts("bound_mts_to_df")
