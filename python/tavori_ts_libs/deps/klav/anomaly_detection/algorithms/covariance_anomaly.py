"""`CovarianceAnomaly`: squared Mahalanobis distance from a fitted location
and covariance, robust (minimum covariance determinant) or empirical.

The robust estimate is scikit-learn's `MinCovDet` up to ``_FULL_SEARCH_ROWS``
rows (and for one column, whose estimate is exact).  Beyond, its candidate
search would refine a number of candidates growing with the rows, so the
search runs as the FAST-MCD method does with its five subsets: `fast_mcd` on
``_FULL_SEARCH_ROWS`` rows drawn at random, then concentration steps over all
rows from its estimate until the determinant stops falling, then the
consistency correction and reweighting of `MinCovDet` over all rows.
"""
import warnings

import numpy as np
from scipy import linalg
from sklearn.base import BaseEstimator
from sklearn.covariance import EmpiricalCovariance, MinCovDet, empirical_covariance, fast_mcd
from sklearn.utils import check_random_state
from sklearn.utils.validation import check_array, check_is_fitted

__all__ = ["CovarianceAnomaly"]

_FULL_SEARCH_ROWS = 1500
_MAX_STEPS = 30


def _concentrate(X, location, covariance, n_support):
    """Concentration steps over all rows of ``X``: (location, covariance,
    support mask, squared distances) once the determinant stops falling."""
    best = None
    for _ in range(_MAX_STEPS):
        centred = X - location
        dist = np.einsum("ij,jk,ik->i", centred, linalg.pinvh(covariance), centred)
        support = np.zeros(X.shape[0], dtype=bool)
        support[np.argpartition(dist, n_support - 1)[:n_support]] = True
        location = X[support].mean(axis=0)
        covariance = empirical_covariance(X[support])
        det = linalg.det(covariance)
        if best is not None and not det < best[0]:
            break
        best = (det, location, covariance, support)
        if det == 0:
            break
    _, location, covariance, support = best
    centred = X - location
    return location, covariance, support, np.einsum("ij,jk,ik->i", centred, linalg.pinvh(covariance), centred)


def _min_cov_det(X, support_fraction, random_state):
    """A fitted `MinCovDet` of ``X`` from the sampled candidate search."""
    n, d = X.shape
    if (linalg.svdvals(X.T @ X) > 1e-8).sum() != d:
        warnings.warn("The covariance matrix associated to your dataset is not full rank")
    rand = check_random_state(random_state)
    sample = rand.choice(n, _FULL_SEARCH_ROWS, replace=False)
    location, covariance, _, _ = fast_mcd(X[sample], support_fraction=support_fraction, random_state=rand)
    n_support = (int(np.ceil(0.5 * (n + d + 1))) if support_fraction is None
                 else int(support_fraction * n))
    location, covariance, support, dist = _concentrate(X, location, covariance, n_support)
    model = MinCovDet(support_fraction=support_fraction, random_state=random_state)
    model.n_features_in_ = d
    model.raw_location_, model.raw_covariance_, model.raw_support_ = location, covariance, support
    model.location_, model.support_, model.dist_ = location, support, dist
    model.correct_covariance(X)
    model.reweight_covariance(X)
    return model


class CovarianceAnomaly(BaseEstimator):
    """Mahalanobis-distance anomaly detector.

    Parameters
    ----------
    robust : bool, default=True
        True fits a minimum covariance determinant estimate (module text),
        so that the anomalies of the training rows barely move it; False
        fits the empirical mean and covariance.
    support_fraction : float or None, default=None
        Share of rows the robust estimate rests on (`MinCovDet`).
    random_state : int or None, default=None
        Seed of the robust estimate.

    Attributes
    ----------
    covariance_model_ : MinCovDet or EmpiricalCovariance
    """

    def __init__(self, robust=True, support_fraction=None, random_state=None):
        self.robust = robust
        self.support_fraction = support_fraction
        self.random_state = random_state

    def fit(self, X, y=None):
        """Estimate location and covariance of ``X`` (``y`` is ignored); returns the detector."""
        X = check_array(X, dtype=float, ensure_min_samples=2)
        if not self.robust:
            self.covariance_model_ = EmpiricalCovariance().fit(X)
            return self
        model = MinCovDet(support_fraction=self.support_fraction, random_state=self.random_state)
        if X.shape[0] <= _FULL_SEARCH_ROWS or X.shape[1] == 1:
            self.covariance_model_ = model.fit(X)
        else:
            model._validate_params()  # the settings are refused as MinCovDet.fit refuses them
            self.covariance_model_ = _min_cov_det(X, self.support_fraction, self.random_state)
        return self

    def predict(self, X):
        """Squared Mahalanobis distance of every row of ``X``."""
        check_is_fitted(self, "covariance_model_")
        return self.covariance_model_.mahalanobis(check_array(X, dtype=float))
