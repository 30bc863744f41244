"""AnomalyScoreEvaluator: threshold sweep, curve areas and combined scores."""
import warnings
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import average_precision_score, roc_auc_score

from tavori_ts_libs._native import metrics as kernels
from tavori_ts_libs.deps.klav.anomaly_detection.score_judging import AnomalyScoreEvaluator


def direct_column(scores, labels):
    """Best F-measure and anomaly accuracy with their thresholds: one numpy pass per threshold."""
    labels = labels.astype(int)
    low, high = np.min(scores), np.max(scores)
    span = abs(high - low)
    minth, maxth = low - 0.001 * span, high + 0.001 * span
    distinct = np.unique(scores)
    if len(distinct) < 1000:
        thresholds = [minth, *distinct, maxth]
    else:
        thresholds = list(np.arange(minth, maxth, (maxth - minth) / 1000))
    acc_norm, acc_anom, anomaly_acc = [], [], []
    pos, neg = labels == 1, labels == 0
    for t in thresholds:
        above, below = scores >= t, scores < t
        acc_anom.append(1.0 if not pos.any() else (above & pos).sum() / pos.sum())
        acc_norm.append(1.0 if not neg.any() else (below & neg).sum() / neg.sum())
        anomaly_acc.append(1.0 if not pos.any() else
                           0.0 if not above.any() else (above & pos).sum() / above.sum())
    acc_norm, acc_anom, anomaly_acc = map(np.array, (acc_norm, acc_anom, anomaly_acc))
    with np.errstate(invalid="ignore"):
        f = 2 * acc_norm * acc_anom / (acc_anom + acc_norm)
    out = []
    for values in (f, anomaly_acc):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            best = np.nanmax(values)
        out += [0.0, 0.0] if np.isnan(best) else [best, thresholds[np.where(values == best)[0][0]]]
    return out


def random_table(rng, n, cols, distinct):
    scores = rng.integers(0, distinct, (n, cols)) / distinct
    if distinct > 500:  # break ties so the column has 1000 distinct scores or more
        scores += rng.normal(0, 1e-9, (n, cols))
    scores[rng.random((n, cols)) < 0.05] = np.nan
    scores[rng.random((n, cols)) < 0.02] = np.inf
    labels = (rng.random(n) < 0.15).astype(float)
    return scores, labels


@pytest.mark.parametrize("n, cols, distinct", [(50, 1, 5), (300, 3, 40), (3000, 2, 2000)])
def test_sweep_matches_direct_loop(n, cols, distinct):
    rng = np.random.default_rng(n)
    scores, labels = random_table(rng, n, cols, distinct)
    ev = AnomalyScoreEvaluator()
    ev.score(scores, labels)
    for col in range(cols):
        keep = np.isfinite(scores[:, col])
        expected = direct_column(scores[keep, col], labels[keep])
        got = [ev.best_f_measures[col], ev.best_thresholds[col],
               ev.best_anomaly_acc[col], ev.best_thresholds_anomaly_acc[col]]
        assert got == expected


def test_kernel_matches_compute_accuracy_for_threshold_with_nan_and_odd_labels():
    rng = np.random.default_rng(1)
    scores = rng.integers(0, 6, 80).astype(float)
    scores[::9] = np.nan
    labels = rng.integers(-1, 3, 80)
    thresholds = np.array([np.nan, -np.inf, 0.0, 2.0, 2.5, 5.0, np.inf, 1.0])
    acc_norm, acc_anom, anomaly_acc, _ = kernels.threshold_sweep(scores, labels, thresholds)
    ev = AnomalyScoreEvaluator()
    for i, t in enumerate(thresholds):
        assert (acc_norm[i], acc_anom[i], anomaly_acc[i]) == \
            ev.compute_accuracy_for_threshold(scores, labels, t)


@pytest.mark.parametrize("args, message", [
    ((np.ones(3), np.ones(2, dtype=np.int64), np.ones(1)), "labels must have one entry per score"),
    ((np.ones((3, 1)), np.ones(3, dtype=np.int64), np.ones(1)), "scores must be a 1-D array"),
])
def test_kernel_refuses_bad_shapes(args, message):
    with pytest.raises(ValueError, match=message):
        kernels.threshold_sweep(*args)


@pytest.mark.parametrize("threshold, expected", [
    (0.6, (2 / 3, 1.0, 0.5)),
    (0.9, (1.0, 0.0, 0.0)),
    (np.nan, (0.0, 0.0, 0.0)),
])
def test_compute_accuracy_for_threshold(threshold, expected):
    got = AnomalyScoreEvaluator().compute_accuracy_for_threshold(
        pd.Series([0.2, 0.8, 0.6, 0.1], index=[3, 2, 1, 0]), [0, 1, 0, 0], threshold)
    np.testing.assert_allclose(got, expected)


