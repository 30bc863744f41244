"""`KDE`: anomaly scores from a Gaussian (or other) kernel density estimate.

Features are standardised by their training mean and standard deviation
(a constant column keeps scale 1); the score of a row is the negative log
density of the fitted estimate at that row, so higher means more anomalous.
"""
import numbers

from sklearn.base import BaseEstimator
from sklearn.neighbors import KernelDensity
from sklearn.utils.validation import check_array, check_is_fitted

from ._checks import as_floats, check_width

__all__ = ["KDE"]


def standardiser(X):
    """(mean, scale) of the columns of ``X``; a constant column gets scale 1."""
    X = as_floats(X, "X")
    if X.ndim != 2:
        raise ValueError(f"X must be a 2-D array (rows, columns), got shape {X.shape}")
    mean = X.mean(axis=0)
    scale = X.std(axis=0)
    scale[scale == 0] = 1.0
    return mean, scale


class KDE(BaseEstimator):
    """Kernel density anomaly detector.

    Parameters
    ----------
    bandwidth : float or None, default=None
        Kernel bandwidth in standardised units; None takes Scott's rule,
        ``n ** (-1 / (d + 4))`` for n training rows of d columns.
    kernel : str, default="gaussian"
        A kernel of scikit-learn's `KernelDensity`.

    Attributes
    ----------
    density_ : KernelDensity
        The estimate over the standardised training rows.
    bandwidth_ : float
        The bandwidth used.
    """

    def __init__(self, bandwidth=None, kernel="gaussian"):
        self.bandwidth = bandwidth
        self.kernel = kernel

    def fit(self, X, y=None):
        """Fit the density on ``X`` (``y`` is ignored); returns the detector."""
        X = check_array(X, dtype=float)
        if self.bandwidth is not None and (
                isinstance(self.bandwidth, (bool, str)) or not isinstance(self.bandwidth, numbers.Real)
                or not self.bandwidth > 0):
            raise ValueError(f"bandwidth must be a positive number or None, not {self.bandwidth!r}")
        n, d = X.shape
        self.mean_, self.scale_ = standardiser(X)
        self.bandwidth_ = float(n ** (-1.0 / (d + 4)) if self.bandwidth is None else self.bandwidth)
        self.density_ = KernelDensity(bandwidth=self.bandwidth_, kernel=self.kernel)
        self.density_.fit((X - self.mean_) / self.scale_)
        return self

    def predict(self, X):
        """Anomaly score of every row of ``X``: the negative log density."""
        check_is_fitted(self, "density_")
        X = check_array(X, dtype=float)
        check_width(self, X, self.mean_.shape[0])
        return -self.density_.score_samples((X - self.mean_) / self.scale_)
