"""`PredictiveImputer`: fills the missing cells of a series by regression on
their neighbourhood.  Starting from the base imputer's filling, it cuts the
series into lag rows of ``order`` steps and, for every column, trains
``base_model`` to predict the value at the middle step of a row from the rest
of the row, on the rows whose middle value is known; it then predicts the
missing middle values, and repeats until they change by less than ``tol``
(in standard deviations of their column) or ``max_iter`` rounds have run.  Cells too near either end to be
the middle of a row keep the starting fill."""
import numpy as np
from sklearn.base import clone
from sklearn.ensemble import RandomForestRegressor

from tavori_ts_libs.klav.imputers._lag_matrix import (
    LagMatrixImputer,
    column_scales,
    relative_change,
)

__all__ = ["PredictiveImputer"]


class PredictiveImputer(LagMatrixImputer):
    """Regression imputer over lag rows.

    Parameters
    ----------
    time_column, missing_values, enable_fillna
        As for every imputer (see `TSImputer`).
    order : int, default 5
        Time steps per lag row; the middle one is predicted from the others.
    max_iter : int, default 10
    tol : float, default 0.001
        Rounds, and the change of the filled values (root mean square, in
        standard deviations of their columns) below which they stop.
    base_imputer : PreMLImputer or None, default None
        Cuts and folds the lag rows and gives the starting fill; None builds a
        `PreMLImputer` at each fit.
    base_model : regressor or None, default None
        Cloned per column and round; None means a `RandomForestRegressor` with
        10 trees, ``n_jobs`` -1 and ``random_state`` 33.
    """

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=5,
                 max_iter=10, tol=0.001, base_imputer=None, base_model=None):
        super().__init__(time_column=time_column, missing_values=missing_values,
                         enable_fillna=enable_fillna)
        self.order = order
        self.max_iter = max_iter
        self.tol = tol
        self.base_imputer = base_imputer
        self.base_model = base_model

    def fit(self, X, y=None, **fit_params):
        super().fit(X, y, **fit_params)
        self.base_model_ = (RandomForestRegressor(n_estimators=10, n_jobs=-1, random_state=33)
                            if self.base_model is None else clone(self.base_model))
        return self

    def _impute(self, table, missing, base):
        filled = self._start(table, base)
        n, d = table.shape
        o = int(self.order)
        middle = o // 2
        rows = n - o + 1
        self.n_iter_ = n_iter = 0
        # Per column: the middle column of the lag rows, the other columns,
        # and which rows have a known and which a missing middle value.
        plans = []
        for j in range(d):
            target = middle * d + j
            gaps = missing[middle:middle + rows, j]
            if gaps.any() and (~gaps).any():
                features = np.delete(np.arange(o * d), target)
                plans.append((j, target, features, gaps))
        if not plans:
            return filled
        scales = np.broadcast_to(column_scales(table), table.shape)[missing]
        for _ in range(int(self.max_iter)):
            Z = base.get_X(filled, o)
            before = filled[missing].copy()
            for j, target, features, gaps in plans:
                model = clone(self.base_model_)
                model.fit(Z[~gaps][:, features], Z[~gaps, target])
                filled[middle + np.flatnonzero(gaps), j] = model.predict(Z[gaps][:, features])
            n_iter += 1
            if relative_change(filled[missing], before, scales) < self.tol:
                break
        self.n_iter_ = n_iter
        return filled
