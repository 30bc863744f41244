"""Checks shared by the lag-window transformers: the data (dense, 2-D, the
column count seen by ``fit``) and the window settings (integers, one look-back
entry per feature column)."""
import numbers
from collections.abc import Mapping

import numpy as np
import pandas as pd
from scipy import sparse
from sklearn.utils.validation import check_array, check_is_fitted

from tavori_ts_libs.klav.estimators.utils.series_prep import get_max_lookback
from tavori_ts_libs.utils.arguments import is_whole_number
from tavori_ts_libs.utils.messages.messages import Messages

# Window settings count rows: any integer, a bool (True is one row) or a NumPy
# bool included.  The window code takes them through `_rows`.
_INTEGERS = (numbers.Integral, np.bool_)


def _rows(value):
    """A checked integer window setting as a plain ``int`` (NumPy reshapes and
    the C++ window code take no bools)."""
    return int(value)


def _rows_of_entries(lookback_win):
    """A checked per-feature look-back list with every look-back and lag as a plain ``int``."""
    return [[_rows(lag) for lag in entry] if isinstance(entry, list) else _rows(entry)
            for entry in lookback_win]


def _as_dense_array(X, dtype):
    """Validate the data of a lag-window transformer; sparse matrices are refused."""
    if isinstance(X, pd.DataFrame):
        X = X.values
    if sparse.issparse(X):
        raise TypeError(
            "Lag windows need dense data: X is a sparse matrix, and cutting windows "
            "out of it is not supported. Convert it with X.toarray() first."
        )
    if hasattr(X, "shape"):
        _check_dimensions(X.shape)
    if dtype is None:
        return check_array(X, accept_sparse=False, dtype=None, input_name="X")
    return check_array(X, accept_sparse=False, input_name="X")


def _check_lookback_entries(lookback_win, feature_col_index, values=True):
    """Refuse per-feature entries that select no sensible rows of a window.

    `Flatten` takes each feature's own rows out of the window: the last k rows
    for an integer entry k, the row ``lag`` rows before the window position for
    each lag.  Anything but integers is a TypeError (checked for every
    transformer).  With ``values`` (`Flatten`), a lag below 1 names a row
    outside the window (IndexError, as indexing past the window would) and an
    integer entry below 1 would take the whole window or drop its first rows
    (ValueError).  Raised at ``fit`` already, before anything is fitted.
    """
    if not isinstance(lookback_win, list):
        return
    if values and all(isinstance(e, _INTEGERS) for e in lookback_win) and lookback_win \
            and max(lookback_win) <= -1:
        # no lag windows are cut at all, as for an integer look-back of -1 or less,
        # so no feature has rows to take: the index error of taking them
        raise IndexError(
            f"lookback_win entries {lookback_win!r} span {max(lookback_win)} rows: there are "
            "no lag windows to take each feature's rows from"
        )
    for idx, entry in enumerate(lookback_win):
        column = feature_col_index[idx] if idx < len(feature_col_index) else None
        for value in entry if isinstance(entry, list) else [entry]:
            if not isinstance(value, _INTEGERS):
                raise TypeError(
                    f"lookback_win entry {idx} (feature column {column}) is {entry!r}: an entry "
                    "must be an integer look-back or a list of integer lags"
                )
            if values and value < 1:
                error, what = (
                    (IndexError, "a lag") if isinstance(entry, list) else (ValueError, "a look-back")
                )
                raise error(
                    f"lookback_win entry {idx} (feature column {column}) is {entry!r}: "
                    f"{what} must be at least 1"
                )


def _check_integer_settings(transformer, counts=("pred_win", "skip_observation")):
    """Refuse window settings that are not integers before they reach the window
    code: ``lookback_win`` (an integer, or a list of integer look-backs and
    lists of integer lags) and the row counts named in ``counts``.

    Raises
    ------
    TypeError
        Naming the setting, its value and what it may be.
    """
    lookback_win = transformer.lookback_win
    if isinstance(lookback_win, list):
        features = transformer.feature_col_index
        _check_lookback_entries(lookback_win, [] if features is None else features, values=False)
    elif not isinstance(lookback_win, _INTEGERS) and not (
        # -1 or less cuts no windows: the flat form never uses the look-back
        isinstance(lookback_win, numbers.Real) and lookback_win <= -1
    ):
        raise TypeError(
            "lookback_win must be an integer, or a list holding per feature column an integer "
            f"look-back or a list of integer lags; got {lookback_win!r}"
        )
    for name in counts:
        value = getattr(transformer, name, 0)
        if not isinstance(value, _INTEGERS):
            raise TypeError(f"{name} must be an integer, got {value!r}")


def _check_lookback_length(transformer):
    """Refuse a per-feature look-back list without one entry per feature column
    (only the list type counts)."""
    if isinstance(transformer.lookback_win, list) and len(transformer.lookback_win) != len(
        transformer.feature_col_index
    ):
        raise Exception("1 or more feature columns should have mapping lookback window")


class _NoShapeError(TypeError, AttributeError):
    """``X`` has no ``shape``: the attribute error of reading it, and a type
    error naming what ``X`` must be."""


