"""Argument checks, catalogue errors, row counts and column conversions of `FrameAssist`."""
import functools
import inspect
import math
from fractions import Fraction

import numpy as np
import pandas as pd

from tavori_ts_libs.utils.arguments import is_whole_number
from tavori_ts_libs.utils.messages.messages import Messages


# --------------------------------------------------------------------------
# Argument checks and messages
# --------------------------------------------------------------------------

def _checked_types(method):
    """Refuse arguments annotated ``str`` or ``list`` that are neither exactly
    that type nor None, with a `TypeError` naming the argument, before the
    method runs."""
    signature = inspect.signature(method)
    checked = [(name, p.annotation) for name, p in signature.parameters.items()
               if p.annotation is str or p.annotation is list]

    @functools.wraps(method)
    def wrapper(*args, **kwargs):
        arguments = signature.bind(*args, **kwargs).arguments
        for name, expected in checked:
            value = arguments.get(name)
            if value is not None and type(value) is not expected:
                raise TypeError(
                    f"{name} must be a {expected.__name__} or None, not {type(value).__name__}")
        return method(*args, **kwargs)

    return wrapper


class _NotAFrameError(TypeError, AttributeError):
    """A frame argument that is no data frame: the methods read its columns, which such a
    value lacks (the attribute error), and the message names the argument."""


def _require_frame(value, name, allow_none):
    if value is None and allow_none:
        return
    if not isinstance(value, pd.DataFrame):
        allowed = "a pandas DataFrame or None" if allow_none else "a pandas DataFrame"
        raise _NotAFrameError(f"{name} must be {allowed}, not {type(value).__name__}")


def _error(message_id, *args):
    """Exception carrying the catalogue text of ``message_id``."""
    return Exception(Messages.get_message(*args, message_id=message_id))


def _warn(warn_msg, message_id, *args):
    warn_msg.append(Messages.get_message(*args, message_id=message_id))


def _in_the_data(data_type):
    return " in the " + data_type.value + " data"


class _PositionError(IndexError, TypeError):
    """A column position that is no integer: positions index the columns, which take integers
    only (the type error of the positional lookup)."""


def _checked_positions(df, col_idx):
    """The entries of ``col_idx`` as column positions of ``df`` from 0 on, each checked as it
    is reached (so the work on earlier positions comes first); a negative position counts from
    the last column.  No positions need no frame.

    Raises
    ------
    IndexError
        For a position outside the columns; for one that is no integer (a float, a bool, a
        text) an error that is also a TypeError.
    """
    if col_idx is not None and len(col_idx) == 0:
        return
    _require_frame(df, "df", allow_none=False)
    n_cols = len(df.columns)
    for i in col_idx:
        if not is_whole_number(i):
            raise _PositionError(f"col_idx holds {i!r}, which is no column position of df (an int)")
        if not -n_cols <= i < n_cols:
            raise IndexError(
                f"col_idx holds {i!r}, which is not a column position of df "
                f"(an int from {-n_cols} to {n_cols - 1})")
        yield int(i) % n_cols


def _nan_testable(dtype):
    """Whether NaN can be looked for among values of ``dtype``: numbers (bools included) and times."""
    return (pd.api.types.is_numeric_dtype(dtype) or pd.api.types.is_datetime64_any_dtype(dtype)
            or pd.api.types.is_timedelta64_dtype(dtype))


class _MissingInUntestableColumnError(TypeError):
    """A missing value in a column that holds no numbers or times: NaN cannot be looked for
    among its values (the type error of that test), with the catalogue text of a missing value."""


class _NoRowsError(IndexError):
    """A frame without rows where a row is read by position (the index error of that read)."""


# --------------------------------------------------------------------------
# Sizes: fractions of the rows and row counts
# --------------------------------------------------------------------------

class _HoldoutSizeNaNError(ValueError):
    """A holdout size of NaN: no row count (the value error of its integer conversion),
    with the catalogue text of a size that is not above 0."""


def _is_fraction(holdout_size):
    """A floating-point holdout size below 1 is a fraction of the rows; anything else a count."""
    return np.asarray(holdout_size).dtype.kind == "f" and holdout_size < 1


def _exact(number):
    """``number`` as an exact fraction; a float is read as the decimal it prints as (0.3 is 3/10)."""
    if isinstance(number, Fraction):
        return number
    if isinstance(number, (int, np.integer)):
        return Fraction(int(number))
    return Fraction(repr(float(number)))


def _rows_of(ratio, n_rows):
    """Whole rows in the share ``ratio`` of ``n_rows`` rows, rounded down."""
    return math.floor(_exact(ratio) * n_rows)


# --------------------------------------------------------------------------
# Column conversions
# --------------------------------------------------------------------------

def _texts(column):
    """The column's values as an object array of their text forms."""
    values = column.to_numpy(dtype=object)
    if pd.api.types.infer_dtype(values, skipna=False) == "string":
        return values
    return np.array([str(v) for v in values], dtype=object)


def _text_to_float(column):
    """Float64 values of a text column: quotes at both ends stripped, an empty
    text missing, every other text read as Python's ``float`` reads it.

    Raises the ``ValueError`` of ``float`` for the first text that is no number.
    """
    values = column.to_numpy(dtype=object)
    # Texts and float NaN read directly as float() reads them; any other
    # object (None included) goes through its text form.
    if pd.api.types.infer_dtype(values, skipna=False) != "string":
        if (pd.api.types.infer_dtype(values, skipna=True) != "string"
                or any(not isinstance(v, float) for v in values[pd.isna(values)])):
            values = _texts(column)
    try:
        return values.astype(np.float64)  # float() of each object, in C
    except (ValueError, TypeError):
        pass
    texts = pd.Series(values, dtype=object).str.strip('"').to_numpy(dtype=object)
    texts[texts == ""] = "nan"
    return texts.astype(np.float64)


def _time_at(df, time_col, position, name):
    """The value of ``time_col`` in the row at ``position`` of ``df``."""
    times = df[time_col]
    if len(times) == 0:
        raise _NoRowsError(f"{name} has no rows: it has no time value to compare")
    return times.iat[position]


def _sorted_by_time(df, time_col):
    """``df`` ordered by its time column; an ordered frame comes back as it is."""
    if df[time_col].is_monotonic_increasing:
        return df
    return df.sort_values(by=time_col)


class _AmbiguousColumnArgumentError(ValueError):
    """A column argument whose comparison with -1 has no single truth value (an array
    or index of several entries): NumPy's value error, naming the argument."""


def _is_minus_one(value, name):
    """True for a value equal to -1, the marker of "no column"."""
    try:
        return bool(value == -1)
    except ValueError as err:  # arrays of several entries have no one truth value
        raise _AmbiguousColumnArgumentError(
            f"{name} must be a list, one column position or name, or -1; got "
            f"{type(value).__name__} {value!r}, which is neither a list nor one value") from err


def _as_column_list(columns, name):
    """A column argument as a list: a list as it is, -1 as no column, anything else as one column."""
    if isinstance(columns, list):
        return columns
    return [] if _is_minus_one(columns, name) else [columns]
