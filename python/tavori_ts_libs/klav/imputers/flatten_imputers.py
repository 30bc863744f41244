"""Flatten imputers: cut a series into lag rows (missing cells included),
let a tabular imputer (`model_imputer`) fill those rows, and fold the filled
rows back, each missing value becoming the mean of its filled copies.  The
tabular imputer sees every lag row less its local level (per series, the mean
of the base imputer's filling over the row's time steps), so it learns the
shape of the series around its level rather than the level itself: a lag row
with a single known value is not pulled towards the long-run mean.  Lag rows
without any known value carry nothing for the tabular imputer to go by and
are left out of the fold; a value with no other copy (inside a gap longer
than ``order``) takes the base imputer's filling.

``transform`` fits a fresh copy of the fitted ``model_imputer_`` on each
call and leaves the fitted state alone, so one fitted imputer may serve
several threads."""
import warnings

import numpy as np
from sklearn.base import clone
from sklearn.impute import KNNImputer

from tavori_ts_libs.klav.imputers._lag_matrix import LagMatrixImputer
from tavori_ts_libs.klav.imputers.extended_iterative_imputer import ExtendedIterativeImputer

__all__ = ["FlattenIterativeImputer", "FlattenKNNImputer"]


class _FlattenImputer(LagMatrixImputer):
    """Lag rows filled by a tabular imputer; subclasses give its default."""

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=5,
                 base_imputer=None, model_imputer=None):
        super().__init__(time_column=time_column, missing_values=missing_values,
                         enable_fillna=enable_fillna)
        self.order = order
        self.base_imputer = base_imputer
        self.model_imputer = model_imputer

    def fit(self, X, y=None, **fit_params):
        super().fit(X, y, **fit_params)
        self.model_imputer_ = (self._default_model() if self.model_imputer is None
                               else clone(self.model_imputer))
        return self

    def _impute(self, table, missing, base):
        start = self._start(table, base)
        Z = base.get_X(table, self.order)
        level = _local_level(base.get_X(start, self.order), table.shape[1])
        # Columns without any known value are left to the fill steps: many
        # tabular imputers drop them.
        known = ~np.isnan(Z).all(axis=0)
        filled_rows = np.full_like(Z, np.nan)
        if known.any():
            model = clone(self.model_imputer_)
            out = np.asarray(model.fit_transform((Z - level)[:, known]), dtype=np.float64)
            if out.shape != (Z.shape[0], int(known.sum())):
                raise ValueError(
                    f"model_imputer returned shape {out.shape} for lag rows of shape "
                    f"{(Z.shape[0], int(known.sum()))}; it must keep every row and column"
                )
            filled_rows[:, known] = out + level[:, known]
        filled_rows[np.isnan(Z).all(axis=1)] = np.nan
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # values without any copy
            folded = base.get_TS_old(filled_rows)
        result = table.copy()
        result[missing] = folded[missing]
        left = np.isnan(result)
        if left.any():
            result[left] = start[left]
        return result


def _local_level(lag_rows, d):
    """Per lag row and series, the mean of the series' cells (the rows hold
    their time steps one after another, ``d`` series each), laid out like the
    lag rows."""
    n_rows, width = lag_rows.shape
    steps = width // d
    level = lag_rows.reshape(n_rows, steps, d).mean(axis=1)
    return np.tile(level, (1, steps))


class FlattenIterativeImputer(_FlattenImputer):
    """Flatten imputer whose tabular imputer defaults to an
    `ExtendedIterativeImputer` with ``random_state`` 1.

    Parameters
    ----------
    time_column, missing_values, enable_fillna
        As for every imputer (see `TSImputer`).
    order : int, default 5
        Time steps per lag row.
    base_imputer : PreMLImputer or None, default None
        Cuts and folds the lag rows; None builds a `PreMLImputer` at each fit.
    model_imputer : imputer or None, default None
        The tabular imputer of the lag rows, cloned at each fit.
    """

    def _default_model(self):
        return ExtendedIterativeImputer(random_state=1)


class FlattenKNNImputer(_FlattenImputer):
    """Flatten imputer whose tabular imputer defaults to scikit-learn's
    `KNNImputer` (nearest lag rows); parameters as `FlattenIterativeImputer`."""

    def _default_model(self):
        return KNNImputer()
