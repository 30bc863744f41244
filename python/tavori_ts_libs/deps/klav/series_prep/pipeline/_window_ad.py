"""Window anomaly pipeline: flatten the series into lag windows, score every
window with an outlier model, and give every row the highest score of the
windows that hold it."""
import numpy as np
from sklearn.base import BaseEstimator, clone
from sklearn.preprocessing import StandardScaler
from sklearn.utils.validation import check_is_fitted

from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.nearest_neighbor import (
    NearestNeighborAnomalyModel,
)
from tavori_ts_libs.deps.klav.preprocessing.lag_feature_transforms import Flatten

__all__ = ["WindowAD"]


class WindowAD(BaseEstimator):
    """Anomaly detection over sliding windows of a series table.

    Parameters
    ----------
    feature_columns : list of int or None, default None
        Columns the windows read; None takes every column but the time column.
    target_columns : list of int or None, default None
        Kept for the framework's column conversion; the windows read the
        feature columns only.
    time_column : int or None, default None
        Timestamp column: left out of the default feature columns; its values
        are never read.
    lookback_win : int, default 8
        Rows per window.
    base_learner : estimator or None, default None
        Outlier model with ``fit`` and ``anomaly_score`` (higher is more
        anomalous); None uses `NearestNeighborAnomalyModel`.
    contamination : float in (0, 0.5], default 0.05
        Share of training rows labelled anomalous by ``predict``.
    """

    def __init__(self, feature_columns=None, target_columns=None, time_column=None,
                 lookback_win=8, base_learner=None, contamination=0.05):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.time_column = time_column
        self.lookback_win = lookback_win
        self.base_learner = base_learner
        self.contamination = contamination

    def _windows(self, X):
        X = np.asarray(X)
        if X.ndim == 1:
            X = X.reshape(-1, 1)
        flatten = Flatten(feature_columns=self.feature_columns, target_columns=self.feature_columns,
                          lookback_win=self.lookback_win, pred_win=1,
                          time_column=self.time_column)
        # The last window also holds the final row: pad one row so it has a target.
        padded = np.concatenate([X, X[-1:]])
        rows, _ = flatten.fit(padded).transform(padded)
        return rows, len(X)

    def _row_scores(self, X):
        rows, n = self._windows(X)
        window_scores = self.learner_.anomaly_score(self.scaler_.transform(rows))
        scores = np.full(n, -np.inf)
        L = self.lookback_win
        for w, score in enumerate(window_scores):  # window w holds rows w .. w + L - 1
            np.maximum(scores[w:w + L], score, out=scores[w:w + L])
        return scores

    def fit(self, X, y=None):
        """Fit the outlier model on the windows of ``X``; ``y`` is ignored.  Returns self."""
        if not isinstance(self.lookback_win, (int, np.integer)) or self.lookback_win < 1:
            raise ValueError(f"lookback_win must be an integer of at least 1, got {self.lookback_win!r}")
        if not 0 < self.contamination <= 0.5:
            raise ValueError(f"contamination must be in (0, 0.5], got {self.contamination!r}")
        rows, _ = self._windows(X)
        self.scaler_ = StandardScaler().fit(rows)
        learner = NearestNeighborAnomalyModel() if self.base_learner is None else self.base_learner
        self.learner_ = clone(learner).fit(self.scaler_.transform(rows))
        self.threshold_ = np.quantile(self._row_scores(X), 1 - self.contamination)
        return self

    def anomaly_score(self, X):
        """Score of every row of ``X``: the highest score of the windows holding it."""
        check_is_fitted(self, "learner_")
        return self._row_scores(X)

    def predict(self, X):
        """-1 for rows scoring above the training threshold, 1 otherwise."""
        return np.where(self.anomaly_score(X) > self.threshold_, -1, 1)
