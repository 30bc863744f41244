"""Anomaly detector by distance to the nearest training rows."""
import numpy as np
from sklearn.base import BaseEstimator
from sklearn.neighbors import NearestNeighbors
from sklearn.utils.validation import check_array, check_is_fitted

from ._checks import check_share

__all__ = ["NearestNeighborAnomalyModel"]


class NearestNeighborAnomalyModel(BaseEstimator):
    """Scores a row by its mean distance to its ``n_neighbors`` nearest
    training rows.  For the label threshold a training row does not count as
    its own neighbour; a row given to `anomaly_score` or `predict` is measured
    against every training row, itself included when it is one (training rows
    scored again score lower, so fewer than ``contamination`` of them are flagged).

    Parameters
    ----------
    n_neighbors : int, default 5
    contamination : float in (0, 0.5], default 0.05
        Share of training rows above the label threshold.
    """

    def __init__(self, n_neighbors=5, contamination=0.05):
        self.n_neighbors = n_neighbors
        self.contamination = contamination

    def fit(self, X, y=None):
        """Index the training rows and fix the label threshold; returns self."""
        check_share(self.contamination, "contamination")
        X = check_array(X, dtype=np.float64)
        if not isinstance(self.n_neighbors, (int, np.integer)) or not 1 <= self.n_neighbors < len(X):
            raise ValueError(f"n_neighbors must be an integer in [1, {len(X) - 1}], "
                             f"got {self.n_neighbors!r}")
        self.index_ = NearestNeighbors(n_neighbors=self.n_neighbors + 1).fit(X)
        distances, _ = self.index_.kneighbors(X)
        self.threshold_ = np.quantile(distances[:, 1:].mean(axis=1), 1 - self.contamination)
        return self

    def anomaly_score(self, X):
        """Mean distance of every row to its nearest training rows."""
        check_is_fitted(self, "index_")
        X = check_array(X, dtype=np.float64)
        distances, _ = self.index_.kneighbors(X, n_neighbors=self.n_neighbors)
        return distances.mean(axis=1)

    def predict(self, X):
        """-1 for rows scoring above the threshold, 1 otherwise."""
        return np.where(self.anomaly_score(X) > self.threshold_, -1, 1)
