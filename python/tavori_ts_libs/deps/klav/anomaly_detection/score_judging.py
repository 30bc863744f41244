"""Judging columns of anomaly scores against ground-truth labels.

`AnomalyScoreEvaluator` computes, for every score column, the areas under the
ROC and precision-recall curves and a threshold sweep that finds the best
F-measure and the best anomaly accuracy, then folds one of these per-column
values into a single score.  The sweep of a numeric column runs in the C++
core (``tavori_ts_libs._native.metrics``): one sort of the scores and
cumulative label counts, giving the same numbers as calling
`compute_accuracy_for_threshold` at every threshold.  A subclass (or an
object) with its own `compute_accuracy_for_threshold` is swept by calling it
once per threshold.
"""
import warnings

import numpy as np
import pandas as pd
from sklearn.metrics import average_precision_score, roc_auc_score

from tavori_ts_libs._native import metrics as _kernels
from tavori_ts_libs.utils.overrides import is_own_method

# Below this many distinct scores every distinct score is a threshold;
# otherwise the span is cut into this many equal steps.
_MAX_DISTINCT_THRESHOLDS = 1000

_SCORING_METRICS = ("roc_auc", "anomaly_f1", "anomaly_acc", "pr_auc")
_SCORING_METHODS = ("average", "topk")


# Numbers of an object array that float64 holds exactly, so that the C++ sweep
# compares them as the per-threshold path does.
_EXACT_FLOATS = (bool, np.bool_, float, np.float64, np.float32, np.float16)
_EXACT_INT_LIMIT = 2 ** 53


def _is_numeric(values):
    """Whether a 1-D array holds only booleans and real numbers that float64 holds exactly."""
    if values.dtype.kind in "biuf":
        return True
    return values.dtype.kind == "O" and all(
        isinstance(v, _EXACT_FLOATS)
        or (isinstance(v, (int, np.integer)) and -_EXACT_INT_LIMIT <= v <= _EXACT_INT_LIMIT)
        for v in values)