def test_without_anomaly_labels_anomaly_accuracies_are_one():
    assert AnomalyScoreEvaluator().compute_accuracy_for_threshold(
        [0.1, 0.9, 0.7], [0, 2, 0], 0.5) == (0.5, 1.0, 1.0)


def test_all_equal_scores_give_three_equal_thresholds():
    ev = AnomalyScoreEvaluator()
    assert ev._thresholds(np.full(5, 2.5)) == [2.5, 2.5, 2.5]
    assert len(ev._thresholds(np.arange(999.0))) == 1001
    assert len(ev._thresholds(np.arange(1000.0))) == 1000


@pytest.mark.parametrize("usable, scored", [(5, True), (4, False)])
def test_score_validation_counts_usable_rows(usable, scored):
    scores = np.full(10, np.nan)
    scores[:usable] = np.arange(usable)
    labels = np.zeros(10)
    labels[usable - 1] = 1
    ev = AnomalyScoreEvaluator()
    ev.score(scores, labels)
    assert bool(ev.best_f_measures[0] == 1.0) is scored


@pytest.mark.parametrize("one_class, auc_pr", [(0, 0.0), (1, 1.0)])
def test_one_class_column_has_roc_area_one(one_class, auc_pr):
    """The ROC area the library refuses for one class counts as 1; the average
    precision is what the library gives."""
    scores = np.column_stack([np.arange(6.0), 6.0 - np.arange(6.0)])
    labels = np.column_stack([[0, 0, 0, 0, 1, 1], np.full(6, one_class)])
    ev = AnomalyScoreEvaluator(scoring_metric="roc_auc")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # no anomaly: recall undefined
        assert ev.score(scores, labels) == 1.0
    assert list(ev.auc_roc) == [1.0, 1.0] and ev.auc_pr[1] == auc_pr


def test_areas_agree_with_scikit_learn():
    rng = np.random.default_rng(5)
    scores = rng.random((100, 2))
    labels = (rng.random(100) < 0.2).astype(int)
    ev = AnomalyScoreEvaluator(scoring_metric="pr_auc")
    ev.score(pd.DataFrame(scores), labels)
    for col in range(2):
        assert ev.auc_roc[col] == roc_auc_score(labels, scores[:, col])
        assert ev.auc_pr[col] == average_precision_score(labels, scores[:, col])
    assert ev.ret_score == np.mean(ev.auc_pr)


@pytest.mark.parametrize("wrap", [np.asarray, pd.DataFrame])
def test_two_dimensional_labels_serve_their_own_column(wrap):
    scores = np.column_stack([np.arange(4.0), np.arange(4.0)])
    labels = wrap(np.array([[0, 1], [0, 0], [0, 0], [1, 0]]))
    ev = AnomalyScoreEvaluator()
    ev.score(scores, labels)
    assert ev.best_f_measures[0] == 1.0 and ev.best_thresholds[0] == 3.0
    assert ev.best_f_measures[1] < 1.0


@pytest.mark.parametrize("wrap", [
    lambda s: pd.DataFrame({"a": s, "b": s}, index=pd.date_range("2020", periods=len(s), freq="h")),
    lambda s: pd.Series(s, index=np.arange(len(s)) * 3),
    lambda s: pd.DataFrame({"a": s}, index=np.arange(len(s))[::-1]),
])
@pytest.mark.parametrize("labels_as", [np.asarray, lambda y: pd.Series(y, index=np.arange(len(y)) + 7)])
def test_scores_and_labels_pair_by_position_whatever_their_index(wrap, labels_as):
    scores = np.array([0.1, 0.2, 0.9, 0.3, 0.8, 0.2])
    labels = np.array([0, 0, 1, 0, 1, 0])
    ev = AnomalyScoreEvaluator()
    assert ev.score(wrap(scores), labels_as(labels)) == 1.0
    assert (ev.auc_roc == 1.0).all() and (ev.best_thresholds == 0.8).all()


@pytest.mark.parametrize("scores, labels, usable", [
    # ten scores, eight labels: the last two scores have no label
    (np.r_[np.arange(8.0), 100.0, 100.0], np.r_[np.zeros(6), 1, 1], 8),
    # eight scores, ten labels: the last two labels have no score
    (np.arange(8.0), np.r_[np.zeros(6), 1, 1, 0, 0], 8),
    # 2-D scores, 1-D labels of fewer rows
    (np.column_stack([np.r_[np.arange(8.0), 0, 0]] * 2), np.r_[np.zeros(6), 1, 1], 8),
])
def test_rows_without_a_partner_are_not_usable(scores, labels, usable):
    """Rows are paired by position; a score without a label (or a label without a
    score) is left out like a NaN, and the rest is scored."""
    ev = AnomalyScoreEvaluator()
    assert ev.score(scores, labels) == 1.0
    assert (ev.best_thresholds == 6.0).all() and (ev.auc_roc == 1.0).all()
    # the usable share counts the rows of scores: 8 of 10 pass 0.8 and miss 0.9
    assert AnomalyScoreEvaluator(score_validation=usable / len(scores)).score(scores, labels) == 1.0
    assert AnomalyScoreEvaluator(score_validation=0.9).score(scores, labels) == (
        0.0 if len(scores) == 10 else 1.0)


