"""Low-rank imputers: fill the missing cells of a series by iterating a
low-rank reconstruction of its lag rows (PCA, kernel PCA, truncated SVD,
incremental PCA or non-negative factorisation).

Each ``transform`` starts from the base imputer's filling, cuts the series
into lag rows of ``order`` steps, fits the decomposition on them,
reconstructs the rows that hold a missing cell, folds the reconstruction back
(the mean of a value's copies) and writes it into the missing cells only;
this repeats until the filled values change by less than ``tol`` (root mean
square in standard deviations of their column) or ``max_iter`` rounds have run.  ``n_iter_`` tells how many ran.
"""
import warnings

import numpy as np
from sklearn.base import clone
from sklearn.decomposition import NMF, PCA, IncrementalPCA, KernelPCA, TruncatedSVD
from sklearn.exceptions import ConvergenceWarning

from sklearn.preprocessing import StandardScaler

from tavori_ts_libs.klav.imputers._lag_matrix import (
    LagMatrixImputer,
    column_scales,
    relative_change,
)
from tavori_ts_libs.utils.arguments import is_whole_number

__all__ = ["PCAImputer", "KernelPCAImputer", "TruncatedSVDImputer", "IncrementalPCAImputer",
           "NMFImputer"]

# Lag rows reconstructed per call of the decomposition (bounds kernel matrices).
_BATCH_ROWS = 4096


class _LowRankImputer(LagMatrixImputer):
    """Iterative low-rank fill over the lag rows; subclasses build the model."""

    # Whether the model needs at least one column more than components.
    _strictly_fewer_components = False

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=5,
                 base_imputer=None, scaler=None, max_iter=10, tol=0.001, n_components=3):
        # The settings every low-rank imputer shares; subclasses add the
        # parameters of their own model after these.
        super().__init__(time_column=time_column, missing_values=missing_values,
                         enable_fillna=enable_fillna)
        self.order = order
        self.base_imputer = base_imputer
        self.scaler = scaler
        self.max_iter = max_iter
        self.tol = tol
        self.n_components = n_components

    def fit(self, X, y=None, **fit_params):
        k = self.n_components
        if not is_whole_number(k) or k < 1:
            raise ValueError(f"n_components must be a positive integer, got {k!r}")
        return super().fit(X, y, **fit_params)

    def _components(self, n_rows, width):
        limit = min(n_rows, width - 1 if self._strictly_fewer_components else width)
        return max(0, min(int(self.n_components), limit))

    def _fit_rows(self, Z, rng):
        return Z

    def _default_scaler(self):
        return None

    def _reconstruct(self, model, Z):
        parts = [model.inverse_transform(model.transform(Z[i:i + _BATCH_ROWS]))
                 for i in range(0, Z.shape[0], _BATCH_ROWS)]
        return np.vstack(parts) if parts else Z[:0]

    def _impute(self, table, missing, base):
        filled = self._start(table, base)
        lag_missing = self._lag_mask(missing, base).any(axis=1)
        Z = base.get_X(filled, self.order)
        k = self._components(Z.shape[0], Z.shape[1])
        self.n_iter_ = n_iter = 0
        if k < 1:
            return filled
        rng = np.random.default_rng(getattr(self, "random_state", None))
        scales = np.broadcast_to(column_scales(table), table.shape)[missing]
        for _ in range(int(self.max_iter)):
            scaler = clone(self.scaler) if self.scaler is not None else self._default_scaler()
            Zs = scaler.fit_transform(Z) if scaler is not None else Z
            model, shift = self._model(k), 0.0
            if self._needs_non_negative:
                shift = min(float(Zs.min()), 0.0)
                Zs = Zs - shift
            if not Zs.any():
                # Rows of zeros are their own reconstruction (and NMF refuses them).
                rebuilt = Zs[lag_missing] + shift
            else:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", ConvergenceWarning)
                    model.fit(self._fit_rows(Zs, rng))
                    rebuilt = self._reconstruct(model, Zs[lag_missing]) + shift
            if scaler is not None:
                rebuilt = scaler.inverse_transform(rebuilt)
            Z_hat = Z.copy()
            Z_hat[lag_missing] = rebuilt
            folded = base.get_TS(Z_hat)
            change = relative_change(folded[missing], filled[missing], scales)
            filled[missing] = folded[missing]
            n_iter += 1
            if change < self.tol:
                break
            Z = base.get_X(filled, self.order)
        self.n_iter_ = n_iter
        return filled

    _needs_non_negative = False


class PCAImputer(_LowRankImputer):
    """Low-rank imputer on principal components of the lag rows.

    Parameters
    ----------
    time_column, missing_values, enable_fillna
        As for every imputer (see `TSImputer`).
    order : int, default 5
        Time steps per lag row.
    base_imputer : PreMLImputer or None, default None
        Cuts and folds the lag rows and gives the starting fill; None builds a
        `PreMLImputer` with its defaults at each fit.  A given one is cloned.
    scaler : transformer or None, default None
        Scales the lag rows before the decomposition (cloned each round).
    max_iter : int, default 10
    tol : float, default 0.001
        Rounds, and the change of the filled values (root mean square, in
        standard deviations of their columns) below which they stop.
    n_components, whiten, svd_solver, random_state
        Handed to scikit-learn's `PCA` (components are capped by the lag-row size).
    """

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=5,
                 base_imputer=None, scaler=None, max_iter=10, tol=0.001, n_components=3,
                 whiten=False, svd_solver="auto", random_state=42):
        super().__init__(time_column=time_column, missing_values=missing_values,
                         enable_fillna=enable_fillna, order=order, base_imputer=base_imputer,
                         scaler=scaler, max_iter=max_iter, tol=tol, n_components=n_components)
        self.whiten = whiten
        self.svd_solver = svd_solver
        self.random_state = random_state

    def _model(self, k):
        return PCA(n_components=k, whiten=self.whiten, svd_solver=self.svd_solver,
                   random_state=self.random_state)