def _nanmean(values):
    """Mean ignoring NaN, NaN (without a warning) when no number is left."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return np.nanmean(values)


class _NoShapeError(TypeError, AttributeError):
    """Scores or labels given as text, None or a lone number: there is no shape to read."""


class _NoAxisError(TypeError, IndexError):
    """Scores or labels given as a zero-dimensional array: its shape has no rows."""


class _NoColumnAxisError(np.AxisError):
    """Per-column values given as None or a lone number: there is no axis to sort them along."""


def _not_an_array(value, message):
    """The error for scores or labels that are no sequence of values."""
    error = _NoAxisError if hasattr(value, "shape") else _NoShapeError
    return error(f"{message}, got {type(value).__name__}")


class AnomalyScoreEvaluator(object):
    """Score anomaly scores against labels (1 anomaly, 0 normal) by curve areas and threshold sweeps.

    Parameters
    ----------
    scoring_method : str, default="average"
        "average" (mean over all columns) or "topk" (mean of the best
        `scoring_topk_param` columns).
    scoring_metric : str, default="anomaly_f1"
        Per-column value that is combined: "roc_auc", "anomaly_f1",
        "anomaly_acc" or "pr_auc".
    scoring_topk_param : int, default=5
        Number of best columns averaged under "topk"; must be above 0 there.
    score_validation : float, default=0.5
        Least fraction of usable (finite) rows a column needs to be scored.
    """

    def __init__(self, scoring_method="average", scoring_metric="anomaly_f1",
                 scoring_topk_param=5, score_validation=0.5):
        self.scoring_method = scoring_method
        self.scoring_metric = scoring_metric
        self.scoring_topk_param = scoring_topk_param
        self.score_validation = score_validation
        self.ret_score = None
        self.best_f_measures = None
        self.best_thresholds = None
        self.best_anomaly_acc = None
        self.best_thresholds_anomaly_acc = None
        self.auc_roc = None
        self.auc_pr = None

    def score(self, anomaly_scores, test_data_labels):
        """Judge every score column and return the combined score.

        Parameters
        ----------
        anomaly_scores : array of 1 or 2 dimensions, Series or DataFrame, or None
            One row per sample, one column per attribute; higher is more anomalous.
        test_data_labels : 1-D or 2-D array or Series
            1 for an anomaly, 0 for a normal row, paired with the scores by
            position; 1-D labels serve every column, column ``col`` of 2-D
            labels serves score column ``col``.  A row that has a score but no
            label (or a label but no score) is not usable.

        Returns
        -------
        float or int
            The combined score; 0 when `anomaly_scores` is None.  The per-column results
            are kept in `best_f_measures`, `best_thresholds`,
            `best_anomaly_acc`, `best_thresholds_anomaly_acc`, `auc_roc` and
            `auc_pr`; a column with labels of one class only has the ROC
            area 1 and the average precision scikit-learn gives (0 without
            an anomaly, 1 with anomalies only).

        Raises
        ------
        ValueError
            When `scoring_method` or `scoring_metric` is not one of the known
            names (checked first, letter case included).
        AttributeError
            When `anomaly_scores` or `test_data_labels` has no shape (a list,
            text or None).
        ZeroDivisionError
            When `anomaly_scores` has no rows but at least one column.
        Exception
            "scoring_topk_param is not > 1" under "topk" with
            `scoring_topk_param` 0 or below.
        """
        self._check_names()
        self.best_thresholds = None
        if anomaly_scores is None:
            return 0
        if not hasattr(anomaly_scores, "shape") or np.ndim(anomaly_scores) == 0:
            raise _not_an_array(anomaly_scores,
                                "anomaly_scores must be an array, Series or DataFrame of scores")
        shape = anomaly_scores.shape
        num_cols = shape[1] if len(shape) > 1 else 1
        num_rows = shape[0]
        # Labels and the usable share are read per column: a table without
        # columns reads neither.
        if num_cols > 0:
            if not hasattr(test_data_labels, "shape") or np.ndim(test_data_labels) == 0:
                raise _not_an_array(test_data_labels, "test_data_labels must be an array or Series "
                                    "of labels (1 for an anomaly, 0 for a normal row)")
            if num_rows == 0:
                # the share of usable rows of a column is taken over no rows
                raise ZeroDivisionError(
                    "anomaly_scores has no rows: at least one row of scores is needed")
            try:
                0.0 < self.score_validation
            except TypeError:
                raise TypeError("score_validation must be a number (the least share of usable "
                                f"rows), got {self.score_validation!r}") from None

        best_f_measures = np.zeros(num_cols)
        best_thresholds = np.zeros(num_cols)
        best_anomaly_acc = np.zeros(num_cols)
        best_thresholds_anomaly_acc = np.zeros(num_cols)
        auc_roc = np.zeros(num_cols)
        auc_pr = np.zeros(num_cols)

        for col in range(num_cols):
            usable = self._usable_rows(anomaly_scores, test_data_labels, num_cols, col)
            if len(usable) / num_rows < self.score_validation or len(usable) == 0:
                continue
            scores, labels = usable[:, 0], usable[:, 1]
            thresholds = self._thresholds(scores)
            acc_norm, acc_anom, anomaly_acc, f_measure = self._sweep(scores, labels, thresholds)

            best = _kernels.first_nanmax(f_measure)
            if best >= 0:
                best_f_measures[col] = f_measure[best]
                best_thresholds[col] = thresholds[best]
            best = _kernels.first_nanmax(anomaly_acc)
            if best >= 0:
                best_anomaly_acc[col] = anomaly_acc[best]
                best_thresholds_anomaly_acc[col] = thresholds[best]

            int_labels = labels.astype(int)
            auc_roc[col] = self._area(roc_auc_score, int_labels, scores)
            auc_pr[col] = self._area(average_precision_score, int_labels, scores)

        self.best_f_measures = best_f_measures
        self.best_thresholds = best_thresholds
        self.auc_roc = auc_roc
        self.auc_pr = auc_pr
        self.best_anomaly_acc = best_anomaly_acc
        self.best_thresholds_anomaly_acc = best_thresholds_anomaly_acc

        result = 0
        attribute_wise_score = self._combined_attribute()
        if self.scoring_method == "average":
            if attribute_wise_score is not None:
                result = _nanmean(attribute_wise_score)
        elif self.scoring_method == "topk":
            if self.scoring_topk_param <= 0:
                raise Exception("scoring_topk_param is not > 1")
            if attribute_wise_score is not None:
                result = self.get_average_return_score(attribute_wise_score,
                                                       self.scoring_topk_param)
        self.ret_score = result
        return self.ret_score

    def get_best_thresholds(self):
        """Per-column thresholds of the configured metric from the last `score` call.

        Returns
        -------
        ndarray or None
            `best_thresholds` for "anomaly_f1", `best_thresholds_anomaly_acc`
            for "anomaly_acc" (None before any `score` call).

        Raises
        ------
        Exception
            For "roc_auc" and "pr_auc" (no threshold) and for any other metric.
        """
        metric = self.scoring_metric
        if isinstance(metric, str):
            if metric == "roc_auc":
                raise Exception("Not Applicable for roc_auc.")
            if metric == "anomaly_f1":
                return self.best_thresholds
            if metric == "anomaly_acc":
                return self.best_thresholds_anomaly_acc
            if metric == "pr_auc":
                raise Exception("Not Applicable for pr_auc.")
        raise Exception("Unknown scoring metric.")

    def get_average_return_score(self, attribute_wise_score, topk_param):
        """Mean of the `topk_param` last entries of a per-column array sorted
        ascending, NaN entries ignored in the mean.

        The sort puts NaN entries after every number, so they fill places of
        the selection first: [0.9, NaN, 0.5, 0.7] with `topk_param` 2 gives
        0.9.  NaN when the selection holds no number.
        """
        if attribute_wise_score is None or np.ndim(attribute_wise_score) != 1:
            message = f"attribute_wise_score must be a 1-D array of per-column values, got {attribute_wise_score!r}"
            if attribute_wise_score is None or np.ndim(attribute_wise_score) == 0:
                raise _NoColumnAxisError(message)  # nothing to sort along
            raise TypeError(message)  # a table: its rows would be sorted and averaged
        values = np.sort(np.array(attribute_wise_score, dtype=np.float64, copy=True))
        if values.size > topk_param:
            values = values[values.size - topk_param:]
        values = values[~np.isnan(values)]
        if values.size == 0:
            return np.float64(np.nan)
        return np.mean(values)

    def compute_accuracy_for_threshold(self, scores, test_data_label_col, threshold):
        """Class accuracies of one score column at one threshold.

        A row is predicted anomalous when its score is >= `threshold` and
        normal when it is below (a NaN score is neither); labels are truncated
        to integers, 1 marking an anomaly and 0 a normal row.

        Returns
        -------
        tuple of float
            ``(acc_norm, acc_anom, overall_acc)``: the shares of normals and
            of anomalies predicted right (1.0 when there is no such row) and
            the share of predicted anomalies that are anomalies (1.0 without
            anomalies, 0.0 when no row is predicted anomalous).
        """
        scores = np.asarray(scores)
        labels = np.asarray(test_data_label_col).astype(int)
        pred_pos = scores >= threshold
        pred_neg = scores < threshold
        true_pos = labels == 1
        true_neg = labels == 0
        n_true_pos = int(np.count_nonzero(true_pos))
        n_true_neg = int(np.count_nonzero(true_neg))
        n_pred_pos = int(np.count_nonzero(pred_pos))
        hits_pos = int(np.count_nonzero(pred_pos & true_pos))
        hits_neg = int(np.count_nonzero(pred_neg & true_neg))
        acc_anom = 1.0 if n_true_pos == 0 else hits_pos / n_true_pos
        acc_norm = 1.0 if n_true_neg == 0 else hits_neg / n_true_neg
        if n_true_pos == 0:
            overall_acc = 1.0
        elif n_pred_pos == 0:
            overall_acc = 0.0
        else:
            overall_acc = hits_pos / n_pred_pos
        return acc_norm, acc_anom, overall_acc

    # -- helpers of score -------------------------------------------------

    @staticmethod
    def _usable_rows(anomaly_scores, test_data_labels, num_cols, col):
        """(rows, 2) array of the finite scores of column `col` beside their labels.

        Scores and labels are paired by position: the row labels of a Series
        or DataFrame do not take part.  Rows beyond the shorter of the two
        have no partner and are not usable.
        """
        if num_cols == 1:
            score_col = anomaly_scores[:]
        elif isinstance(anomaly_scores, pd.DataFrame):
            score_col = anomaly_scores.iloc[:, col]
        else:
            score_col = anomaly_scores[:, col]
        score_col = np.asarray(score_col)
        if score_col.ndim == 2 and score_col.shape[1] == 1:
            score_col = score_col[:, 0]
        if len(test_data_labels.shape) == 1:
            label_col = np.array(list(test_data_labels))
        else:
            label_col = np.asarray(test_data_labels)[:, col]
        joined = pd.concat([pd.DataFrame(score_col), pd.DataFrame(label_col)], axis=1)
        return joined.replace([np.inf, -np.inf], np.nan).dropna().values

    @staticmethod
    def _thresholds(scores):
        """Ascending candidate thresholds: the distinct scores between two margins, or 1000 equal steps."""
        low, high = np.min(scores), np.max(scores)
        span = np.abs(high - low)
        minth = low - 0.001 * span
        maxth = high + 0.001 * span
        distinct = np.unique(scores)
        if len(distinct) < _MAX_DISTINCT_THRESHOLDS:
            return [minth] + list(distinct) + [maxth]
        stepsize = (maxth - minth) / _MAX_DISTINCT_THRESHOLDS
        return list(np.arange(minth, maxth, stepsize))

    def _sweep(self, scores, labels, thresholds):
        """acc_norm, acc_anom, anomaly_acc and f_measure at every threshold."""
        if self._own_accuracy() and _is_numeric(scores) and _is_numeric(labels):
            return _kernels.threshold_sweep(scores.astype(np.float64), labels.astype(np.int64),
                                            np.asarray(thresholds, dtype=np.float64))
        # Values the kernel cannot take: one call per threshold, a threshold
        # that fails on the values keeps zeros.
        acc_norm = np.zeros(len(thresholds))
        acc_anom = np.zeros(len(thresholds))
        anomaly_acc = np.zeros(len(thresholds))
        for i, threshold in enumerate(thresholds):
            try:
                result = self.compute_accuracy_for_threshold(scores, labels, threshold)
                acc_norm[i] = result[0]
                acc_anom[i] = result[1]
                anomaly_acc[i] = result[2]
            except (IndexError, TypeError):
                continue
        with np.errstate(invalid="ignore", divide="ignore"):
            f_measure = 2 * acc_norm * acc_anom / (acc_anom + acc_norm)
        return acc_norm, acc_anom, anomaly_acc, f_measure

    def _own_accuracy(self):
        """Whether `compute_accuracy_for_threshold` is this class's own, which the C++ sweep
        reproduces; an override is called once per threshold."""
        return is_own_method(self, "compute_accuracy_for_threshold", AnomalyScoreEvaluator)

    @staticmethod
    def _area(area_function, int_labels, scores):
        """Curve area of one column; 1 where the library refuses the input (one class only for
        the ROC area)."""
        try:
            return area_function(int_labels, scores)
        except ValueError:
            return 1

    def _check_names(self):
        """Refuse a scoring method or metric that is none of the known names: it would
        score every input 0."""
        for setting, value, known in (("scoring_method", self.scoring_method, _SCORING_METHODS),
                                      ("scoring_metric", self.scoring_metric, _SCORING_METRICS)):
            if not isinstance(value, str) or value not in known:
                raise ValueError(f"{setting} must be one of {', '.join(map(repr, known))}, "
                                 f"not {value!r}")

    def _combined_attribute(self):
        """The per-column array that `scoring_metric` names, or None for an unknown metric."""
        metric = self.scoring_metric
        if not isinstance(metric, str) or metric not in _SCORING_METRICS:
            return None
        return {"roc_auc": self.auc_roc, "anomaly_f1": self.best_f_measures,
                "anomaly_acc": self.best_anomaly_acc, "pr_auc": self.auc_pr}[metric]