def _data_shape(X):
    """The shape of ``X`` as passed, read before any conversion.

    Raises
    ------
    TypeError, AttributeError
        One error of both kinds when ``X`` has no ``shape`` (None, text, a
        number, a plain list) or a shape without rows.
    """
    shape = getattr(X, "shape", None)
    if shape is None or len(shape) == 0:
        raise _NoShapeError(
            "X must be a 2-D array or data frame (rows are time steps, columns are series), "
            f"got {type(X).__name__}"
        )
    return shape


def _require_lookback(lookback_win):
    """Refuse a missing look-back, which no window size can be derived from."""
    if lookback_win is None:
        raise TypeError(
            "lookback_win must be an integer, or a list holding per feature column an "
            "integer look-back or a list of integer lags; got None"
        )


class _NotColumnList(TypeError, IndexError):
    """A column setting that is no list of column indices: the type error of
    taking its length, and the index error of selecting columns with it."""


def _column_count(columns, name):
    """The number of entries of a column setting: any sequence with a length (a
    list, tuple, range, array or pandas index); texts, mappings and objects
    without a length are refused naming the setting."""
    if (isinstance(columns, (str, bytes, Mapping)) or not hasattr(columns, "__len__")
            or not hasattr(columns, "__getitem__")):
        raise _NotColumnList(f"{name} must be a list of column indices (ints), got {columns!r}")
    return len(columns)


def _check_dimensions(data_shape):
    """Refuse data of more than two dimensions: a series matrix has rows (time
    steps) and columns (series) only."""
    if len(data_shape) > 2:
        raise ValueError(
            f"X must be a 2-D array (rows are time steps, columns are series); got "
            f"{len(data_shape)} dimensions, shape {tuple(data_shape)}"
        )


def _fit_data(transformer, X, dtype, window_params=False, after_conversion=None,
              integers=True):
    """The checks of ``fit`` before anything is learned, and ``X`` as a dense array.

    Checks the column roles and row count of ``X`` (``_check_meta_data``),
    with ``window_params`` the window settings (``_check_window_params``), and
    then converts ``X``, checks that the window settings are integers (unless
    ``integers`` is false: the caller checks them later) and runs
    ``after_conversion`` (a function without arguments); records the column
    count as
    ``n_features_`` and, as scikit-learn names it, ``n_features_in_``.
    """
    data_shape = _data_shape(X)
    try:
        transformer._check_meta_data(data_shape)
        if window_params:
            transformer._check_window_params()
    except TypeError:
        # a setting of the wrong kind broke the arithmetic: name it
        _check_integer_settings(transformer)
        raise
    X = _as_dense_array(X, dtype=dtype)
    if integers:
        _check_integer_settings(transformer)
    if after_conversion is not None:
        after_conversion()
    transformer.n_features_ = transformer.n_features_in_ = X.shape[1]
    return X


def _validated(transformer, X, dtype, positive_lookback=False, before_cutting=None):
    """``X`` as a checked dense array with the column count seen by ``fit``,
    a look-back that cuts windows and the transformer's columns inside it.

    The look-back is refused before the columns are looked at: a look-back of
    0 (with ``positive_lookback``, any look-back not above 0) is the error of
    the window cutting, which comes before any column is selected.
    ``before_cutting``, a function of the checked ``X``, runs the caller's own
    checks after that and before the window settings' integer check; its
    result comes back beside ``X``.
    """
    X = _as_dense_array(X, dtype=dtype)
    check_is_fitted(transformer, "n_features_")
    if X.shape[1] != transformer.n_features_:
        raise ValueError(Messages.get_message(message_id="TAVORITSLIBS0032E"))
    _check_lookback_cuts(transformer, positive_lookback)
    result = before_cutting(X) if before_cutting is not None else None
    _check_integer_settings(transformer)
    _check_columns_inside(transformer, X.shape[1])
    return X if before_cutting is None else (X, result)


def _check_lookback_cuts(transformer, positive):
    """Raise the look-back error (``TAVORITSLIBS0033E``) for a largest
    look-back of 0, or with ``positive`` for a ``lookback_win`` not above 0."""
    lookback_win = transformer.lookback_win
    if positive:
        refused = not lookback_win > 0
    else:
        refused = get_max_lookback(lookback_win) == 0
    if refused:
        raise Exception(
            Messages.get_message(format(lookback_win), message_id="TAVORITSLIBS0033E")
        )


def _check_columns_inside(transformer, n_columns):
    """Refuse column indices outside the data (negative ones count from the end),
    naming the setting that holds them; other entries are left to the window code."""
    for name in ("feature_col_index", "target_col_index", "look_ahead_fcol_index"):
        columns = getattr(transformer, name, None)
        for column in np.ravel(columns) if columns is not None else ():
            if is_whole_number(column) and not -n_columns <= column < n_columns:
                raise IndexError(
                    f"{name} holds column {column}, but X has {n_columns} columns "
                    f"(indices {-n_columns} to {n_columns - 1})"
                )