class _CountingEvaluator(AnomalyScoreEvaluator):
    calls = 0

    def compute_accuracy_for_threshold(self, scores, test_data_label_col, threshold):
        type(self).calls += 1
        return super().compute_accuracy_for_threshold(scores, test_data_label_col, threshold)


class _FailingEvaluator(AnomalyScoreEvaluator):
    def compute_accuracy_for_threshold(self, scores, test_data_label_col, threshold):
        raise IndexError("no accuracy here")


class _HalvingEvaluator(AnomalyScoreEvaluator):
    def compute_accuracy_for_threshold(self, scores, test_data_label_col, threshold):
        acc_norm, acc_anom, overall = super().compute_accuracy_for_threshold(
            scores, test_data_label_col, threshold)
        return acc_norm / 2, acc_anom / 2, overall / 2


@pytest.mark.parametrize("make, expected", [
    (_FailingEvaluator, 0.0),   # every threshold fails: the sweep keeps its zeros
    (_HalvingEvaluator, 0.5),
])
def test_an_override_of_the_accuracy_is_what_the_sweep_uses(make, expected):
    scores, labels = np.arange(6.0), np.array([0, 0, 0, 1, 1, 1])
    ev = make()
    assert ev.score(scores, labels) == expected
    assert ev.auc_roc[0] == 1.0  # the areas do not depend on the sweep


def test_an_override_is_called_once_per_threshold():
    _CountingEvaluator.calls = 0
    ev = _CountingEvaluator()
    ev.score(np.column_stack([np.arange(6.0), np.arange(6.0)]), np.array([0, 0, 0, 1, 1, 1]))
    assert _CountingEvaluator.calls == 2 * 8  # six distinct scores and two margins per column


def test_an_accuracy_set_on_the_object_is_what_the_sweep_uses():
    ev = AnomalyScoreEvaluator()
    ev.compute_accuracy_for_threshold = lambda scores, labels, threshold: (0.5, 0.5, 0.5)
    assert ev.score(np.arange(6.0), np.array([0, 0, 0, 1, 1, 1])) == 0.5


def test_non_numeric_labels_take_the_per_threshold_path():
    scores = np.array([0.1, 0.4, 0.35, 0.8])
    numeric, boolean = AnomalyScoreEvaluator(), AnomalyScoreEvaluator()
    numeric.score(scores, np.array([0, 0, 1, 1]))
    boolean.score(scores, np.array([False, False, True, True]))
    np.testing.assert_array_equal(numeric.best_thresholds, boolean.best_thresholds)
    np.testing.assert_array_equal(numeric.best_f_measures, boolean.best_f_measures)


@pytest.mark.parametrize("scores", [np.zeros((0, 2)), np.zeros(0), pd.DataFrame({"a": []})])
def test_zero_rows_divide_by_zero(scores):
    with pytest.raises(ZeroDivisionError, match="anomaly_scores has no rows"):
        AnomalyScoreEvaluator().score(scores, np.zeros(0))


def test_zero_rows_and_zero_columns_give_the_mean_of_nothing():
    assert np.isnan(AnomalyScoreEvaluator().score(np.zeros((0, 0)), np.zeros(0)))


@pytest.mark.parametrize("scores, labels, score_validation, outcome", [
    (np.zeros((0, 2)), np.zeros(0), "half", ZeroDivisionError),
    (np.zeros((3, 0)), np.zeros(3), "half", None),
    (np.zeros((3, 0)), None, 0.5, None)])
def test_columns_are_what_reads_labels_and_the_usable_share(scores, labels, score_validation,
                                                           outcome):
    ev = AnomalyScoreEvaluator(score_validation=score_validation)
    if outcome is None:
        assert np.isnan(ev.score(scores, labels))
    else:
        with pytest.raises(outcome):
            ev.score(scores, labels)


def test_none_scores_return_zero_and_reset_thresholds():
    ev = AnomalyScoreEvaluator()
    ev.score(np.arange(4.0), np.array([0, 0, 1, 1]))
    ev.best_thresholds = "old"
    assert ev.score(None, None) == 0 and ev.best_thresholds is None
    assert ev.ret_score == 1.0


