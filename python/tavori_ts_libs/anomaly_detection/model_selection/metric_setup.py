"""Scorers for anomaly models, built by name for scikit-learn's model selection."""
from sklearn.metrics import (accuracy_score, average_precision_score, balanced_accuracy_score,
                             f1_score, make_scorer, precision_score, recall_score)

from tavori_ts_libs.anomaly_detection.estimators.constants import ANOMALY
from tavori_ts_libs.anomaly_detection.utils.metrics import (get_pa_metric, pr_auc_score,
                                                            roc_auc_score, score_with_time_column)
from tavori_ts_libs.deps.klav.anomaly_detection.metrics import (
    accuracy_score_with_time_column, balanced_accuracy_score_with_time_column)

_PA_K = 0.2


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
        return make_scorer(roc_auc_score, needs_threshold=True, pos_label=ANOMALY)
    if scoring == "average_precision":
        return make_scorer(average_precision_score, needs_threshold=True, pos_label=ANOMALY)
    if scoring == "pr_auc":
        return make_scorer(pr_auc_score, needs_threshold=True, pos_label=ANOMALY)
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
        return make_scorer(score_with_time_column(roc_auc_score, time_column=time_column),
                           needs_threshold=True, pos_label=ANOMALY)
    if scoring == "average_precision":
        return make_scorer(score_with_time_column(average_precision_score,
                                                  time_column=time_column),
                           needs_threshold=True, pos_label=ANOMALY)
    if scoring == "pr_auc":
        return make_scorer(score_with_time_column(pr_auc_score, time_column=time_column),
                           needs_threshold=True, pos_label=ANOMALY)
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
        estimator's continuous output.  For those, scikit-learn reads the
        estimator's ``classes_`` and negates its decision function when
        `ANOMALY` is the first class, so a detector coded like scikit-learn's
        outlier detectors (``classes_`` [-1, 1], decision function growing
        toward normal rows) is scored with higher meaning more anomalous.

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
