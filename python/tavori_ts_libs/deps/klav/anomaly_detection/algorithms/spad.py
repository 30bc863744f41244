"""`SPAD`: simple probabilistic anomaly detection over binned features.

Every column is cut into ``n_bins`` equal-width bins over its training
range (None: Sturges' rule, ceil(log2 n) + 1); a value outside the range
falls into a bin of its own that no training row occupies.  With ``c`` the
training rows in a value's bin, the column's probability of the value is
(c + 1) / (n + b + 1), Laplace-smoothed over the b bins and the outside bin.
The score of a row is the negative sum of the log probabilities of its
values, so rare combinations of bins score high.
"""
import numpy as np
from sklearn.base import BaseEstimator
from sklearn.utils.validation import check_array, check_is_fitted

__all__ = ["SPAD"]


class SPAD(BaseEstimator):
    """Binned-probability anomaly detector.

    Parameters
    ----------
    n_bins : int or None, default=None
        Bins per column; None takes Sturges' rule.

    Attributes
    ----------
    edges_ : list of ndarray
        Bin edges of every column.
    log_prob_ : list of ndarray
        Log probability of every bin of a column, the outside bin last.
    """

    def __init__(self, n_bins=None):
        self.n_bins = n_bins

    def fit(self, X, y=None):
        """Count the training rows ``X`` per bin (``y`` is ignored); returns the detector."""
        X = check_array(X, dtype=float)
        n = X.shape[0]
        if self.n_bins is None:
            bins = int(np.ceil(np.log2(n))) + 1
        elif isinstance(self.n_bins, (int, np.integer)) and self.n_bins >= 1:
            bins = int(self.n_bins)
        else:
            raise ValueError(f"n_bins must be a positive int or None, not {self.n_bins!r}")
        self.n_bins_ = bins
        self.edges_, self.log_prob_ = [], []
        for column in X.T:
            low, high = column.min(), column.max()
            edges = np.linspace(low, high if high > low else low + 1.0, bins + 1)
            counts = np.bincount(self._bin(column, edges), minlength=bins + 1)
            self.edges_.append(edges)
            self.log_prob_.append(np.log((counts + 1.0) / (n + bins + 1.0)))
        return self

    @staticmethod
    def _bin(column, edges):
        """Bin of every value: 0 ... b - 1 inside the edges, b outside them."""
        bins = len(edges) - 1
        index = np.clip(np.searchsorted(edges, column, side="right") - 1, 0, bins - 1)
        index[(column < edges[0]) | (column > edges[-1])] = bins
        return index

    def predict(self, X):
        """Anomaly score of every row of ``X``: minus the summed log probabilities."""
        check_is_fitted(self, "log_prob_")
        X = check_array(X, dtype=float)
        if X.shape[1] != len(self.edges_):
            raise ValueError(f"X has {X.shape[1]} columns; the detector was fitted on {len(self.edges_)}")
        score = np.zeros(X.shape[0])
        for column, edges, log_prob in zip(X.T, self.edges_, self.log_prob_):
            score -= log_prob[self._bin(column, edges)]
        return score
