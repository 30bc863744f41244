"""Checking and preparing a user's data frame for forecasting or anomaly prediction.

`FrameAssist.process_data` is the entry: it checks the request's settings,
resolves the column roles to positions, holds column and row counts to the
limits of the learning type and size class, converts text columns to numbers,
refuses missing values where they are not allowed, parses and orders the time
column, judges the regularity of its steps, applies the user holdout rules and
returns the prepared frames with the resolved positions.

Rule violations raise `Exception` carrying the catalogue text; warnings are
appended, as catalogue texts, to the caller's list. The caller's frames are
never changed: the entry works on copies.
"""
import datetime  # bound for callers of the module, as before
import math
import numbers
from fractions import Fraction
from typing import Union

import numpy as np
import pandas as pd

from tavori_ts_libs.utils.messages.messages import Messages
from tavori_ts_libs.utils.constants import (
    DataType,
    COLUMN_ROLE_TARGET,
    COLUMN_ROLE_FEATURE,
    COLUMN_ROLE_SUPPORTING_FEATURE,
    COLUMN_ROLE_TIMESTAMP,
    COLUMN_ROLE_ANOMALY_LABEL,
    MIN,
    MAX,
    COLUMN,
    ROW,
    THRESHOLD,
    HOLDOUT_MAX_RATIO,
    HOLDOUT_MIN,
    HOLDOUT_MAX,
    INPUT_DATA_LIMITATION,
    LEARNING_TYPE_TIMESERIES_FORECASTING,
    LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION,
    TSHIRT_SIZE_SMALL,
    TSHIRT_SIZE_MEDIUM,
    TSHIRT_SIZE_LARGE,
    TSHIRT_SIZE_EXTRA_LARGE,
    TIME_GAP_SPREAD_MAX_PERCENT,
)
from tavori_ts_libs.utils._frame_checks import (
    _HoldoutSizeNaNError,
    _MissingInUntestableColumnError,
    _NoRowsError,
    _NotAFrameError,
    _as_column_list,
    _checked_positions,
    _checked_types,
    _error,
    _exact,
    _in_the_data,
    _is_fraction,
    _is_minus_one,
    _nan_testable,
    _require_frame,
    _rows_of,
    _sorted_by_time,
    _text_to_float,
    _time_at,
    _warn,
)
from tavori_ts_libs.utils._frame_times import _parse_time_texts, _time_gaps


# --------------------------------------------------------------------------
# Frames and their columns
# --------------------------------------------------------------------------

class _NotAFrameIndexError(IndexError):
    """An array given for a frame: indexing it by a column name is NumPy's index error; the
    message names the argument."""


def _time_column_lookup(df, key, name):
    """``df[key]`` for the time column ``key`` (a label or a list of one label), the frame's own
    lookup coming first: what is no frame fails as indexing it does, an array with an
    `IndexError` and None with a `TypeError` (both naming ``name``), a frame without the
    column with `MissingColumnError`; anything else that could be indexed is then refused
    as no frame."""
    frame = isinstance(df, pd.DataFrame)
    try:
        found = df[key]
    except KeyError:
        if frame:
            _require_column(df, key[0] if isinstance(key, list) else key, "time_col", name)
        raise
    except (IndexError, TypeError) as err:
        if frame:
            raise
        error = _NotAFrameIndexError if isinstance(err, IndexError) else _NotAFrameError
        raise error(f"{name} must be a pandas DataFrame, not {type(df).__name__}") from err
    _require_frame(df, name, allow_none=False)
    return found


class MissingColumnError(KeyError):
    """A column label that the frame does not have (the frame's own lookup error,
    with a message naming the argument)."""

    def __str__(self):
        return str(self.args[0]) if self.args else ""


def _require_column(df, column, name, frame_name):
    """Refuse a column label that ``df`` does not have, naming the argument."""
    if column not in df.columns:
        raise MissingColumnError(
            f"{name} is {column!r}, which is not a column of {frame_name} "
            f"(columns: {list(df.columns)})")


