"""Checks of the windowed estimators' input and settings, and their catalogue errors.

Series input becomes a 2-D float array or is refused naming ``X``; window
settings are refused naming the setting; predictions before a fit raise
scikit-learn's ``NotFittedError`` (also a ``TypeError``).
"""

import numpy as np
import pandas as pd
from sklearn.exceptions import NotFittedError
from sklearn.utils.validation import check_array

from tavori_ts_libs.utils.arguments import is_whole_count, is_whole_number
from tavori_ts_libs.utils.messages.messages import Messages


class InputCheckError(AssertionError, ValueError):
    """A column list or an array of the wrong shape for the estimator.

    An ``AssertionError``, raised explicitly so that the check also holds when
    assertions are disabled; also a ``ValueError`` for callers that catch bad
    input as such.
    """


class EstimatorNotFittedError(NotFittedError, TypeError):
    """A prediction asked of an estimator whose steps no fit has bound.

    scikit-learn's ``NotFittedError``; also the ``TypeError`` that reading the
    unbound steps would raise.
    """


def _error(message_id, *args):
    """The catalogue text of ``message_id`` with its arguments."""
    return Messages.get_message(*args, message_id=message_id)


def _check_series(X, nan_columns=None, *, one_column=True):
    """``X`` as a 2-D array of 64-bit floats, refusing missing values.

    A 1-D input is one series (a single column); with ``one_column`` false it
    stays 1-D, for the steps to take or refuse as they do, and all its values
    are refused for missing values.  With ``nan_columns`` (column positions)
    only those columns of a 2-D input are refused for missing values; the
    other columns are read by nobody.

    Raises
    ------
    ValueError
        When ``X`` is None, not numeric, or has more than two dimensions.
    TypeError
        When ``X`` cannot be read as numbers at all (a date column, a sparse
        matrix); the message names the frame's columns that are not numeric.
    Exception
        TAVORITSLIBS0067E when ``X`` holds NaN.
    """
    if X is None:
        raise ValueError("X must be a series matrix (array-like of numbers, rows are time "
                         "steps, columns are series); got None")
    try:
        X = check_array(X, dtype=np.float64, force_all_finite=False, ensure_2d=False,
                        ensure_min_samples=0, allow_nd=True)
    except (TypeError, ValueError) as err:
        kind = TypeError if isinstance(err, TypeError) else ValueError
        raise kind(f"X must be a series matrix of numbers{_non_numeric_columns(X)}: "
                   f"{err}") from err
    if X.ndim > 2:
        raise ValueError("X must be a series matrix of 2 dimensions (rows are time steps, "
                         f"columns are series) or a single series; got {X.ndim} dimensions "
                         f"of shape {X.shape}")
    if X.ndim == 1:
        if not one_column:
            _check_missing(X)
            return X
        X = X.reshape(-1, 1)
    _check_missing(X, nan_columns)
    return X


def _check_missing(X, columns=None):
    """Refuse missing values in the columns ``columns`` of the 2-D float array
    ``X`` (all columns when None) with TAVORITSLIBS0067E."""
    read = X if columns is None else X[:, _positions_in(columns, X.shape[1])]
    if np.isnan(read).any():
        raise Exception(_error("TAVORITSLIBS0067E"))


def _positions_in(columns, n_columns):
    """The entries of ``columns`` that are column positions of an array of
    ``n_columns`` columns (a negative one counts from the end); the steps refuse
    the others themselves."""
    return [c for c in columns if is_whole_number(c) and -n_columns <= c < n_columns]


def _role_columns(estimator, steps=None):
    """The columns that the estimator's roles and its transformer steps read, or
    None when a step may read any column.

    These are the feature, target and look-ahead columns of the estimator and
    the same lists of each transformer step (lag-window steps name theirs); a
    step that names no columns may read them all.  ``steps`` are the
    transformer step objects, by default the fitted ones.
    """
    if steps is None:
        steps = estimator.transformer_steps
    owners = [(estimator, ("feature_columns", "target_columns", "look_ahead_fcolumns"))]
    owners += [(step, ("feature_col_index", "target_col_index", "look_ahead_fcol_index"))
               for step in steps]
    columns = []
    for owner, names in owners:
        lists = [getattr(owner, name, None) for name in names]
        if owner is not estimator and not any(_is_column_list(c) for c in lists):
            return None
        for listed in lists:
            if _is_column_list(listed):
                columns.extend(listed)
    return columns


def _non_numeric_columns(X):
    """For a data frame, the text naming its columns that do not hold numbers."""
    dtypes = getattr(X, "dtypes", None)
    if dtypes is None or not hasattr(dtypes, "items"):
        return ""
    names = [name for name, dtype in dtypes.items()
             if not (pd.api.types.is_numeric_dtype(dtype) or pd.api.types.is_bool_dtype(dtype))]
    return f" (columns {names} of the frame are not numeric)" if names else ""


