"""Window transformers for small series tables: one output row per time step.

`SmallDataWindowTransformer` turns a series matrix into lag-window rows (the
last ``lookback_window`` time steps up to each row, oldest step first, the
columns of a step together) and `SmallDataWindowTargetTransformer` into the
target rows that follow each row (the next ``prediction_horizon`` time steps).
Rows keep their place, so features and targets line up row by row; entries
with no value (before the first or after the last row) are NaN, for an imputer
to fill.  The windows are cut by the C++ gather of `tavori_ts_libs._native.window`.
"""

import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.utils.validation import check_array, check_is_fitted

from tavori_ts_libs._native import window as _window
from tavori_ts_libs.utils.arguments import is_whole_number


def _check_positive_int(value, name, allow_none=False):
    """Refuse a window setting that is not an integer of at least 1 (None when allowed)."""
    if value is None and allow_none:
        return
    if not is_whole_number(value) or value < 1:
        allowed = "an integer of at least 1" + (" or None" if allow_none else "")
        raise ValueError(f"{name} must be {allowed}; got {value!r}")


def _series_matrix(X, name="X"):
    """``X`` as a 2-D float64 array (NaN allowed); a 1-D array is one series."""
    X = check_array(
        X, dtype=np.float64, force_all_finite="allow-nan", ensure_2d=False,
        ensure_min_samples=0, input_name=name,
    )
    if X.ndim == 1:
        X = X.reshape(-1, 1)
    return X


def row_windows(X, first_offset, steps, series_major=False, fill="nan"):
    """The rows ``r + first_offset .. r + first_offset + steps - 1`` for every row r of ``X``.

    Parameters
    ----------
    X : ndarray of shape (n_rows, n_columns)
        Series matrix (float64).
    first_offset : int
        Offset of the first row of a window from its row (``-(L - 1)`` for the
        last L rows up to the row, 1 for the rows after it).
    steps : int
        Rows per window.
    series_major : bool, default=False
        Layout of a window row: step by step, each step holding every column
        (False), or column by column, each column holding its ``steps`` values
        oldest first (True).
    fill : {"nan", "edge"}, default="nan"
        Value of rows outside ``X``: NaN, or the nearest row of ``X``.

    Returns
    -------
    ndarray of shape (n_rows, steps * n_columns)
    """
    n_rows, n_columns = X.shape
    if n_rows == 0 or steps == 0:
        return np.empty((n_rows, steps * n_columns), dtype=np.float64)
    before = max(0, -first_offset)
    after = max(0, first_offset + steps - 1)
    pad = ((before, after), (0, 0))
    if fill == "edge":
        padded = np.pad(X, pad, mode="edge")
    else:
        padded = np.pad(X, pad, mode="constant", constant_values=np.nan)
    columns = np.arange(n_columns, dtype=np.int64)
    taps = (_window.series_taps if series_major else _window.block_taps)(
        first_offset, steps, columns
    )
    return _window.gather(padded, before, n_rows, *taps)


class SmallDataWindowTransformer(TransformerMixin, BaseEstimator):
    """Lag-window rows of a series matrix, one per time step.

    Row r holds the rows ``r - lookback_window + 1 .. r`` of ``X``, oldest
    first, each as a block of all columns; steps before the first row are NaN.
    Row r + 1 is thus row r moved on by one time step.

    Parameters
    ----------
    lookback_window : int, default=10
        Time steps in a window.

    Attributes
    ----------
    n_features_in_ : int
        Columns of the data seen by ``fit``.
    """

    def __init__(self, lookback_window=10):
        self.lookback_window = lookback_window

    def fit(self, X, y=None):
        """Record the column count of ``X``; returns the transformer."""
        _check_positive_int(self.lookback_window, "lookback_window")
        self.n_features_in_ = _series_matrix(X).shape[1]
        return self

    def transform(self, X):
        """The window rows of ``X``: (rows, ``lookback_window`` x columns).

        Raises
        ------
        ValueError
            When ``X`` has another column count than the data seen by ``fit``.
        """
        check_is_fitted(self, "n_features_in_")
        _check_positive_int(self.lookback_window, "lookback_window")
        X = _series_matrix(X)
        if X.shape[1] != self.n_features_in_:
            raise ValueError(
                f"X has {X.shape[1]} columns; this transformer was fitted on "
                f"{self.n_features_in_}"
            )
        L = self.lookback_window
        return row_windows(X, -(L - 1), L)

    def _more_tags(self):
        return {"allow_nan": True}


class SmallDataWindowTargetTransformer(TransformerMixin, BaseEstimator):
    """Targets of a series matrix aligned to its rows: the next time steps.

    Row r holds the rows ``r + 1 .. r + prediction_horizon`` of ``X``, step by
    step, each step holding every column; steps after the last row are NaN.
    The transformer learns nothing: ``transform`` works without ``fit``.

    Parameters
    ----------
    prediction_horizon : int, default=1
        Time steps of targets per row.
    """

    def __init__(self, prediction_horizon=1):
        self.prediction_horizon = prediction_horizon

    def fit(self, X, y=None):
        """Record the column count of ``X``; returns the transformer."""
        _check_positive_int(self.prediction_horizon, "prediction_horizon")
        self.n_features_in_ = _series_matrix(X).shape[1]
        return self

    def transform(self, X):
        """The target rows of ``X``: (rows, ``prediction_horizon`` x columns)."""
        _check_positive_int(self.prediction_horizon, "prediction_horizon")
        X = _series_matrix(X)
        return row_windows(X, 1, self.prediction_horizon)

    def _more_tags(self):
        return {"allow_nan": True, "requires_fit": False, "stateless": True}
