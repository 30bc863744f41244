"""Scorers for anomaly models, built by name for scikit-learn's model selection."""
import numpy as np
from sklearn.metrics import (accuracy_score, average_precision_score, balanced_accuracy_score,
                             f1_score, make_scorer, precision_score, recall_score)

from tavori_ts_libs.anomaly_detection.estimators.constants import ANOMALY
from tavori_ts_libs.anomaly_detection.utils.metrics import (get_pa_metric, pr_auc_score,
                                                            roc_auc_score, score_with_time_column)
from tavori_ts_libs.deps.klav.anomaly_detection.metrics import (
    accuracy_score_with_time_column, balanced_accuracy_score_with_time_column)

_PA_K = 0.2


def _one_column(scores):
    scores = np.asarray(scores, dtype=float)
    return scores.ravel() if scores.ndim == 2 and scores.shape[1] == 1 else scores


def _anomaly_scores(estimator, X):
    """Continuous scores of the rows of ``X``, higher for rows more likely anomalous.

    The first of these that the estimator offers:

    - ``decision_function``: a classifier's (one with ``classes_``) grows
      toward its second class; a detector without ``classes_`` is read like
      scikit-learn's outlier detectors, whose decision function grows toward
      normal rows.  As in scikit-learn's scorers, one that raises
      AttributeError or NotImplementedError (a wrapper's method that the
      model it holds lacks) passes on to the next;
    - ``predict_proba`` of a classifier: the column of `ANOMALY`;
    - ``anomaly_score``, this library's detector score, growing toward anomalies;
    - ``score_samples``, growing toward normal rows like a detector's
      decision function.

    Raises
    ------
    ValueError
        When the classifier's ``classes_`` lack `ANOMALY`, or the estimator
        offers none of the four.
    """
    classes = getattr(estimator, "classes_", None)
    if classes is not None:
        classes = list(np.asarray(classes).ravel())
        if ANOMALY not in classes:
            raise ValueError(f"pos_label={ANOMALY} is not a valid label: it should be one of {classes}")
    if hasattr(estimator, "decision_function"):
        try:
            scores = _one_column(estimator.decision_function(X))
        except (AttributeError, NotImplementedError):
            scores = None
        if scores is not None:
            grows_toward_anomaly = classes is not None and classes[0] != ANOMALY
            return scores if grows_toward_anomaly else -scores
    if classes is not None and hasattr(estimator, "predict_proba"):
        return np.asarray(estimator.predict_proba(X))[:, classes.index(ANOMALY)]
    if hasattr(estimator, "anomaly_score"):
        return _one_column(estimator.anomaly_score(X))
    if hasattr(estimator, "score_samples"):
        return -_one_column(estimator.score_samples(X))
    raise ValueError(f"{type(estimator).__name__} gives no continuous score to rank rows by: it needs "
                     "decision_function, predict_proba, anomaly_score or score_samples")


class _ThresholdScorer:
    """Scorer of a score function on an estimator's continuous scores (see `_anomaly_scores`).

    Called like scikit-learn's scorers, ``scorer(estimator, X, y_true,
    sample_weight=None)``; the score function gets the true labels, the
    scores and the keywords given here.  Unlike scikit-learn's threshold
    scorers it needs no ``classes_``, which outlier detectors lack.
    """

    def __init__(self, score_func, **kwargs):
        self._score_func = score_func
        self._kwargs = kwargs

    def __call__(self, estimator, X, y_true, sample_weight=None):
        kwargs = dict(self._kwargs)
        if sample_weight is not None:
            kwargs["sample_weight"] = sample_weight
        return self._score_func(y_true, _anomaly_scores(estimator, X), **kwargs)

    def __repr__(self):
        name = getattr(self._score_func, "__name__", repr(self._score_func))
        kwargs = "".join(f", {key}={value!r}" for key, value in self._kwargs.items())
        return f"make_scorer({name}, needs_threshold=True{kwargs})"


