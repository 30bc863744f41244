"""`GeneralDetector`: an anomaly detector over any scikit-learn-style outlier learner.

The detector trains a copy of its base learner and reads anomaly labels and
scores from it through the predict function named:

- "predict": the learner's own labels (1 normal, -1 anomaly); scores from
  its ``decision_function`` (or ``score_samples``);
- "decision_function": scores from ``decision_function``; negative is
  anomalous (scikit-learn's outlier convention);
- "klav_log_liklihood": scores from ``score_samples``, a log-likelihood
  (density models such as ``GaussianMixture`` or ``KernelDensity``); a
  point is anomalous below the training log-likelihoods' quantile at the
  learner's ``contamination`` (0.1 when it has no numeric one);
- "fit_predict_score": the learner is trained afresh on the data scored
  (transductive learners such as ``LocalOutlierFactor``), labels from its
  ``fit_predict``, scores from ``negative_outlier_factor_`` (or
  ``score_samples``).

Raw scores are higher for normal points; ``anomaly_score`` gives them times
``score_sign`` (-1 by default, so that higher means more anomalous).
"""
import copy

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.ensemble import IsolationForest
from sklearn.utils.validation import check_is_fitted

__all__ = ["GeneralDetector"]

PREDICT_FUNCTIONS = ("predict", "klav_log_liklihood", "decision_function", "fit_predict_score")
_DEFAULT_CONTAMINATION = 0.1


def _raw_scores(learner, X):
    """Scores of ``learner`` for ``X``, higher for normal points."""
    for name in ("decision_function", "score_samples"):
        method = getattr(learner, name, None)
        if callable(method):
            return np.asarray(method(X), dtype=float).ravel()
    raise ValueError(f"base_learner {type(learner).__name__} gives no scores: it has neither "
                     f"decision_function nor score_samples")


class GeneralDetector(BaseEstimator):
    """Anomaly detector over a scikit-learn-style outlier learner.

    Parameters
    ----------
    base_learner : estimator or operator, default=None
        The learner; None takes ``IsolationForest()``.  It is copied at
        ``fit``: the object given stays untrained.
    fit_function : {"fit"}, default="fit"
        The learner's training method.
    predict_function : {"predict", "klav_log_liklihood", "decision_function", "fit_predict_score"}
        How labels and scores are read (see the module).
    score_sign : {1, -1}, default=-1
        Factor of the raw scores in ``anomaly_score``.

    Attributes
    ----------
    model_ : object
        The trained copy of the learner.
    threshold_ : float
        Raw score below which "klav_log_liklihood" labels a point anomalous.
    """

    def __init__(self, base_learner=None, fit_function="fit", predict_function="predict", score_sign=-1):
        self.base_learner = base_learner
        self.fit_function = fit_function
        self.predict_function = predict_function
        self.score_sign = score_sign

    def _check_settings(self):
        if self.fit_function != "fit":
            raise ValueError(f"fit_function must be 'fit', not {self.fit_function!r}")
        if self.predict_function not in PREDICT_FUNCTIONS:
            raise ValueError(f"predict_function must be one of {', '.join(map(repr, PREDICT_FUNCTIONS))}, "
                             f"not {self.predict_function!r}")
        if self.score_sign not in (1, -1) or isinstance(self.score_sign, bool):
            raise ValueError(f"score_sign must be 1 or -1, not {self.score_sign!r}")

    def _new_learner(self):
        learner = IsolationForest() if self.base_learner is None else self.base_learner
        if not callable(getattr(learner, self.fit_function, None)):
            raise ValueError(f"base_learner {type(learner).__name__} has no method {self.fit_function!r}")
        return copy.deepcopy(learner)

    def fit(self, X, y=None):
        """Train a copy of the base learner on ``X`` (``y`` is handed on); returns the detector."""
        self._check_settings()
        learner = self._new_learner()
        getattr(learner, self.fit_function)(X, y)
        self.model_ = learner
        self.threshold_ = 0.0
        if self.predict_function == "klav_log_liklihood":
            contamination = getattr(self.model_, "contamination", None)
            if not isinstance(contamination, float) or not 0 < contamination < 0.5:
                contamination = _DEFAULT_CONTAMINATION
            self.threshold_ = float(np.quantile(self._log_likelihood(X), contamination))
        return self

    def _log_likelihood(self, X):
        method = getattr(self.model_, "score_samples", None)
        if not callable(method):
            raise ValueError(f"predict_function 'klav_log_liklihood' needs a learner with score_samples; "
                             f"{type(self.model_).__name__} has none")
        return np.asarray(method(X), dtype=float).ravel()

    def _refit(self, X, y):
        learner = self._new_learner()
        labels = np.asarray(learner.fit_predict(X, y)).ravel()
        scores = getattr(learner, "negative_outlier_factor_", None)
        scores = _raw_scores(learner, X) if scores is None else np.asarray(scores, dtype=float).ravel()
        return labels, scores

    def decision_function(self, X):
        """Raw scores of ``X``: higher for normal points (see the module for each predict function)."""
        check_is_fitted(self, "model_")
        if self.predict_function == "klav_log_liklihood":
            return self._log_likelihood(X) - self.threshold_
        if self.predict_function == "fit_predict_score":
            return self._refit(X, None)[1]
        return _raw_scores(self.model_, X)

    def predict(self, X, y=None):
        """Labels of ``X``: -1 anomaly, 1 normal (``y`` is handed to a refitted learner only)."""
        check_is_fitted(self, "model_")
        if self.predict_function == "predict":
            return np.asarray(self.model_.predict(X)).ravel()
        if self.predict_function == "fit_predict_score":
            return self._refit(X, y)[0]
        return np.where(self.decision_function(X) < 0, -1, 1)

    def anomaly_score(self, X, y=None):
        """``score_sign`` times the raw scores of ``X`` (higher is more anomalous with the default -1)."""
        check_is_fitted(self, "model_")
        if self.predict_function == "fit_predict_score":
            return self.score_sign * self._refit(X, y)[1]
        return self.score_sign * self.decision_function(X)
