"""Rule-based outlier labellers used to check anomaly pipelines: extreme values
and flat lines.  Both take a series matrix and label rows -1 (anomaly) or 1."""
import numpy as np
from sklearn.base import BaseEstimator
from sklearn.utils.validation import check_array, check_is_fitted

__all__ = ["ExtremeOutlier", "FlatLineOutlier"]


class ExtremeOutlier(BaseEstimator):
    """Rows whose value lies more than ``n_iqr`` interquartile ranges outside
    the training quartiles in any column.

    Parameters
    ----------
    n_iqr : float, default 3.0
    """

    def __init__(self, n_iqr=3.0):
        self.n_iqr = n_iqr

    def fit(self, X, y=None):
        """Learn the quartiles of every column; returns self."""
        if not self.n_iqr >= 0:
            raise ValueError(f"n_iqr must be zero or positive, got {self.n_iqr!r}")
        X = check_array(X, dtype=np.float64)
        self.q1_, self.q3_ = np.percentile(X, [25, 75], axis=0)
        return self

    def anomaly_score(self, X):
        """Largest distance outside the quartile box, in interquartile ranges."""
        check_is_fitted(self, "q1_")
        X = check_array(X, dtype=np.float64)
        iqr = np.where(self.q3_ > self.q1_, self.q3_ - self.q1_, 1.0)
        outside = np.maximum(self.q1_ - X, X - self.q3_) / iqr
        return np.maximum(outside, 0).max(axis=1)

    def predict(self, X):
        """-1 for rows beyond ``n_iqr`` interquartile ranges, 1 otherwise."""
        return np.where(self.anomaly_score(X) > self.n_iqr, -1, 1)


class FlatLineOutlier(BaseEstimator):
    """Rows inside a run of at least ``min_length`` equal values of a column.

    Parameters
    ----------
    min_length : int, default 5
    tolerance : float, default 0.0
        Largest change between neighbouring values that still counts as flat.
    """

    def __init__(self, min_length=5, tolerance=0.0):
        self.min_length = min_length
        self.tolerance = tolerance

    def fit(self, X, y=None):
        """Check the settings; the labeller learns nothing.  Returns self."""
        if not isinstance(self.min_length, (int, np.integer)) or self.min_length < 2:
            raise ValueError(f"min_length must be an integer of at least 2, got {self.min_length!r}")
        if not self.tolerance >= 0:
            raise ValueError(f"tolerance must be zero or positive, got {self.tolerance!r}")
        check_array(X, dtype=np.float64)
        self.fitted_ = True
        return self

    def anomaly_score(self, X):
        """Length of the flat run each row lies in (1 for a row in no run), largest over columns."""
        check_is_fitted(self, "fitted_")
        X = check_array(X, dtype=np.float64)
        score = np.ones(len(X))
        for column in X.T:
            flat = np.abs(np.diff(column)) <= self.tolerance
            start = 0
            for i in range(1, len(column) + 1):
                if i == len(column) or not flat[i - 1]:
                    score[start:i] = np.maximum(score[start:i], i - start)
                    start = i
        return score

    def predict(self, X):
        """-1 for rows in a flat run of at least ``min_length`` values, 1 otherwise."""
        return np.where(self.anomaly_score(X) >= self.min_length, -1, 1)