class FrameAssist:
    """Checks and prepares input frames for forecasting and anomaly prediction.

    `process_data` is the entry; it creates an instance per call and runs the
    other methods on it. None of them keeps state in the instance.
    """

    @staticmethod
    @_checked_types
    def process_data(df: pd.DataFrame, learning_type: str, target_columns: Union[list, int, str],
                     feature_columns: Union[list, int, str], timestamp_column: Union[int, float, str],
                     anomaly_label_column: Union[int, float, str], holdout_size: Union[float, int],
                     user_holdout_df: pd.DataFrame, tshirt_size: str, warn_msg: list):
        """Check and prepare a data frame and an optional user holdout frame.

        Parameters
        ----------
        df : pandas.DataFrame
            The whole input data, or the training data when ``user_holdout_df`` is given.
        learning_type : str
            ``LEARNING_TYPE_TIMESERIES_FORECASTING`` or ``LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION``.
        target_columns, feature_columns : list, int or str
            Column positions or names, or one of them; -1 means none.
        timestamp_column : int, float or str
            Position or name of the time column; None or -1 means none.
        anomaly_label_column : int, float or str
            Position or name of the anomaly label column (anomaly prediction); None means none.
        holdout_size : float or int
            A fraction of the rows (a float below 1) or a row count; ignored when
            ``user_holdout_df`` is given.
        user_holdout_df : pandas.DataFrame or None
            The user's holdout rows, which follow ``df`` in time (forecasting only).
        tshirt_size : str
            The size class: ``TSHIRT_SIZE_SMALL``, ``_MEDIUM``, ``_LARGE`` or ``_EXTRA_LARGE``.
        warn_msg : list or None
            Receives the text of every warning, in order; None serves while no
            warning arises (the first one raises AttributeError).

        Returns
        -------
        tuple
            ``(df, user_holdout_df, holdout_size, target_column_indexs,
            feature_column_indexs, timestamp_column_idx, anomaly_label_column_idx)``:
            the prepared frame (with a user holdout frame: the training rows followed by
            the holdout rows, index 0 to n - 1; otherwise the input's index labels in
            time order), the prepared holdout frame or None, the holdout row count,
            the target and feature positions, the time column position (-1 for none)
            and the anomaly label position (None for none). Text columns of the roles
            come back as float64, a time column as UTC date-times or as it was when numeric.

        Raises
        ------
        Exception
            With the catalogue text, for every rule the data or the settings break.
        TypeError
            For arguments of the wrong type, and for a time column whose label
            is not text.
        ValueError
            For a column argument that is an array or index of several entries
            (neither a list nor one column).
        """
        fa = FrameAssist()
        fa.validate_input_params(learning_type, target_columns, feature_columns, user_holdout_df,
                                 tshirt_size)
        target_columns = _as_column_list(target_columns, "target_columns")
        feature_columns = _as_column_list(feature_columns, "feature_columns")
        holdout_size = fa.validate_input_data(df, learning_type, holdout_size, warn_msg, user_holdout_df)
        # The settings and sizes are checked first; the steps from here on read
        # the frames' columns.  The caller's frames stay as they are: every step
        # works on copies, and the frames returned share no memory with the caller's.
        _require_frame(df, "df", allow_none=False)
        _require_frame(user_holdout_df, "user_holdout_df", allow_none=True)
        df = df.copy()
        if user_holdout_df is not None:
            user_holdout_df = user_holdout_df.copy()

        target_column_indexs = fa.get_cols_idx(df, target_columns, COLUMN_ROLE_TARGET, learning_type)
        feature_column_indexs = fa.get_cols_idx(df, feature_columns, COLUMN_ROLE_FEATURE, learning_type,
                                                warn_msg=warn_msg)
        fa.validate_input_data_col_num(learning_type, tshirt_size, target_column_indexs,
                                       feature_column_indexs)

        timestamp_column_idx = -1
        timestamp_column_name = None
        if timestamp_column is not None and not _is_minus_one(timestamp_column, "timestamp_column"):
            timestamp_column_idx = fa.get_cols_idx(df, [timestamp_column], COLUMN_ROLE_TIMESTAMP,
                                                   learning_type)
        if timestamp_column_idx != -1:
            timestamp_column_name = df.columns[timestamp_column_idx]
            fa.check_time_col_specified_twice(timestamp_column_idx, timestamp_column_name,
                                              target_column_indexs, COLUMN_ROLE_TARGET)
            fa.check_time_col_specified_twice(timestamp_column_idx, timestamp_column_name,
                                              feature_column_indexs, COLUMN_ROLE_FEATURE)

        anomaly_label_column_idx = anomaly_label_column
        if (anomaly_label_column_idx is not None
                and learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION):
            anomaly_label_column_idx = fa.get_cols_idx(df, [anomaly_label_column_idx],
                                                       COLUMN_ROLE_ANOMALY_LABEL, learning_type)

        # Numbers in the role columns; the holdout frame (whose columns match
        # df's) is converted alike, so that the two join into one typed frame.
        feat_column_indexs = [i for i in feature_column_indexs if i not in target_column_indexs]
        for frame in (df, user_holdout_df):
            if frame is None:
                continue
            if learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION:
                fa.str2float(frame, target_column_indexs, COLUMN_ROLE_FEATURE)
                fa.check_missing(frame, target_column_indexs)
            else:
                fa.str2float(frame, target_column_indexs, COLUMN_ROLE_TARGET)
            fa.str2float(frame, feat_column_indexs, COLUMN_ROLE_FEATURE)
            if anomaly_label_column_idx is not None:
                fa.str2float(frame, [anomaly_label_column_idx], COLUMN_ROLE_ANOMALY_LABEL)

        df, user_holdout_df, holdout_size = fa.process_data_by_time_col(
            df, user_holdout_df, timestamp_column_name, learning_type, holdout_size, warn_msg)
        df = fa.validate_data_len(df, learning_type, tshirt_size, warn_msg)
        return (df, user_holdout_df, holdout_size, target_column_indexs, feature_column_indexs,
                timestamp_column_idx, anomaly_label_column_idx)

    @_checked_types
    def validate_input_data_col_num(self, learning_type: str, tshirt_size: str,
                                    target_columns: list = None, feature_columns: list = None):
        """Refuse more role columns than the size class allows (``TAVORITSLIBS0093E``).

        Forecasting counts the targets, or the features when there are more of
        them; anomaly prediction counts the features.
        """
        col_role = []
        col_num = 0
        if learning_type == LEARNING_TYPE_TIMESERIES_FORECASTING and target_columns is not None:
            col_role.append(COLUMN_ROLE_TARGET)
            col_num = len(target_columns)
            if col_num < len(feature_columns or []):
                col_role.append(COLUMN_ROLE_SUPPORTING_FEATURE)
                col_num = len(feature_columns)
        elif learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION and feature_columns is not None:
            col_role.append(COLUMN_ROLE_FEATURE)
            col_num = len(feature_columns)
        if learning_type in INPUT_DATA_LIMITATION and tshirt_size in INPUT_DATA_LIMITATION[learning_type]:
            col_max = INPUT_DATA_LIMITATION[learning_type][tshirt_size][COLUMN][MAX]
            if col_num > col_max:
                raise _error("TAVORITSLIBS0093E", " and ".join(col_role), str(col_max))
        return None

    @_checked_types
    def parse_time_col(self, data_df, time_col: str, data_type: DataType):
        """Bring the time column of ``data_df`` into a form that sorts and differences, in place.

        Rows without a time value are removed (the others keep their index
        labels); text is parsed to date-times by dateutil's parsers (the
        fields a text leaves out below its year are those of the start of
        the period it names: "2021" is 2021-01-01) and date-times are
        expressed in UTC (naive ones are read as UTC); numbers stay as they are. The rows
        without a time value are removed first, also when the parsing then
        fails; the column is replaced only when all of it parses.

        Raises
        ------
        Exception
            ``TAVORITSLIBS0076E`` for a text that is no date or time, or
            that names no year (or a lone two-digit one), or that the parsers would
            read as another time than it says (a control character, a
            leading minus, an unknown zone name, an impossible offset),
            ``TAVORITSLIBS0077E`` for a column that holds neither numbers, text nor date-times.
        """
        missing = _time_column_lookup(data_df, [time_col], "data_df").isna().to_numpy().any(axis=1)
        if missing.any():
            # Remove by position, so repeated index labels stay safe.
            index = data_df.index
            data_df.index = pd.RangeIndex(len(index))
            data_df.drop(index=np.flatnonzero(missing), inplace=True)
            data_df.index = index[~missing]
        column = data_df[time_col]
        dtype = column.dtype
        if pd.api.types.is_numeric_dtype(dtype):
            values = None
        elif pd.api.types.is_string_dtype(dtype):
            values = _parse_time_texts(column, time_col)
        elif pd.api.types.is_datetime64_any_dtype(dtype):
            values = (column.dt.tz_localize("UTC") if column.dt.tz is None
                      else column.dt.tz_convert("UTC")).array
        else:
            raise _error("TAVORITSLIBS0077E", _in_the_data(data_type))
        if values is not None:
            data_df[time_col] = values
        return None

    @_checked_types
    def validate_time_interval(self, df, time_col: str, warn_msg: list, data_type: DataType):
        """Judge the spacing of a time-ordered frame's time values.

        Raises ``TAVORITSLIBS0071E`` when the mean gap is 0 and appends
        ``TAVORITSLIBS0004W`` when the gaps' sample standard deviation exceeds
        20 % of their mean. Frames of one or two rows are too short to judge; a
        frame without rows raises ``statistics.StatisticsError`` (no gaps to judge).
        """
        import statistics

        times = _time_column_lookup(df, time_col, "df")
        if len(times) == 0:
            raise statistics.StatisticsError(f"df has no rows: no time gaps to judge{_in_the_data(data_type)}")
        gaps = _time_gaps(times)
        if len(gaps) == 0:
            return None
        mean = gaps.mean()
        if mean == 0:
            raise _error("TAVORITSLIBS0071E", time_col, _in_the_data(data_type))
        if len(gaps) < 2:
            return None
        spread = 100.0 * gaps.std(ddof=1) / mean
        if spread > TIME_GAP_SPREAD_MAX_PERCENT:
            _warn(warn_msg, "TAVORITSLIBS0004W", _in_the_data(data_type))
        return None

    @_checked_types
    def check_user_holdout_newer(self, train_df, holdout_df, time_col: str):
        """Refuse a holdout frame that starts before the training frame's last time value (``TAVORITSLIBS0087E``).

        Raises IndexError when either frame has no rows: there is no time value to compare.
        """
        if _time_at(train_df, time_col, -1, "train_df") > _time_at(holdout_df, time_col, 0, "holdout_df"):
            raise _error("TAVORITSLIBS0087E")
        return None

    @_checked_types
    def validate_data_len(self, df, learning_type: str, tshirt_size: str, warn_msg: list):
        """Hold the training frame's row count to the limits of the learning type and size class.

        Raises ``TAVORITSLIBS0084E`` (forecasting) or ``TAVORITSLIBS0096E``
        (anomaly prediction) for too few rows; appends ``TAVORITSLIBS0007W`` for
        short forecasting data; keeps only the last rows (``TAVORITSLIBS0005W``)
        of a frame longer than the size class allows.

        Returns
        -------
        pandas.DataFrame
            ``df`` itself, or a new frame of its last rows.
        """
        if not hasattr(df, "__len__"):
            _require_frame(df, "df", allow_none=False)
        df_len = len(df)
        if learning_type not in INPUT_DATA_LIMITATION:
            return df
        limits = INPUT_DATA_LIMITATION[learning_type]
        row_min = limits[ROW][MIN]
        if learning_type == LEARNING_TYPE_TIMESERIES_FORECASTING and df_len < row_min:
            raise _error("TAVORITSLIBS0084E", str(row_min))
        if learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION and df_len < row_min:
            raise _error("TAVORITSLIBS0096E", str(row_min))
        if learning_type == LEARNING_TYPE_TIMESERIES_FORECASTING and df_len <= limits[ROW][THRESHOLD]:
            _warn(warn_msg, "TAVORITSLIBS0007W")
        if tshirt_size in limits:
            row_max = limits[tshirt_size][ROW][MAX]
            if df_len > row_max:
                _require_frame(df, "df", allow_none=False)
                df = df.tail(row_max)
                _warn(warn_msg, "TAVORITSLIBS0005W", str(row_max))
        return df

    @_checked_types
    def validate_user_holdout_len(self, train_df, holdout_df, learning_type: str, holdout_size,
                                  warn_msg: list):
        """Cut a user holdout frame that is larger than the holdout share allows.

        The share limit of the learning type applies to all rows (training plus
        holdout). A fraction is compared with the limit, a row count with the
        rows the limit allows. A frame too large keeps its first rows and
        ``TAVORITSLIBS0006W`` is appended.

        Returns
        -------
        tuple
            ``(holdout_df, holdout_size)``; after a cut, the size is the row count kept.
        """
        if learning_type not in INPUT_DATA_LIMITATION:
            return holdout_df, holdout_size
        ratio_threshold = INPUT_DATA_LIMITATION[learning_type][ROW][HOLDOUT_MAX_RATIO]
        # the limit stays exact: a count is compared with it, the cut keeps its whole rows
        limit = _exact(ratio_threshold) * (len(train_df) + len(holdout_df))
        rows_max = math.floor(limit)
        too_large = (holdout_size < 1 and holdout_size > ratio_threshold) or holdout_size > limit
        if not too_large:
            return holdout_df, holdout_size
        holdout_df = holdout_df.head(rows_max)
        _warn(warn_msg, "TAVORITSLIBS0006W", self._frac2words(ratio_threshold))
        return holdout_df, len(holdout_df)

    def _frac2words(self, ratio):
        """The share limit in words: "one third" for exactly a third, None for any other value."""
        if ratio == Fraction(1, 3):
            return "one third"
        return None

    def check_user_holdout_metadata(self, train_df, holdout_df):
        """Refuse a holdout frame whose columns differ in number (``TAVORITSLIBS0081E``)
        or in labels and their order (``TAVORITSLIBS0082E``) from the training frame's."""
        if len(train_df.columns) != len(holdout_df.columns):
            raise _error("TAVORITSLIBS0081E", len(holdout_df.columns), len(train_df.columns))
        if list(train_df.columns) != list(holdout_df.columns):
            raise _error("TAVORITSLIBS0082E", list(holdout_df.columns), list(train_df.columns))
        return None

    @_checked_types
    def check_missing(self, df, col_idx: list, missing_value=np.nan):
        """Refuse the first column of ``col_idx`` that holds a missing value (``TAVORITSLIBS0091E``).

        With the default marker, missing means NaN (or None, NaT), and a column
        that holds no numbers or times raises TypeError (with the ``TAVORITSLIBS0091E``
        text when it holds a missing value); any other marker counts the values equal to it.
        """
        for i in _checked_positions(df, col_idx):
            col_val = df.iloc[:, i]
            if missing_value is np.nan:
                missing_num = int(col_val.isna().sum())
                if missing_num == 0 and not _nan_testable(col_val.dtype):
                    raise TypeError(f"check_missing looks for NaN among numbers or times; column "
                                    f"{df.columns[i]!r} holds {col_val.dtype} values")
            else:
                missing_num = int((col_val == missing_value).sum())
            if missing_num > 0:
                if missing_value is np.nan and not _nan_testable(col_val.dtype):
                    raise _MissingInUntestableColumnError(
                        Messages.get_message(df.columns[i], message_id="TAVORITSLIBS0091E"))
                raise _error("TAVORITSLIBS0091E", df.columns[i])
        return None

    @_checked_types
    def validate_input_params(self, learning_type: str, target_columns, feature_columns,
                              user_holdout_df, tshirt_size: str):
        """Check the request's settings: learning type, required column role,
        holdout frame and size class (``TAVORITSLIBS0068E``, ``0092E``, ``0094E``, ``0103E``)."""
        if learning_type not in (LEARNING_TYPE_TIMESERIES_FORECASTING,
                                 LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION):
            raise _error("TAVORITSLIBS0068E", LEARNING_TYPE_TIMESERIES_FORECASTING + " or "
                         + LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION, learning_type)
        if learning_type == LEARNING_TYPE_TIMESERIES_FORECASTING and target_columns is None:
            raise _error("TAVORITSLIBS0092E", COLUMN_ROLE_TARGET, COLUMN_ROLE_TARGET)
        if learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION:
            if feature_columns is None:
                raise _error("TAVORITSLIBS0092E", COLUMN_ROLE_FEATURE, COLUMN_ROLE_FEATURE)
            if user_holdout_df is not None:
                raise _error("TAVORITSLIBS0094E")
        if tshirt_size not in (TSHIRT_SIZE_SMALL, TSHIRT_SIZE_MEDIUM, TSHIRT_SIZE_LARGE,
                               TSHIRT_SIZE_EXTRA_LARGE):
            tshirt_size_str = ("[" + TSHIRT_SIZE_SMALL + ", " + TSHIRT_SIZE_MEDIUM + ", "
                               + TSHIRT_SIZE_LARGE + ", " + TSHIRT_SIZE_EXTRA_LARGE + "]")
            raise _error("TAVORITSLIBS0103E", tshirt_size, tshirt_size_str)
        return None

    @_checked_types
    def validate_input_data(self, df, learning_type: str, holdout_size, warn_msg: list,
                            holdout_df=None):
        """Settle the number of holdout rows.

        Without a holdout frame, ``holdout_size`` (a fraction below 1 or a row
        count) is held to the holdout limits of the learning type: fractions
        against the share limit, counts (and in forecasting fractions too)
        against row limits. Forecasting refuses
        a size above a limit; anomaly prediction lowers it with a warning. With
        a holdout frame, its columns must match ``df``'s and its row count is the size.

        Returns
        -------
        int
            The number of holdout rows.

        Raises
        ------
        Exception
            ``TAVORITSLIBS0069E`` for no data (or, in anomaly prediction, data
            without rows); ``0095E``,
            ``0097E``, ``0098E``, ``0101E``, ``0102E`` for a size breaking a limit
            (``0097E`` in forecasting too, for a count below one row);
            ``0081E``, ``0082E``, ``0070E`` for an unfit holdout frame.
        ValueError
            A float size of NaN, which gives no row count (with the ``0095E`` text).
        """
        if df is None:
            raise _error("TAVORITSLIBS0069E")
        n_samples = len(df)
        if holdout_df is not None:
            self.check_user_holdout_metadata(df, holdout_df)
            holdout_size = len(holdout_df)
            if holdout_size == 0:
                raise _error("TAVORITSLIBS0070E", holdout_size, n_samples)
        elif learning_type in INPUT_DATA_LIMITATION:
            if not (isinstance(holdout_size, (numbers.Number, np.bool_))
                    or (isinstance(holdout_size, np.ndarray) and holdout_size.ndim == 0)):
                raise TypeError(f"holdout_size must be a number, not {type(holdout_size).__name__}")
            if np.asarray(holdout_size).dtype.kind == "f" and np.isnan(holdout_size):
                raise _HoldoutSizeNaNError(Messages.get_message(holdout_size, message_id="TAVORITSLIBS0095E"))
            if not holdout_size > 0:
                raise _error("TAVORITSLIBS0095E", holdout_size)
            limits = INPUT_DATA_LIMITATION[learning_type][ROW]
            ratio_threshold = limits[HOLDOUT_MAX_RATIO]
            len_threshold = _rows_of(ratio_threshold, n_samples)
            fraction = _is_fraction(holdout_size)
            if learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION:
                holdout_min_num = INPUT_DATA_LIMITATION[
                    LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION][ROW][HOLDOUT_MIN]
                threshold = min(limits[HOLDOUT_MAX], len_threshold)
                if holdout_size < 1:
                    if n_samples == 0:
                        # the share limits below divide by the row count
                        raise _error("TAVORITSLIBS0069E")
                    # a share of the rows; one that is no float (Decimal, Fraction) becomes a
                    # row count only when it is lowered to the largest count
                    if _rows_of(holdout_size, n_samples) < holdout_min_num:
                        raise _error("TAVORITSLIBS0098E", holdout_size,
                                     round(holdout_min_num / n_samples, 3))
                    if holdout_size > Fraction(threshold, n_samples):
                        actual_ratio = round(threshold / n_samples, 3)
                        _warn(warn_msg, "TAVORITSLIBS0013W", holdout_size, actual_ratio, actual_ratio)
                        holdout_size = threshold
                    elif not fraction:
                        # as a count it is below one row, under the minimum
                        raise _error("TAVORITSLIBS0097E", holdout_size, holdout_min_num)
                else:
                    if holdout_size < holdout_min_num:
                        raise _error("TAVORITSLIBS0097E", holdout_size, holdout_min_num)
                    if holdout_size > threshold:
                        _warn(warn_msg, "TAVORITSLIBS0012W", holdout_size, threshold, threshold)
                        holdout_size = threshold
            elif learning_type == LEARNING_TYPE_TIMESERIES_FORECASTING:
                # A fraction is held to the row limit too: with too few rows
                # for one holdout row, every fraction is refused.
                if holdout_size > len_threshold:
                    raise _error("TAVORITSLIBS0101E", holdout_size, len_threshold, ratio_threshold)
                if holdout_size < 1 and holdout_size > ratio_threshold:
                    raise _error("TAVORITSLIBS0102E", holdout_size, ratio_threshold)
                if not fraction and holdout_size < 1:
                    # a count below one row (Decimal 0.2 is no float fraction) leaves no holdout row
                    raise _error("TAVORITSLIBS0097E", holdout_size, 1)
        if _is_fraction(holdout_size):
            return _rows_of(holdout_size, n_samples)
        return int(holdout_size)

    @_checked_types
    def get_cols_idx(self, df, cols: list, col_role: str, learning_type: str, warn_msg: list = None):
        """Resolve the column selections of one role to positions.

        An int (numpy integers included) is a position, a str a column label, a
        float a position by its integer part; other types are skipped. Each int,
        str or float that names no column appends ``TAVORITSLIBS0016W`` when
        ``warn_msg`` is a list. ``df`` needs only a ``columns`` attribute.

        Returns
        -------
        list of int or int
            The positions in the order given (sorted in anomaly prediction for
            the target and feature roles); for the time-stamp and anomaly-label
            roles the first position alone.

        Raises
        ------
        Exception
            ``TAVORITSLIBS0072E`` without a usable target (forecasting) or feature
            (anomaly prediction); ``TAVORITSLIBS00104E`` without a usable time-stamp
            or anomaly-label column.
        ValueError, OverflowError
            A NaN or infinite float selection has no integer part.
        """
        df_columns = list(df.columns)
        if cols is None:
            raise TypeError("cols must be a list of column positions or names, not None")
        n_cols = len(df_columns)
        col_idx = []
        for col in cols:
            if isinstance(col, (int, np.integer)):
                pos = int(col)
            elif isinstance(col, str):
                pos = df_columns.index(col) if col in df_columns else None
            elif isinstance(col, (float, np.floating)):
                pos = int(col)
            else:
                continue
            if pos is not None and 0 <= pos < n_cols:
                col_idx.append(pos)
            elif warn_msg is not None:
                _warn(warn_msg, "TAVORITSLIBS0016W", str(col))

        if col_role == COLUMN_ROLE_TARGET:
            if learning_type == LEARNING_TYPE_TIMESERIES_FORECASTING and not col_idx:
                raise _error("TAVORITSLIBS0072E", col_role, [str(c) for c in cols])
            if learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION:
                col_idx.sort()
        elif col_role == COLUMN_ROLE_FEATURE:
            if learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION:
                if not col_idx:
                    raise _error("TAVORITSLIBS0072E", col_role, [str(c) for c in cols])
                col_idx.sort()
        elif col_role in (COLUMN_ROLE_TIMESTAMP, COLUMN_ROLE_ANOMALY_LABEL):
            if not col_idx:
                raise _error("TAVORITSLIBS00104E", col_role, [str(c) for c in cols])
            return col_idx[0]
        return col_idx

    @_checked_types
    def check_time_col_specified_twice(self, time_col_idx, time_col_name: str, other_col_idx: list,
                                       col_role: str):
        """Refuse a time column that is also among another role's positions (``TAVORITSLIBS0074E``)."""
        if time_col_idx in other_col_idx:
            raise _error("TAVORITSLIBS0074E", str(time_col_name), col_role)
        return None

    @_checked_types
    def str2float(self, df, col_idx: list, col_role: str):
        """Convert the text columns among the positions ``col_idx`` of ``df`` to float64.

        Double quotes at both ends of a text are stripped, an empty text becomes
        NaN and every other text is read as Python's ``float`` reads it. The
        columns are replaced only when all of them convert; numeric columns stay.

        Returns
        -------
        pandas.DataFrame
            ``df`` itself.

        Raises
        ------
        Exception
            ``TAVORITSLIBS0073E`` naming the role, the column and the failure.
        """
        positions, converted = [], []
        for i in _checked_positions(df, col_idx):
            if i in positions or not pd.api.types.is_string_dtype(df.dtypes.iloc[i]):
                continue
            try:
                converted.append(_text_to_float(df.iloc[:, i]))
            except Exception as exc:
                raise _error("TAVORITSLIBS0073E", col_role, df.columns[i], str(exc))
            positions.append(i)
        if not positions:
            return df
        converted = np.array(converted, dtype=np.float64).reshape(len(positions), len(df))
        # One replacement of all the columns: the frame changes only when every
        # column converted, and its text block is split once, not per column.
        df.isetitem(positions, converted.T)
        return df

    @_checked_types
    def process_data_by_time_col(self, df, holdout_df, time_col: str, learning_type: str,
                                 holdout_size, warn_msg: list):
        """Parse, check and order the time column and apply the user holdout rules.

        With a time column: a time value repeated in ``df`` (compared as given,
        before parsing; missing values count as equal) refuses the data
        (``TAVORITSLIBS0075E``); both frames are parsed, ordered by time and
        judged for regularity, and the holdout frame must start at or after
        the training frame's end. A holdout frame is then cut to the holdout
        share and appended to the training rows.

        Returns
        -------
        tuple
            ``(df, holdout_df, holdout_size)``: the prepared frame (training rows
            then holdout rows, index 0 to n - 1, when a holdout frame is given),
            the holdout frame or None, and the holdout size.
        """
        if time_col is not None:
            _require_column(df, time_col, "time_col", "df")
            if df.duplicated(subset=[time_col]).any():
                raise _error("TAVORITSLIBS0075E")
            if holdout_df is None:
                self.parse_time_col(df, time_col, DataType.INPUT)
            else:
                self.parse_time_col(df, time_col, DataType.TRAINING)
                rows_given = len(holdout_df)
                self.parse_time_col(holdout_df, time_col, DataType.HOLDOUT)
                if not _is_fraction(holdout_size) and holdout_size == rows_given:
                    # a size that counted the holdout rows counts those left after
                    # the rows without a time value were dropped
                    holdout_size = len(holdout_df)
            df = _sorted_by_time(df, time_col)
            self.validate_time_interval(df, time_col, warn_msg, DataType.INPUT)
            if holdout_df is None:
                return df, None, holdout_size
            if len(holdout_df) == 0:
                # every holdout time value was missing: no first holdout row to compare
                raise _NoRowsError(Messages.get_message(0, len(df), message_id="TAVORITSLIBS0070E"))
            holdout_df = _sorted_by_time(holdout_df, time_col)
            self.check_user_holdout_newer(df, holdout_df, time_col)
            self.validate_time_interval(holdout_df, time_col, warn_msg, DataType.HOLDOUT)
        elif holdout_df is None:
            return df, None, holdout_size
        holdout_df, holdout_size = self.validate_user_holdout_len(
            df, holdout_df, learning_type, holdout_size, warn_msg)
        df = pd.concat([df, holdout_df], ignore_index=True, sort=False)
        return df, holdout_df, holdout_size
