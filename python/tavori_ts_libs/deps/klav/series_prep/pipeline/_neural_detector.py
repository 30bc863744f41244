"""`NeuralDetector`: an ensemble of forecast-residual anomaly detectors.

Every member is a `ForecastDetector` with its own forecasting steps and
window settings.  The ensemble fits a fresh copy of each member on the same
series and keeps, row by row and error column by error column, the smallest
residual that any member made: a point counts as anomalous only where every
member forecast it badly.  Scores, thresholds and labels are those of
`ForecastDetector`, computed on the combined residuals.
"""
import logging

import numpy as np
from sklearn.base import clone

from tavori_ts_libs.deps.klav.series_prep.pipeline import ForecastDetector

LOGGER = logging.getLogger(__name__)

__all__ = ["NeuralDetector"]


class NeuralDetector(ForecastDetector):
    """Ensemble of forecast detectors combined by the smallest residual.

    Parameters
    ----------
    steps : list of ForecastDetector
        Unfitted member templates; each is cloned and fitted by `fit`.  Members
        must give error arrays of one shape for the same input (pad in front:
        ``store_lookback_history=True`` makes their errors for new data line
        up whatever their look-back windows).
    distance_metric : {"min"}, default "min"
        Rule that combines the members' errors.
    observation_window : int, default 10
    scoring_method : str, default "Chi-Square"
    scoring_threshold : float, default 10
        Scoring settings, as in `ForecastDetector`.

    Attributes
    ----------
    estimators_ : list of ForecastDetector
        Fitted copies of ``steps``, in order.
    training_error_ : ndarray of shape (n_rows, n_error_columns)
        Combined training residuals.
    """

    def __init__(self, steps, distance_metric="min", observation_window=10,
                 scoring_method="Chi-Square", scoring_threshold=10):
        # The forecasting settings belong to the members: the constructor of
        # the forecasting base is not run.
        self.steps = steps
        self.distance_metric = distance_metric
        self.observation_window = observation_window
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold
        self.scoring_noise_adjustment = None

    def _aggregate_residuals(self, residuals, distance_metric="min"):
        """Combine equally shaped member error arrays: the smallest value at
        each position, NaN of single members ignored (NaN where all are NaN)."""
        if isinstance(distance_metric, str) and distance_metric == "min":
            stacked = np.array(residuals, dtype=np.float64)
            if stacked.shape[0] == 0:
                raise ValueError("NeuralDetector needs at least one member in steps")
            # fmin skips a NaN beside a number and keeps NaN where all are NaN
            return np.fmin.reduce(stacked, axis=0)
        raise Exception("Allowed distance metrics in NeuralDetector are ['min']")

    def fit(self, X):
        """Fit a fresh copy of every member on ``X`` and combine their training
        residuals into `training_error_`; returns the detector."""
        self.estimators_ = [clone(member) for member in self.steps]
        errors = []
        for member in self.estimators_:
            member.fit(X)
            errors.append(member.training_error_)
        self.training_error_ = self._aggregate_residuals(errors, self.distance_metric)
        return self

    def prediction_error(self, X, append_training_error=False):
        """Combined residuals of the members for ``X`` (with the combined
        training residuals in front when ``append_training_error``)."""
        errors = [member.prediction_error(X, append_training_error=append_training_error)
                  for member in self.estimators_]
        return self._aggregate_residuals(errors, self.distance_metric)
