"""Anomaly detector by principal-component reconstruction error."""
import numpy as np
from sklearn.base import BaseEstimator
from sklearn.decomposition import PCA
from sklearn.utils.validation import check_array, check_is_fitted

from ._checks import check_share

__all__ = ["AnomalyPCA"]


class AnomalyPCA(BaseEstimator):
    """Scores a row by its squared distance to its projection on the leading
    principal components of the training rows.

    Parameters
    ----------
    n_components : int, float or None, default 0.9
        As for scikit-learn's `PCA` (a float keeps that share of variance).
    contamination : float in (0, 0.5], default 0.05
        Share of training rows above the label threshold.
    """

    def __init__(self, n_components=0.9, contamination=0.05):
        self.n_components = n_components
        self.contamination = contamination

    def fit(self, X, y=None):
        """Fit the components and the label threshold; returns self."""
        check_share(self.contamination, "contamination")
        X = check_array(X, dtype=np.float64)
        self.pca_ = PCA(n_components=self.n_components).fit(X)
        self.threshold_ = np.quantile(self.anomaly_score(X), 1 - self.contamination)
        return self

    def anomaly_score(self, X):
        """Reconstruction error of every row (higher is more anomalous)."""
        check_is_fitted(self, "pca_")
        X = check_array(X, dtype=np.float64)
        back = self.pca_.inverse_transform(self.pca_.transform(X))
        return ((X - back) ** 2).sum(axis=1)

    def predict(self, X):
        """-1 for rows scoring above the threshold, 1 otherwise."""
        return np.where(self.anomaly_score(X) > self.threshold_, -1, 1)