class SeriesNotAnArrayError(AttributeError):
    """A series block that is no array (a list, None) given where the window
    predictions read its rows as an array: the ``AttributeError`` of reading
    its shape."""


def _require_shape(X):
    """Refuse, as reading ``X.shape`` would, an ``X`` without a shape.

    The window predictions take their series block as the array it is (the
    public ``predict`` converts its input first).

    Raises
    ------
    SeriesNotAnArrayError
        An ``AttributeError`` for a list, None or another object without a shape.
    """
    if not hasattr(X, "shape"):
        raise SeriesNotAnArrayError(
            "X must be an array of series rows (rows are time steps, columns are "
            f"series); got {type(X).__name__}: convert it with numpy.asarray, or call "
            "predict, which does"
        )


def _check_fitted(estimator, same_pred_win=True):
    """Refuse a prediction from an estimator that has not been fitted, or (with
    ``same_pred_win``) whose ``pred_win`` was changed since its fit.

    Raises
    ------
    EstimatorNotFittedError
        While no fit has bound the transformer steps (a ``NotFittedError``
        and a ``TypeError``).
    ValueError
        When ``pred_win`` differs from the one of the latest fit: the model
        predicts the fitted number of steps, and forecasts cut for another
        number would come out wrong.
    """
    if getattr(estimator, "transformer_steps", None) is None:
        raise EstimatorNotFittedError(f"This {type(estimator).__name__} instance is not fitted yet; "
                             "call 'fit' with a series matrix before predicting.")
    if not same_pred_win:
        return
    fitted = getattr(estimator, "fitted_pred_win_", None)
    if fitted is not None and estimator.pred_win != fitted:
        raise ValueError(
            f"pred_win is {estimator.pred_win!r}, but this {type(estimator).__name__} was "
            f"fitted with pred_win {fitted!r}: its model predicts {fitted!r} step(s) per "
            "window, so fit again after changing pred_win"
        )


def _is_column_list(columns):
    """True for a list of column positions: a list, tuple, range, array or pandas Index."""
    return not isinstance(columns, (str, bytes)) and isinstance(
        columns, (list, tuple, range, np.ndarray, pd.Index))


def _check_column_settings(feature_columns, target_columns, look_ahead_fcolumns=None,
                           features_needed=True):
    """Refuse column settings that are no list of column positions.  With
    ``features_needed`` false, ``feature_columns`` (which the steps may hold
    themselves) is not checked.  An empty ``target_columns`` passes: the steps
    and the regrouping of per-series predictions meet it themselves.

    Raises
    ------
    TypeError
        Naming the setting that is no list.
    """
    settings = [("target_columns", target_columns)]
    if features_needed:
        settings.insert(0, ("feature_columns", feature_columns))
    for name, columns in settings:
        if not _is_column_list(columns):
            raise TypeError(f"{name} must be a list of column positions (ints); got {columns!r}")
    if look_ahead_fcolumns is not None and not _is_column_list(look_ahead_fcolumns):
        raise TypeError("look_ahead_fcolumns must be None or a list of column positions (ints); "
                        f"got {look_ahead_fcolumns!r}")


class WindowSettingTypeError(TypeError, ValueError):
    """A window setting that is no integer (2.0 included).

    The ``TypeError`` that the lag-window steps raise for it; also a
    ``ValueError``, as the refusal of a window setting out of range.
    """


class PredWinRangeError(ValueError, IndexError):
    """A ``pred_win`` too small to cut windows with: the ``IndexError`` that the
    per-series lag-window steps meet laying out several series' targets, and
    the ``ValueError`` of the others."""


def _check_window_settings(estimator, least):
    """Refuse window settings that no window can be cut with.

    ``least`` is the smallest ``pred_win`` and integer ``lookback_win`` the
    estimator's steps accept (per-feature look-back lists are checked by the
    steps themselves).  A bool counts as 0 or 1.

    Raises
    ------
    WindowSettingTypeError
        A ``TypeError`` (and ``ValueError``) for a setting that is no integer.
    ValueError
        For an integer setting below ``least``; the message names the setting
        and what it may be.  For ``pred_win`` a `PredWinRangeError`, also an
        ``IndexError``.
    """
    lookback, pred_win = estimator.lookback_win, estimator.pred_win
    if not (isinstance(lookback, list) or (is_whole_count(lookback) and lookback >= least)):
        kind = ValueError if isinstance(lookback, list) or is_whole_count(lookback) else WindowSettingTypeError
        raise kind(f"lookback_win must be an integer of at least {least} or a list with "
                   f"one look-back per feature column; got {lookback!r}")
    if not (is_whole_count(pred_win) and pred_win >= least):
        kind = PredWinRangeError if is_whole_count(pred_win) else WindowSettingTypeError
        raise kind(f"pred_win must be an integer of at least {least} (the number of "
                   f"steps one window predicts); got {pred_win!r}")
