"""`KDE`: anomaly scores from a kernel density estimate.

Features are standardised by their training mean and standard deviation
(a constant column keeps scale 1); the score of a row is the negative log
density of the fitted estimate at that row, so higher means more anomalous.

The density over up to ``max_leaves`` training rows is the exact sum of one
kernel per row, computed directly in chunks (scikit-learn's tree sum lost the
density of rows far from the training rows, by up to hundreds in the score,
and grew with the square of the rows; for the compact kernels at Scott's
bandwidth, near n^1.5).
An exact sum costs training rows times scored rows, so beyond that the rows
are grouped into fewer than ``2 * max_leaves`` leaves of a median-split tree
and each leaf enters the sum as the kernel with the mass, mean and covariance
of its rows' kernels, kept within the exact bounds given by the kernels of the
scored row's nearest training rows (`LeafKernels`).  Fit then costs n log n
and scoring grows linearly with the scored rows (for a few columns, where a
KD-tree finds neighbours fast).
"""
import numbers

from sklearn.base import BaseEstimator
from sklearn.utils.validation import check_array, check_is_fitted

from ._checks import as_floats, check_width
from ._leaf_density import LOG_KERNELS, LeafKernels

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
        A kernel of scikit-learn's `KernelDensity`: "gaussian", "tophat",
        "epanechnikov", "exponential", "linear" or "cosine".
    max_leaves : int, default=2048
        Training rows up to which the density is exact; beyond, the
        leaves of the summarising tree number below twice this, each of at
        most ``ceil(n / max_leaves)`` rows.

    Attributes
    ----------
    density_ : LeafKernels or KernelDensity
        The estimate over the standardised training rows: `LeafKernels` (a
        leaf per row up to ``max_leaves`` rows); scikit-learn's
        `KernelDensity` in detectors pickled before the leaves existed.
    bandwidth_ : float
        The bandwidth used.
    """

    def __init__(self, bandwidth=None, kernel="gaussian", max_leaves=2048):
        self.bandwidth = bandwidth
        self.kernel = kernel
        self.max_leaves = max_leaves

    def __setstate__(self, state):
        # a detector pickled before the leaves existed summed every row exactly
        state.setdefault("max_leaves", 2048)
        super().__setstate__(state)

    def fit(self, X, y=None):
        """Fit the density on ``X`` (``y`` is ignored); returns the detector."""
        X = check_array(X, dtype=float)
        if self.bandwidth is not None and (
                isinstance(self.bandwidth, (bool, str)) or not isinstance(self.bandwidth, numbers.Real)
                or not self.bandwidth > 0):
            raise ValueError(f"bandwidth must be a positive number or None, not {self.bandwidth!r}")
        if (isinstance(self.max_leaves, bool) or not isinstance(self.max_leaves, numbers.Integral)
                or self.max_leaves < 1):
            raise ValueError(f"max_leaves must be a positive int, not {self.max_leaves!r}")
        if not isinstance(self.kernel, str) or self.kernel not in LOG_KERNELS:
            raise ValueError(f"kernel must be one of {', '.join(LOG_KERNELS)}, not {self.kernel!r}")
        n, d = X.shape
        self.mean_, self.scale_ = standardiser(X)
        self.bandwidth_ = float(n ** (-1.0 / (d + 4)) if self.bandwidth is None else self.bandwidth)
        Z = (X - self.mean_) / self.scale_
        self.density_ = LeafKernels(Z, self.bandwidth_, int(self.max_leaves), self.kernel)
        return self

    def predict(self, X):
        """Anomaly score of every row of ``X``: the negative log density."""
        check_is_fitted(self, "density_")
        X = check_array(X, dtype=float)
        check_width(self, X, self.mean_.shape[0])
        Z = (X - self.mean_) / self.scale_
        if isinstance(self.density_, LeafKernels):
            return -self.density_.log_density(Z)
        return -self.density_.score_samples(Z)
