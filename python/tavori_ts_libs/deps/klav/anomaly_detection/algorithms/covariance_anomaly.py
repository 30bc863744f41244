"""`CovarianceAnomaly`: squared Mahalanobis distance from a fitted location
and covariance, robust (minimum covariance determinant) or empirical."""
from sklearn.base import BaseEstimator
from sklearn.covariance import EmpiricalCovariance, MinCovDet
from sklearn.utils.validation import check_array, check_is_fitted

__all__ = ["CovarianceAnomaly"]


class CovarianceAnomaly(BaseEstimator):
    """Mahalanobis-distance anomaly detector.

    Parameters
    ----------
    robust : bool, default=True
        True fits scikit-learn's `MinCovDet`, so that the anomalies of the
        training rows barely move the estimate; False fits the empirical
        mean and covariance.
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
        if self.robust:
            model = MinCovDet(support_fraction=self.support_fraction, random_state=self.random_state)
        else:
            model = EmpiricalCovariance()
        self.covariance_model_ = model.fit(X)
        return self

    def predict(self, X):
        """Squared Mahalanobis distance of every row of ``X``."""
        check_is_fitted(self, "covariance_model_")
        return self.covariance_model_.mahalanobis(check_array(X, dtype=float))
