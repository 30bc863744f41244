"""Score functions for anomaly scorers, in scikit-learn's metric form.

Each takes the true labels, then predicted labels or continuous scores (higher
meaning more anomalous), and the keyword `pos_label`, the label of the anomaly
class (`ANOMALY` by default).  `roc_auc_score` and `pr_auc_score` give the
areas that scikit-learn gives for the same labels with the anomaly class as
the positive one, and NaN when the labels hold one class only (an area is not
defined there); an infinite score ranks beyond every finite one.  `get_pa_metric` adjusts predictions by true anomaly segment
before scoring; `score_with_time_column` folds rows to one per time stamp
before scoring (`tavori_ts_libs.deps.klav.anomaly_detection.metrics` says how
the time stamps travel with the labels).
"""
import numbers

import numpy as np
from sklearn import metrics as _sk

from tavori_ts_libs.anomaly_detection.estimators.constants import ANOMALY
from tavori_ts_libs.deps.klav.anomaly_detection.metrics import fold_by_time, split_time_column


def _anomaly_mask(y_true, pos_label):
    """Boolean truth (True for the anomaly class), None when only one class is present."""
    truth = np.asarray(y_true) == pos_label
    if truth.all() or not truth.any():
        return None
    return truth


def _ranked(y_score):
    """Scores as floats with +inf and -inf just beyond the finite ones: the areas read only
    the order of the scores, which this keeps, and scikit-learn refuses infinities."""
    scores = np.array(y_score, dtype=float)
    infinite = np.isinf(scores)
    if infinite.any():
        finite = scores[np.isfinite(scores)]
        low, high = (finite.min(), finite.max()) if finite.size else (0.0, 0.0)
        step = max(1.0, high - low)
        scores[infinite & (scores > 0)] = high + step
        scores[infinite & (scores < 0)] = low - step
    return scores


def roc_auc_score(y_true, y_score, pos_label=ANOMALY, **kwargs):
    """Area under the ROC curve with `pos_label` as the positive class; NaN with one class only."""
    truth = _anomaly_mask(y_true, pos_label)
    if truth is None:
        return np.nan
    return _sk.roc_auc_score(truth.astype(int), _ranked(y_score), **kwargs)


def pr_auc_score(y_true, y_score, pos_label=ANOMALY, **kwargs):
    """Area under the precision-recall curve (trapezoids over recall) with `pos_label` positive.

    NaN when the labels hold one class only.
    """
    truth = _anomaly_mask(y_true, pos_label)
    if truth is None:
        return np.nan
    precision, recall, _ = _sk.precision_recall_curve(truth.astype(int), _ranked(y_score),
                                                      **kwargs)
    return _sk.auc(recall, precision)


def get_pa_metric(metric, K=0.2):
    """Point-adjusted form of a label metric.

    Each run of consecutive true anomalies in which more than the share `K`
    of rows is predicted anomalous counts as wholly predicted anomalous
    (``K`` 0 gives the plain point adjustment); the adjusted predictions are
    then scored by `metric`.
    """
    if isinstance(K, bool) or not isinstance(K, numbers.Real) or not 0 <= K <= 1:
        raise ValueError(f"K must be a share between 0 and 1, got {K!r}")

    def pa_metric(y_true, y_pred, pos_label=ANOMALY, **kwargs):
        truth = np.asarray(y_true) == pos_label
        adjusted = np.array(y_pred, copy=True)
        if len(adjusted) != len(truth):
            raise ValueError(f"y_pred must have one row per label, got {len(adjusted)} for "
                             f"{len(truth)} labels")
        hits = np.concatenate(([0], np.cumsum(adjusted == pos_label)))
        edges = np.diff(np.concatenate(([0], truth.astype(np.int8), [0])))
        for start, stop in zip(np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)):
            if hits[stop] - hits[start] > K * (stop - start):
                adjusted[start:stop] = pos_label
        return metric(y_true, adjusted, pos_label=pos_label, **kwargs)

    return pa_metric


def score_with_time_column(metric, time_column):
    """`metric` over one row per time stamp of the true labels (see the module text)."""

    def time_metric(y_true, y_pred, **kwargs):
        times, labels = split_time_column(y_true, time_column)
        if times is None:
            return metric(labels, y_pred, **kwargs)
        labels, predictions = fold_by_time(times, labels, y_pred,
                                           kwargs.get("pos_label", ANOMALY))
        return metric(labels, predictions, **kwargs)

    return time_metric
