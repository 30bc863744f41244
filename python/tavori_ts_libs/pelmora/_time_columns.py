"""Time-column settings and positions of the engine forecaster, checked, and the time stamps they name."""
import numbers

import numpy as np
import pandas as pd

from tavori_ts_libs.utils.arguments import is_whole_number
from tavori_ts_libs.utils.messages.messages import Messages

__all__ = ["history_time_column"]


# What a time-column setting or argument may be as a list of columns.
_COLUMN_LISTS = (list, tuple, range, np.ndarray, pd.Index)


def _time_position(ts):
    """Time-column position an argument gives: an empty list gives -1 (none), another list its
    first entry, anything else itself, as it is (checked where it indexes a column)."""
    if isinstance(ts, _COLUMN_LISTS):
        return ts[0] if len(ts) > 0 else -1
    return ts


def _is_default_column(ts_col_loc):
    """Whether a caller's ``ts_col_loc`` is the number -1 (the forecaster's own time column)."""
    return isinstance(ts_col_loc, numbers.Number) and ts_col_loc == -1


class _TimeColumnSettingError(TypeError, ValueError):
    """A time-column setting or position of the wrong kind: a ``ts_icol_loc`` that is neither
    -1 nor a list, or a position that is no number (None, a text) or a bool."""


class _TimeColumnPositionError(IndexError, ValueError):
    """A time-column position that is a number but no integer (1.0 and 1.5 alike): columns are
    indexed by integers only."""


def _setting_time_position(ts):
    """Column position the ``ts_icol_loc`` setting names: -1 for -1 or an empty list, else the
    first entry of the list as it is. Anything else, a bare position too, raises
    `_TimeColumnSettingError`."""
    if isinstance(ts, _COLUMN_LISTS):
        return _time_position(ts)
    if np.isscalar(ts) and ts == -1:
        return -1
    raise _TimeColumnSettingError(
        "ts_icol_loc must be -1, an empty list, or a list whose first entry is the integer position "
        f"of the time column (for example [0]); got {ts!r}")


def _checked_time_column(position, n_columns, what):
    """The time column ``position`` names in a matrix of ``n_columns`` columns, as an int.

    ``what`` names the setting or argument that gave it, for the messages.

    Raises
    ------
    RuntimeError
        "TAVORITSLIBS0005E" for a position below 0 or not below ``n_columns``.
    TypeError
        (`_TimeColumnSettingError`, also a ValueError) for a position that is no number
        (None, a text) or a bool.
    IndexError
        (`_TimeColumnPositionError`, also a ValueError) for a number that is no integer,
        whole floats such as 1.0 included.
    """
    expected = f"{what} must be the integer position of the time column"
    try:
        outside = bool(position < 0 or position >= n_columns)
    except (TypeError, ValueError):
        raise _TimeColumnSettingError(f"{expected}; got {position!r}") from None
    if outside:
        raise RuntimeError(Messages.get_message(str(position), message_id="TAVORITSLIBS0005E"))
    if isinstance(position, (bool, np.bool_)) or not np.isscalar(position):
        raise _TimeColumnSettingError(f"{expected}; got {position!r}")
    if not is_whole_number(position):
        raise _TimeColumnPositionError(f"{expected} (an integer: a float, even 1.0, names no column); got {position!r}")
    return int(position)


def _names_time_column(ts):
    """Whether a ``ts_icol_loc`` setting names a column: a list that is not empty
    (a list whose first entry is -1 names a column, and an impossible one)."""
    _setting_time_position(ts)
    return isinstance(ts, _COLUMN_LISTS) and len(ts) > 0


def _integer_times(column):
    """Time stamps of a time column, each value cut to an integer toward zero.

    Raises
    ------
    ValueError
        For a missing value, as ``int`` does.
    OverflowError
        For an infinite value or one outside the 64-bit range.
    """
    column = np.asarray(column, dtype=float)
    if np.isnan(column).any():
        raise ValueError("cannot convert float NaN to integer: the time column holds a missing value")
    cut = np.trunc(column)
    if not np.all(np.abs(cut) < 2.0 ** 63):
        raise OverflowError("the time column holds a value that is infinite or outside the 64-bit range")
    return cut.astype(np.int64)


def _is_unset(value):
    """Whether a column setting is the marker -1 (an int) rather than a list."""
    return isinstance(value, (int, np.integer)) and value == -1


def history_time_column(self, ts_col_loc):
    """The work of `PelMoraForecaster._history_time_column`."""
    ts = self.ts_icol_loc
    position = _setting_time_position(ts)
    if isinstance(ts, _COLUMN_LISTS) and len(ts) == 0:
        return -1, None
    if not _is_default_column(ts_col_loc):
        return _time_position(ts_col_loc), "ts_col_loc"
    if not isinstance(ts, _COLUMN_LISTS):
        return -1, None
    return position, "the first entry of ts_icol_loc"