# NaN sorts after every number and fills places of the selection first; the
# mean of the selection ignores it
@pytest.mark.parametrize("values, k, expected", [
    ([0.9, np.nan, 0.5, 0.7], 2, 0.9),
    ([0.9, np.nan, 0.5, 0.7], 3, 0.8),
    ([0.9, np.nan, 0.5, 0.7], 4, 0.7),
    ([0.9, np.nan, 0.5, 0.7], 6, 0.7),
    ([0.9, np.nan, np.nan, 0.7], 2, np.nan),
    ([0.9, 0.5], 1, 0.9),
    ([np.nan, np.nan], 1, np.nan),
])
def test_topk_average_of_the_sorted_last_entries(values, k, expected):
    values = np.array(values)
    got = AnomalyScoreEvaluator().get_average_return_score(values, k)
    np.testing.assert_allclose(got, expected)
    assert np.isnan(values[1]) or len(values) == 2  # the caller's array is untouched


def test_topk_param_must_be_positive():
    ev = AnomalyScoreEvaluator(scoring_method="topk", scoring_topk_param=0)
    ev.ret_score = "old"
    with pytest.raises(Exception, match="scoring_topk_param is not > 1"):
        ev.score(np.arange(4.0), np.array([0, 0, 1, 1]))
    assert ev.best_f_measures[0] == 1.0 and ev.ret_score == "old"
    assert AnomalyScoreEvaluator("topk", scoring_topk_param=1).score(
        np.arange(4.0), np.array([0, 0, 1, 1])) == 1.0


@pytest.mark.parametrize("method, metric, named", [
    ("average", "ROC_AUC", "scoring_metric"), ("average", "roc-auc", "scoring_metric"),
    ("average", "auc", "scoring_metric"), ("topk", "average_precision", "scoring_metric"),
    ("average", "f1", "scoring_metric"), ("average", None, "scoring_metric"),
    ("median", "roc_auc", "scoring_method"), ("Average", "roc_auc", "scoring_method"),
])
@pytest.mark.parametrize("scores", [np.arange(4.0), None])
def test_unknown_method_or_metric_is_refused_not_scored_zero(method, metric, named, scores):
    # "roc_auc" under "average" or "topk" scores these 1.0; a misspelt name scored them 0
    known = "'roc_auc', 'anomaly_f1'" if named == "scoring_metric" else "'average', 'topk'"
    ev = AnomalyScoreEvaluator(method, metric)
    with pytest.raises(ValueError, match=f"{named} must be one of {known}"):
        ev.score(scores, np.array([0, 0, 1, 1]))
    assert ev.ret_score is None


@pytest.mark.parametrize("metric, message", [
    ("roc_auc", "Not Applicable for roc_auc."), ("pr_auc", "Not Applicable for pr_auc."),
    ("ROC_AUC", "Unknown scoring metric."), (3, "Unknown scoring metric.")])
def test_get_best_thresholds_refuses_areas_and_unknown_metrics(metric, message):
    with pytest.raises(Exception, match=message):
        AnomalyScoreEvaluator(scoring_metric=metric).get_best_thresholds()


def test_get_best_thresholds_returns_the_metrics_thresholds():
    ev = AnomalyScoreEvaluator(scoring_metric="anomaly_acc")
    assert ev.get_best_thresholds() is None
    ev.score(np.arange(4.0), np.array([0, 0, 1, 1]))
    assert ev.get_best_thresholds() is ev.best_thresholds_anomaly_acc


@pytest.mark.parametrize("score_validation, scored", [
    (True, False), (False, True), (Decimal("0.5"), True), (Decimal("0.9"), False)])
def test_score_validation_takes_any_number(score_validation, scored):
    # three of the four rows are usable
    ev = AnomalyScoreEvaluator(score_validation=score_validation)
    ev.score(np.array([0.1, 0.9, 0.2, np.nan]), np.array([0, 1, 0, 0]))
    assert ev.best_f_measures[0] == (1.0 if scored else 0.0)


@pytest.mark.parametrize("scores, labels, error", [
    ("abc", [0, 1, 0], AttributeError), (0.5, [0, 1, 0], AttributeError),
    ([0.1, 0.9, 0.2], np.array([0, 1, 0]), AttributeError),
    (np.array([0.1, 0.9, 0.2]), [0, 1, 0], AttributeError),
    (np.float64(0.5), [0, 1, 0], IndexError), (np.array([0.1, 0.9]), None, AttributeError),
    (np.array([0.1, 0.9]), "01", AttributeError), (np.array([0.1, 0.9]), np.array(1), IndexError)])
def test_scores_or_labels_without_rows_raise_the_lookup_error(scores, labels, error):
    with pytest.raises(error) as raised:
        AnomalyScoreEvaluator().score(scores, labels)
    assert isinstance(raised.value, TypeError)
