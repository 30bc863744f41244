"""`PelMoraInterpolator`: the forecasting engine's simple interpolators as a
scikit-learn imputer: "prev" carries the last known value forward, "next"
carries the next known value backward, and "fill" puts a fixed value (or the
column's mean or median from fitting) into every gap."""
import warnings

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.utils.validation import check_is_fitted

from tavori_ts_libs.klav.imputers.base import float_table

__all__ = ["PelMoraInterpolator"]

_TYPES = ("prev", "fill", "next")
_FILL_TYPES = ("value", "mean", "median")


class PelMoraInterpolator(TransformerMixin, BaseEstimator):
    """Previous / fill / next interpolation of the missing cells of a table.

    Parameters
    ----------
    interpolator_type : {"prev", "fill", "next"}, default "prev"
    append_tranform : bool, default False
        When true, the result is the input table (gaps included) followed by
        the filled value columns; otherwise the filled table.
    ts_icol_loc : int, default -1
        Position of the time column of the input (-1: none).  It is never
        filled, and "prev" and "next" follow the rows in its order.
    ts_ocol_loc : int, default -1
        Position of the time column in the result (-1: where it was).
    missing_val_identifier : object, default NaN
        The value that marks a missing cell.
    default_value : float, default 0.0
        Fills a gap that has no known value on the side the interpolation
        looks at (before the first value for "prev", after the last for "next").
    imputer_fill_type : {"value", "mean", "median"}, default "value"
        What "fill" puts into gaps: ``imputer_fill_value`` or the column's
        mean or median over the fitted data.
    imputer_fill_value : float, default 0.0
    """

    def __init__(self, interpolator_type="prev", append_tranform=False, ts_icol_loc=-1,
                 ts_ocol_loc=-1, missing_val_identifier=np.nan, default_value=0.0,
                 imputer_fill_type="value", imputer_fill_value=0.0):
        self.interpolator_type = interpolator_type
        self.append_tranform = append_tranform
        self.ts_icol_loc = ts_icol_loc
        self.ts_ocol_loc = ts_ocol_loc
        self.missing_val_identifier = missing_val_identifier
        self.default_value = default_value
        self.imputer_fill_type = imputer_fill_type
        self.imputer_fill_value = imputer_fill_value

    def _check_settings(self, n_columns):
        if self.interpolator_type not in _TYPES:
            raise ValueError(
                f"interpolator_type must be one of {', '.join(_TYPES)}, "
                f"got {self.interpolator_type!r}")
        if self.interpolator_type == "fill" and self.imputer_fill_type not in _FILL_TYPES:
            raise ValueError(
                f"imputer_fill_type must be one of {', '.join(_FILL_TYPES)}, "
                f"got {self.imputer_fill_type!r}")
        for name in ("ts_icol_loc", "ts_ocol_loc"):
            value = getattr(self, name)
            if not isinstance(value, (int, np.integer)) or not -1 <= value < n_columns:
                raise ValueError(
                    f"{name} must be -1 or a column position below {n_columns}, got {value!r}")

    def _values(self, table):
        """Positions of the value columns (all but the time column)."""
        return [j for j in range(table.shape[1]) if j != self.ts_icol_loc]

    def fit(self, X, y=None):
        """Learn the column count and the fill values."""
        table = float_table(X, self.missing_val_identifier)
        self._check_settings(table.shape[1])
        self.n_features_in_ = table.shape[1]
        values = table[self._order(table)][:, self._values(table)]
        with np.errstate(all="ignore"), warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # all-NaN columns give NaN
            if self.imputer_fill_type == "mean" and len(values):
                fills = np.nanmean(values, axis=0)
            elif self.imputer_fill_type == "median" and len(values):
                fills = np.nanmedian(values, axis=0)
            else:
                fills = np.full(values.shape[1], self.imputer_fill_value, dtype=np.float64)
        self.fill_values_ = np.where(np.isnan(fills), self.imputer_fill_value, fills)
        return self

    def _order(self, table):
        if self.ts_icol_loc < 0:
            return np.arange(table.shape[0])
        return np.argsort(table[:, self.ts_icol_loc], kind="stable")

    def transform(self, X):
        """Return a new float array with the gaps of the value columns filled."""
        check_is_fitted(self, "fill_values_")
        table = float_table(X, self.missing_val_identifier)
        if table.shape[1] != self.n_features_in_:
            raise ValueError(f"X has {table.shape[1]} columns, but the interpolator was "
                             f"fitted on {self.n_features_in_} columns")
        order = self._order(table)
        cols = self._values(table)
        values = pd.DataFrame(table[order][:, cols])
        if self.interpolator_type == "prev":
            filled = values.ffill().fillna(self.default_value)
        elif self.interpolator_type == "next":
            filled = values.bfill().fillna(self.default_value)
        else:
            filled = values.fillna(pd.Series(self.fill_values_))
        result = table.copy()
        block = np.empty_like(filled.to_numpy())
        block[order] = filled.to_numpy()
        result[:, cols] = block
        if self.ts_icol_loc >= 0 and self.ts_ocol_loc >= 0:
            time = result[:, self.ts_icol_loc]
            result = np.insert(np.delete(result, self.ts_icol_loc, axis=1),
                               self.ts_ocol_loc, time, axis=1)
        if self.append_tranform:
            return np.hstack([table, result[:, [j for j in range(result.shape[1])
                                                if j != self._out_time_column()]]])
        return result

    def _out_time_column(self):
        if self.ts_icol_loc < 0:
            return -1
        return self.ts_ocol_loc if self.ts_ocol_loc >= 0 else self.ts_icol_loc
