"""`AnomalyEnsembler`: one anomaly score from several detectors.

Each member detector (an object with ``fit`` and ``predict`` giving anomaly
scores) is fitted on the training rows; its scores are put on a common scale
by the median and the median absolute deviation (times 1.4826; 1 when zero)
of its training scores, and the standardised scores are averaged (or their
maximum taken).  Without members the ensemble is a `KDE`, a
`LOFNearestNeighborAnomalyModel` and an `ExtendedIsolationForest`.
"""
import copy

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.utils.validation import check_array, check_is_fitted

from tavori_ts_libs.deps.klav.anomaly_detection.algorithms._lof_nearest_neighbor import (
    LOFNearestNeighborAnomalyModel,
)
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.extended_isolation_forest import (
    ExtendedIsolationForest,
)
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.kde import KDE
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.oob import robust_scale

from ._checks import check_width

__all__ = ["AnomalyEnsembler"]

AGGREGATIONS = {"mean": np.mean, "max": np.max}


class AnomalyEnsembler(BaseEstimator):
    """Ensemble of anomaly detectors with standardised scores.

    Parameters
    ----------
    estimators : list of detectors or None, default=None
        The members; they are copied at ``fit``, the objects given stay
        untrained.  None takes the three default members (module text).
    aggregation : {"mean", "max"}, default="mean"
        How the standardised scores of a row are joined.
    random_state : int or None, default=None
        Seed of the default extended isolation forest.

    Attributes
    ----------
    estimators_ : list
        The fitted members.
    centers_, scales_ : ndarray
        Median and scale of every member's training scores.
    """

    def __init__(self, estimators=None, aggregation="mean", random_state=None):
        self.estimators = estimators
        self.aggregation = aggregation
        self.random_state = random_state

    def _members(self):
        if self.estimators is None:
            return [KDE(), LOFNearestNeighborAnomalyModel(),
                    ExtendedIsolationForest(random_state=self.random_state)]
        if isinstance(self.estimators, (str, bytes)) or not isinstance(self.estimators, (list, tuple)):
            raise TypeError(f"estimators must be a list of detectors or None, got {self.estimators!r}")
        if len(self.estimators) == 0:
            raise ValueError("estimators must hold at least one detector, or be None")
        for member in self.estimators:
            if not (hasattr(member, "fit") and hasattr(member, "predict")):
                raise TypeError(
                    f"estimators must hold detectors with fit and predict, got {member!r}")
        return [copy.deepcopy(member) for member in self.estimators]

    def fit(self, X, y=None):
        """Fit every member on ``X`` (``y`` is handed on); returns the ensemble."""
        if self.aggregation not in AGGREGATIONS:
            raise ValueError(f"aggregation must be one of {sorted(AGGREGATIONS)}, not {self.aggregation!r}")
        X = check_array(X, dtype=float)
        self.n_features_in_ = X.shape[1]
        self.estimators_ = [member.fit(X, y) for member in self._members()]
        train = [np.asarray(member.predict(X), dtype=float) for member in self.estimators_]
        self.centers_ = np.array([np.median(scores) for scores in train])
        self.scales_ = np.array([robust_scale(scores) for scores in train])
        return self

    def standardised_scores(self, X):
        """Matrix of the members' standardised scores, one column per member."""
        check_is_fitted(self, "estimators_")
        X = check_array(X, dtype=float)
        n_columns = getattr(self, "n_features_in_", None)  # absent from ensembles pickled before it was kept
        if n_columns is not None:
            check_width(self, X, n_columns)
        scores = np.column_stack([np.asarray(m.predict(X), dtype=float) for m in self.estimators_])
        return (scores - self.centers_) / self.scales_

    def predict(self, X):
        """Anomaly score of every row of ``X``: the joined standardised scores."""
        return AGGREGATIONS[self.aggregation](self.standardised_scores(X), axis=1)
