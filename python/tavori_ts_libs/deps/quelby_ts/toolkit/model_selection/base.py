"""Base of the toolkit's cross-validators: an outlier labeller of the class
``_WRAPPED_CLASS`` checked against labelled data."""
import numpy as np
from sklearn.model_selection import TimeSeriesSplit

__all__ = ["CrossValidator"]


class CrossValidator:
    """Builds ``_WRAPPED_CLASS`` from the constructor arguments and scores it
    over time-ordered folds.

    ``fit``, ``predict`` and ``anomaly_score`` reach the wrapped labeller;
    ``cross_validate(X, y, n_splits=3)`` fits on each training fold and
    returns, per test fold, the share of rows whose label (-1 anomaly, 1
    normal) matches ``y``.
    """

    _WRAPPED_CLASS = None

    def __init__(self, *args, **kwargs):
        if not isinstance(self._WRAPPED_CLASS, type):
            raise ValueError(f"{type(self).__name__}._WRAPPED_CLASS must be a class, "
                             f"got {self._WRAPPED_CLASS!r}")
        self._wrapped_model = self._WRAPPED_CLASS(*args, **kwargs)

    def fit(self, X, y=None):
        """Fit the wrapped labeller; returns self."""
        self._wrapped_model.fit(X, y)
        return self

    def predict(self, X):
        """Labels of the wrapped labeller."""
        return self._wrapped_model.predict(X)

    def anomaly_score(self, X):
        """Scores of the wrapped labeller."""
        return self._wrapped_model.anomaly_score(X)

    def cross_validate(self, X, y, n_splits=3):
        """Label agreement with ``y`` (one label per row, flat or as one column) on each
        of ``n_splits`` time-ordered test folds."""
        X, y = np.asarray(X), np.asarray(y)
        if y.ndim == 2 and y.shape[1] == 1:
            y = y[:, 0]
        if y.ndim != 1:
            raise ValueError(f"y: one label per row is allowed (a flat array or one column), "
                             f"got shape {y.shape}")
        if len(X) != len(y):
            raise ValueError(f"X has {len(X)} rows but y has {len(y)} labels")
        scores = []
        for train, test in TimeSeriesSplit(n_splits=n_splits).split(X):
            model = self._WRAPPED_CLASS(**self._wrapped_model.get_params()).fit(X[train])
            labels = np.asarray(model.predict(X[test])).reshape(-1)
            scores.append(float(np.mean(labels == y[test])))
        return scores
