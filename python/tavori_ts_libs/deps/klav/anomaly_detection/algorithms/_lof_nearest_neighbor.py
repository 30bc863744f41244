"""`LOFNearestNeighborAnomalyModel`: local outlier factor of new rows against
the training rows.

With k = min(n_neighbors, n_train - 1), the k-distance of a training row is
the distance to its k-th nearest other training row; the reachability
distance of a row to a training neighbour o is max(distance, k-distance of
o); the local reachability density (lrd) of a row is the inverse of its mean
reachability distance to its k nearest training rows (plus 1e-10).  The
score of a row is the mean lrd of its neighbours divided by its own lrd:
about 1 inside a cluster, higher for rows in sparser places than their
neighbours.
"""
import numpy as np
from sklearn.base import BaseEstimator
from sklearn.neighbors import NearestNeighbors
from sklearn.utils.validation import check_array, check_is_fitted

__all__ = ["LOFNearestNeighborAnomalyModel"]

_EPS = 1e-10


class LOFNearestNeighborAnomalyModel(BaseEstimator):
    """Local outlier factor detector over nearest neighbours.

    Parameters
    ----------
    n_neighbors : int, default=20
        Neighbours per row; capped at one fewer than the training rows.
    metric : str, default="minkowski"
        Distance of scikit-learn's `NearestNeighbors`.
    p : int, default=2
        Power of the Minkowski distance.

    Attributes
    ----------
    neighbors_ : NearestNeighbors
        Index of the training rows.
    k_distance_, lrd_ : ndarray of shape (n_train,)
        k-distance and local reachability density of the training rows.
    """

    def __init__(self, n_neighbors=20, metric="minkowski", p=2):
        self.n_neighbors = n_neighbors
        self.metric = metric
        self.p = p

    def fit(self, X, y=None):
        """Index the training rows ``X`` (``y`` is ignored); returns the detector."""
        X = check_array(X, dtype=float, ensure_min_samples=2)
        if not isinstance(self.n_neighbors, (int, np.integer)) or self.n_neighbors < 1:
            raise ValueError(f"n_neighbors must be a positive int, not {self.n_neighbors!r}")
        self.n_neighbors_ = min(int(self.n_neighbors), X.shape[0] - 1)
        self.neighbors_ = NearestNeighbors(n_neighbors=self.n_neighbors_, metric=self.metric, p=self.p)
        self.neighbors_.fit(X)
        distances, indices = self.neighbors_.kneighbors()
        self.k_distance_ = distances[:, -1]
        self.lrd_ = self._lrd(distances, indices)
        return self

    def _lrd(self, distances, indices):
        reach = np.maximum(distances, self.k_distance_[indices])
        return 1.0 / (reach.mean(axis=1) + _EPS)

    def predict(self, X):
        """Local outlier factor of every row of ``X`` against the training rows."""
        check_is_fitted(self, "lrd_")
        X = check_array(X, dtype=float)
        distances, indices = self.neighbors_.kneighbors(X)
        return self.lrd_[indices].mean(axis=1) / self._lrd(distances, indices)