class KernelPCAImputer(_LowRankImputer):
    """Low-rank imputer on kernel principal components of the lag rows, with
    the learned pre-image map for the reconstruction.

    Parameters as `PCAImputer`, with ``kernel`` (handed to `KernelPCA`) in place
    of ``whiten`` and ``svd_solver``, and ``max_fit_rows`` (default 500): the
    kernel model is fitted on at most that many lag rows drawn at random
    (``random_state``), since its cost grows with the square of the rows.
    Without a ``scaler`` the lag rows are standardised, as the learned
    pre-image map needs centred rows.
    """

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=5,
                 base_imputer=None, scaler=None, max_iter=10, tol=0.001, n_components=3,
                 kernel="linear", random_state=42, max_fit_rows=500):
        super().__init__(time_column=time_column, missing_values=missing_values,
                         enable_fillna=enable_fillna, order=order, base_imputer=base_imputer,
                         scaler=scaler, max_iter=max_iter, tol=tol, n_components=n_components)
        self.kernel = kernel
        self.random_state = random_state
        self.max_fit_rows = max_fit_rows

    def _components(self, n_rows, width):
        return max(0, min(int(self.n_components), n_rows, int(self.max_fit_rows)))

    def _default_scaler(self):
        # The pre-image map has no intercept: it needs centred rows.
        return StandardScaler()

    def _fit_rows(self, Z, rng):
        if Z.shape[0] <= self.max_fit_rows:
            return Z
        return Z[np.sort(rng.choice(Z.shape[0], int(self.max_fit_rows), replace=False))]

    def _model(self, k):
        return KernelPCA(n_components=k, kernel=self.kernel, fit_inverse_transform=True,
                         random_state=self.random_state)


class TruncatedSVDImputer(_LowRankImputer):
    """Low-rank imputer on a truncated SVD of the lag rows (no centring).

    Parameters as `PCAImputer`, with ``algorithm`` (handed to `TruncatedSVD`) in
    place of ``whiten`` and ``svd_solver``; ``random_state`` defaults to 42.
    """

    _strictly_fewer_components = True

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=5,
                 base_imputer=None, scaler=None, max_iter=10, tol=0.001, n_components=3,
                 algorithm="randomized", random_state=42):
        super().__init__(time_column=time_column, missing_values=missing_values,
                         enable_fillna=enable_fillna, order=order, base_imputer=base_imputer,
                         scaler=scaler, max_iter=max_iter, tol=tol, n_components=n_components)
        self.algorithm = algorithm
        self.random_state = random_state

    def _model(self, k):
        return TruncatedSVD(n_components=k, algorithm=self.algorithm,
                            random_state=self.random_state)


class IncrementalPCAImputer(_LowRankImputer):
    """Low-rank imputer on incremental PCA of the lag rows, fitted batch by batch.

    Parameters as `PCAImputer`, with ``whiten`` and ``batch_size`` (handed to
    `IncrementalPCA`) in place of ``whiten`` and ``svd_solver``.
    """

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=5,
                 base_imputer=None, scaler=None, max_iter=10, tol=0.001, n_components=3,
                 whiten=False, batch_size=None):
        super().__init__(time_column=time_column, missing_values=missing_values,
                         enable_fillna=enable_fillna, order=order, base_imputer=base_imputer,
                         scaler=scaler, max_iter=max_iter, tol=tol, n_components=n_components)
        self.whiten = whiten
        self.batch_size = batch_size

    def _model(self, k):
        batch = self.batch_size
        if batch is not None:
            batch = max(int(batch), k)
        return IncrementalPCA(n_components=k, whiten=self.whiten, batch_size=batch)


class NMFImputer(_LowRankImputer):
    """Low-rank imputer on a non-negative factorisation of the lag rows; rows
    holding negative values are shifted up for the factorisation and back.

    Parameters as `PCAImputer`, with ``init`` (handed to `NMF`) in place of
    ``whiten`` and ``svd_solver``.
    """

    _needs_non_negative = True

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=5,
                 base_imputer=None, scaler=None, max_iter=10, tol=0.001, n_components=3,
                 init="nndsvda", random_state=42):
        super().__init__(time_column=time_column, missing_values=missing_values,
                         enable_fillna=enable_fillna, order=order, base_imputer=base_imputer,
                         scaler=scaler, max_iter=max_iter, tol=tol, n_components=n_components)
        self.init = init
        self.random_state = random_state

    def _model(self, k):
        return NMF(n_components=k, init=self.init, max_iter=500, random_state=self.random_state)
