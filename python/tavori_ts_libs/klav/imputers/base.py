"""Base class of the time-series imputers: keeps the time column and the
missing-value marker, records the fitted width, and offers the table helpers
the imputers share (a float copy with the marker turned into NaN, and the
forward/backward/zero fill of what is still missing)."""
import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, TransformerMixin

__all__ = ["TSImputer", "is_nan_marker", "float_table", "fill_remaining"]


def is_nan_marker(missing_values):
    """True when ``missing_values`` is NaN (the NumPy test; a text raises TypeError)."""
    return bool(np.isnan(missing_values))


def float_table(X, missing_values=np.nan):
    """A new two-dimensional float64 array of ``X`` with every cell equal to
    ``missing_values`` set to NaN; a one-dimensional ``X`` becomes one column.
    The caller's data is never written to."""
    if X is None:
        raise ValueError("X must be a one- or two-dimensional table of numbers; got None")
    if isinstance(X, (pd.DataFrame, pd.Series)):
        # pandas' missing marker of nullable columns (pd.NA) becomes NaN
        values = X.to_numpy(dtype=np.float64, na_value=np.nan, copy=True)
    else:
        values = np.array(X, dtype=np.float64, copy=True)
    if values.ndim == 1:
        values = values.reshape(-1, 1)
    elif values.ndim == 0:
        values = values.reshape(1, 1)
    if values.ndim != 2:
        raise ValueError(f"X must be a one- or two-dimensional table, got {values.ndim} dimensions")
    if not is_nan_marker(missing_values):
        values[values == missing_values] = np.nan
    return values


def fill_remaining(values):
    """Fill the NaN cells of a float table in place: forward along the rows,
    then backward, then 0.0; infinities become 0.  Returns the table."""
    frame = pd.DataFrame(values, copy=False).ffill().bfill().fillna(0.0)
    filled = frame.to_numpy(dtype=np.float64)
    filled[np.isinf(filled)] = 0.0
    values[...] = filled
    return values


class TSImputer(TransformerMixin, BaseEstimator):
    """Base of the time-series imputers.

    Parameters
    ----------
    time_column : int, default -1
        Position of the time column (-1: none); kept for the callers, the
        imputers do not read it: that column is filled like the others.
    missing_values : object, default NaN
        The value that marks a missing cell.
    enable_fillna : bool or None, default None
        When true, an imputer fills what it leaves missing forward, backward and
        then with 0.0.
    """

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=None):
        self.time_column = time_column
        self.missing_values = missing_values
        self.enable_fillna = enable_fillna

    def fit(self, X, y=None, **fit_params):
        """Record the number of columns of ``X`` as ``n_features_in_``; returns self."""
        shape = getattr(X, "shape", None)
        if shape is not None and len(shape) >= 1:
            self.n_features_in_ = int(shape[1]) if len(shape) >= 2 else 1
        return self

    def _check_width(self, values):
        """Refuse a table whose column count differs from the one seen in fit."""
        expected = getattr(self, "n_features_in_", None)
        if expected is not None and values.shape[1] != expected:
            raise ValueError(
                f"X has {values.shape[1]} columns, but {type(self).__name__} was fitted "
                f"on {expected} columns"
            )
