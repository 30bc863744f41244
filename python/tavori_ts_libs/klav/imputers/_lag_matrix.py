"""Shared frame of the imputers that work on lag rows: a base imputer (by
default a `PreMLImputer`) cuts the series into lag rows and folds them back,
and each subclass fills the missing cells of those rows its own way."""
import warnings

import numpy as np
import pandas as pd
from sklearn.base import clone
from sklearn.utils.validation import check_is_fitted

from tavori_ts_libs.klav.imputers.base import TSImputer, fill_remaining, float_table
from tavori_ts_libs.klav.imputers.interpolators import PreMLImputer
from tavori_ts_libs.utils.arguments import is_whole_number

# Below this many rows the interpolation imputers need history from a fit.
_MIN_BASE_ROWS = 5


class LagMatrixImputer(TSImputer):
    """Base of the lag-row imputers.

    Subclasses store their parameters (``order``, ``base_imputer`` and their
    own) and implement ``_impute(table, missing, base)``, which returns the
    table with its missing cells filled.  ``fit`` learns nothing from the data
    but the column count: every ``transform`` imputes the series it is given
    from that series' own lag rows.
    """

    def _fresh_base_imputer(self):
        if self.base_imputer is None:
            return PreMLImputer()
        return clone(self.base_imputer)

    def fit(self, X, y=None, **fit_params):
        """Check the settings, record ``n_features_in_`` and prepare a fresh
        copy of the base imputer as ``base_imputer_``; returns self."""
        order = self.order
        if not is_whole_number(order) or order < 1:
            raise ValueError(f"order must be a positive integer, got {order!r}")
        table = float_table(X, self.missing_values)
        super().fit(table, y)
        self.base_imputer_ = self._fresh_base_imputer()
        return self

    def transform(self, X):
        """Return a new float array of ``X`` with its missing cells filled; the
        known cells keep their values."""
        check_is_fitted(self, "base_imputer_")
        table = float_table(X, self.missing_values)
        self._check_width(table)
        missing = np.isnan(table)
        if missing.any():
            # A copy per call: the base imputer keeps the shape of the series it cut
            # into lag rows and its choice of filling, so calls must not share it.
            base = clone(self.base_imputer_)
            n, d = table.shape
            if n >= self.order and self.order * d >= 2:
                table = self._impute(table, missing, base)
            else:
                # Too short or too narrow for lag rows: the base imputer fills.
                table = self._start(table, base)
        if self.enable_fillna:
            fill_remaining(table)
        return table

    @staticmethod
    def _start(table, base):
        """The base imputer's filling of ``table``, with what it leaves missing
        filled forward, backward and with 0.  Tables shorter than the history
        the interpolation imputers keep are interpolated linearly instead."""
        if table.shape[0] < _MIN_BASE_ROWS:
            return fill_remaining(pd.DataFrame(table).interpolate().to_numpy(dtype=np.float64))
        start = np.array(base.transform(table), dtype=np.float64)
        if start.shape != table.shape:
            raise ValueError(
                f"the base imputer returned shape {start.shape} for a table of shape {table.shape}"
            )
        return fill_remaining(start)

    def _lag_mask(self, missing, base):
        return base.get_X(missing.astype(np.float64), self.order) > 0.5


def column_scales(table):
    """Standard deviation of the known values of each column (1 where it is 0
    or undefined), the yardstick of the convergence tests."""
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        scale = np.nanstd(table, axis=0)
    return np.where(np.isfinite(scale) & (scale > 0), scale, 1.0)


def relative_change(new, old, scales):
    """Root mean square of the change from ``old`` to ``new`` in units of the
    column scales (``scales`` holds the scale of each changed cell)."""
    if new.size == 0:
        return 0.0
    return float(np.sqrt(np.mean(((new - old) / scales) ** 2)))