def _plain_scorer(scoring):
    """Scorer of the table used without a time column, None for a name outside it."""
    if scoring == "f1":
        return make_scorer(f1_score, pos_label=ANOMALY)
    if scoring == "f1_macro":
        return make_scorer(f1_score, pos_label=ANOMALY, average="macro")
    if scoring == "f1_micro":
        return make_scorer(f1_score, pos_label=ANOMALY, average="micro")
    if scoring == "f1_weighted":
        return make_scorer(f1_score, pos_label=ANOMALY, average="weighted")
    if scoring == "f1_pa":
        return make_scorer(get_pa_metric(f1_score, K=_PA_K), pos_label=ANOMALY)
    if scoring == "precision":
        return make_scorer(precision_score, pos_label=ANOMALY)
    if scoring == "recall":
        return make_scorer(recall_score, pos_label=ANOMALY)
    if scoring == "accuracy":
        return make_scorer(accuracy_score)
    if scoring == "balanced_accuracy":
        return make_scorer(balanced_accuracy_score)
    if scoring == "roc_auc":
        return _ThresholdScorer(roc_auc_score, pos_label=ANOMALY)
    if scoring == "average_precision":
        return _ThresholdScorer(average_precision_score, pos_label=ANOMALY)
    if scoring == "pr_auc":
        return _ThresholdScorer(pr_auc_score, pos_label=ANOMALY)
    return None


def _time_column_scorer(scoring, time_column):
    """Scorer of the table used with a time column, None for a name outside it."""
    if scoring == "f1":
        return make_scorer(score_with_time_column(f1_score, time_column=time_column),
                           pos_label=ANOMALY)
    if scoring == "f1_pa":
        return make_scorer(score_with_time_column(get_pa_metric(f1_score, K=_PA_K),
                                                  time_column=time_column),
                           pos_label=ANOMALY)
    if scoring == "accuracy":
        return make_scorer(accuracy_score_with_time_column, time_column=time_column)
    if scoring == "balanced_accuracy":
        return make_scorer(balanced_accuracy_score_with_time_column, time_column=time_column)
    if scoring == "precision":
        return make_scorer(score_with_time_column(precision_score, time_column=time_column),
                           pos_label=ANOMALY)
    if scoring == "recall":
        return make_scorer(score_with_time_column(recall_score, time_column=time_column),
                           pos_label=ANOMALY)
    if scoring == "roc_auc":
        return _ThresholdScorer(score_with_time_column(roc_auc_score, time_column=time_column),
                                pos_label=ANOMALY)
    if scoring == "average_precision":
        return _ThresholdScorer(score_with_time_column(average_precision_score,
                                                       time_column=time_column),
                                pos_label=ANOMALY)
    if scoring == "pr_auc":
        return _ThresholdScorer(score_with_time_column(pr_auc_score, time_column=time_column),
                                pos_label=ANOMALY)
    return None


def get_scorer_(scoring="f1", time_column=None):
    """Scorer for anomaly models by name; greater is better.

    Parameters
    ----------
    scoring : str, default="f1"
        "f1", "f1_macro", "f1_micro", "f1_weighted", "f1_pa", "precision",
        "recall", "accuracy", "balanced_accuracy", "roc_auc",
        "average_precision" or "pr_auc"; with a time column the three
        averaged F1 names are not offered.
    time_column : int, str or None, default=None
        The time column whose stamps the score functions read; None or -1
        for none.

    Returns
    -------
    callable
        A new scikit-learn scorer ``scorer(estimator, X, y_true)``.  Every
        scorer but "accuracy" and "balanced_accuracy" takes `ANOMALY` as the
        positive label; "roc_auc", "average_precision" and "pr_auc" score the
        estimator's continuous output, higher meaning more anomalous, and need
        no ``classes_``: the decision function of a detector without
        ``classes_`` (scikit-learn's outlier detectors) grows toward normal
        rows and is negated, a classifier's follows its ``classes_`` as in
        scikit-learn, and this library's detectors give their
        ``anomaly_score``.

    Raises
    ------
    ValueError
        "Scoring method <scoring> not supported." for a name outside the table.
    """
    if time_column is not None and time_column != -1:
        scorer = _time_column_scorer(scoring, time_column)
    else:
        scorer = _plain_scorer(scoring)
    if scorer is None:
        raise ValueError("Scoring method " + str(scoring) + " not supported.")
    return scorer
