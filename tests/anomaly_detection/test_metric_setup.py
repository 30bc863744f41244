"""get_scorer_ and the anomaly score functions it builds on."""
import numpy as np
import pandas as pd
import pytest
from sklearn import metrics as sk
from sklearn.base import BaseEstimator
from sklearn.cluster import KMeans
from sklearn.ensemble import IsolationForest
from sklearn.model_selection import KFold, TimeSeriesSplit, cross_val_score

from tavori_ts_libs.anomaly_detection.estimators.constants import ANOMALY
from tavori_ts_libs.anomaly_detection.estimators.pelmora.bounded_point_detector import BoundedPointDetector
from tavori_ts_libs.anomaly_detection.model_selection.metric_setup import get_scorer_
from tavori_ts_libs.anomaly_detection.utils import metrics as am
from tavori_ts_libs.deps.klav.anomaly_detection import metrics as km

NORMAL = 1


class FixedDetector(BaseEstimator):
    """Fixed labels from predict; decision_function grows toward the normal class.

    As for scikit-learn's outlier detectors, the anomaly class comes first in
    ``classes_``, so the threshold scorers negate the decision function and
    the score functions see higher scores for more anomalous rows.
    """

    classes_ = np.array(sorted([ANOMALY, NORMAL]))

    def __init__(self, labels=None, scores=None):
        self.labels = labels
        self.scores = scores

    def fit(self, X, y=None):
        return self

    def predict(self, X):
        return np.asarray(self.labels)

    def decision_function(self, X):
        return -np.asarray(self.scores, dtype=float)


@pytest.fixture
def data():
    rng = np.random.default_rng(2)
    truth = np.where(rng.random(60) < 0.2, ANOMALY, NORMAL)
    truth[:2] = [ANOMALY, NORMAL]
    labels = np.where(rng.random(60) < 0.25, ANOMALY, NORMAL)
    scores = rng.random(60) + (truth == ANOMALY) * 0.3
    return truth, labels, scores


def test_areas_agree_with_scikit_learn(data):
    truth, _, scores = data
    binary = (truth == ANOMALY).astype(int)
    assert am.roc_auc_score(truth, scores) == sk.roc_auc_score(binary, scores)
    precision, recall, _ = sk.precision_recall_curve(binary, scores)
    assert am.pr_auc_score(truth, scores) == sk.auc(recall, precision)
    # another positive label reads the other class
    assert am.roc_auc_score(truth, -scores, pos_label=NORMAL) == sk.roc_auc_score(1 - binary, -scores)


@pytest.mark.parametrize("area", [am.roc_auc_score, am.pr_auc_score])
def test_areas_of_one_class_are_nan(area):
    assert np.isnan(area(np.full(5, NORMAL), np.arange(5.0)))


@pytest.mark.parametrize("area", [am.roc_auc_score, am.pr_auc_score])
def test_infinite_scores_rank_beyond_every_finite_one(data, area):
    truth, _, scores = data
    wild = scores.copy()
    wild[[0, 1]] = [np.inf, -np.inf]  # an anomaly, then a normal row
    tame = scores.copy()
    tame[[0, 1]] = [scores.max() + 1, scores.min() - 1]
    assert area(truth, wild) == area(truth, tame)


@pytest.mark.parametrize("K, expected", [
    (0.2, [ANOMALY] * 4 + [NORMAL] * 2 + [NORMAL] * 5),   # 1 of 4 > 0.2: whole run counts
    (0.25, [ANOMALY, NORMAL, NORMAL, NORMAL] + [NORMAL] * 2 + [NORMAL] * 5),
    (0.0, [ANOMALY] * 4 + [NORMAL] * 2 + [NORMAL] * 5),
])
def test_point_adjustment(K, expected):
    A, N = ANOMALY, NORMAL
    truth = [A, A, A, A, N, N, A, A, A, A, A]
    pred = [A, N, N, N, N, N, N, N, N, N, N]
    seen = {}

    def record(y_true, y_pred, pos_label):
        seen["pred"] = list(y_pred)
        return 0.0

    am.get_pa_metric(record, K=K)(truth, pred, pos_label=ANOMALY)
    assert seen["pred"] == expected
    f1 = am.get_pa_metric(sk.f1_score, K=K)(truth, pred, pos_label=ANOMALY)
    assert f1 == sk.f1_score(truth, expected, pos_label=ANOMALY)


@pytest.mark.parametrize("K", [-0.1, 1.5, np.nan, "0.2", None, True])
def test_point_adjustment_share_is_checked(K):
    with pytest.raises(ValueError, match="K must be a share"):
        am.get_pa_metric(sk.f1_score, K=K)


def test_time_column_folds_rows_per_time_stamp():
    truth = pd.Series([NORMAL, ANOMALY, NORMAL, NORMAL], index=[2, 1, 1, 0])
    pred = [ANOMALY, NORMAL, NORMAL, NORMAL]
    labels, folded = km.fold_by_time(truth.index, truth.to_numpy(), pred, ANOMALY)
    assert list(labels) == [NORMAL, ANOMALY, NORMAL] and list(folded) == [NORMAL, NORMAL, ANOMALY]
    _, scores = km.fold_by_time(truth.index, truth.to_numpy(), [0.5, 0.1, 0.7, 0.2], ANOMALY)
    assert list(scores) == [0.2, 0.7, 0.5]
    frame = pd.DataFrame({"t": truth.index, "y": truth.to_numpy()})
    assert km.accuracy_score_with_time_column(frame, pred, time_column="t") == pytest.approx(1 / 3)
    array = frame[["y", "t"]].to_numpy()
    assert km.balanced_accuracy_score_with_time_column(array, pred, time_column=1) == 0.25


@pytest.mark.parametrize("y_true, time_column, message", [
    (np.zeros((4, 3)), 0, "time column and one label column"),
    (np.zeros((4, 2)), 2, "time_column must be 0 or 1"),
    (pd.DataFrame({"a": [1], "b": [1]}), "t", "not a column of y_true"),
])
def test_time_column_layout_errors(y_true, time_column, message):
    with pytest.raises(ValueError, match=message):
        km.split_time_column(y_true, time_column)


PLAIN = {
    "f1": lambda t, p, s: sk.f1_score(t, p, pos_label=ANOMALY),
    "f1_macro": lambda t, p, s: sk.f1_score(t, p, pos_label=ANOMALY, average="macro"),
    "f1_micro": lambda t, p, s: sk.f1_score(t, p, pos_label=ANOMALY, average="micro"),
    "f1_weighted": lambda t, p, s: sk.f1_score(t, p, pos_label=ANOMALY, average="weighted"),
    "f1_pa": lambda t, p, s: am.get_pa_metric(sk.f1_score, K=0.2)(t, p, pos_label=ANOMALY),
    "precision": lambda t, p, s: sk.precision_score(t, p, pos_label=ANOMALY),
    "recall": lambda t, p, s: sk.recall_score(t, p, pos_label=ANOMALY),
    "accuracy": lambda t, p, s: sk.accuracy_score(t, p),
    "balanced_accuracy": lambda t, p, s: sk.balanced_accuracy_score(t, p),
    "roc_auc": lambda t, p, s: am.roc_auc_score(t, s, pos_label=ANOMALY),
    "average_precision": lambda t, p, s: sk.average_precision_score(t, s, pos_label=ANOMALY),
    "pr_auc": lambda t, p, s: am.pr_auc_score(t, s, pos_label=ANOMALY),
}


@pytest.mark.filterwarnings("ignore:Note that pos_label")  # averaged F1 ignores pos_label
@pytest.mark.parametrize("time_column", [None, -1, -1.0, np.int64(-1)])
@pytest.mark.parametrize("scoring", list(PLAIN))
def test_plain_scorers(data, scoring, time_column):
    truth, labels, scores = data
    scorer = get_scorer_(scoring, time_column)
    detector = FixedDetector(labels, scores)
    assert scorer(detector, np.zeros((60, 1)), truth) == PLAIN[scoring](truth, labels, scores)


@pytest.mark.parametrize("scoring", ["f1", "f1_pa", "accuracy", "balanced_accuracy", "precision",
                                     "recall", "roc_auc", "average_precision", "pr_auc"])
def test_time_column_scorers_score_one_row_per_time_stamp(data, scoring):
    truth, labels, scores = data
    # every row twice, shuffled: folding restores the plain scores
    order = np.random.default_rng(0).permutation(120)
    times = np.tile(np.arange(60), 2)[order]
    doubled = pd.Series(np.tile(truth, 2)[order], index=times)
    detector = FixedDetector(np.tile(labels, 2)[order], np.tile(scores, 2)[order])
    got = get_scorer_(scoring, time_column=0)(detector, np.zeros((120, 1)), doubled)
    assert got == pytest.approx(PLAIN[scoring](truth, labels, scores))


def test_default_is_f1_and_scorers_are_new_each_call():
    first, second = get_scorer_(), get_scorer_("f1")
    assert first is not second
    assert first._score_func is sk.f1_score and first._kwargs == {"pos_label": ANOMALY}


@pytest.mark.parametrize("scoring, time_column", [
    ("f1_macro", 3), ("f1_micro", 0), ("f1_weighted", "time"), ("F1", None), (" f1", None),
    (None, None), ("auc", 2)])
def test_unknown_names_are_refused(scoring, time_column):
    with pytest.raises(ValueError, match=f"^Scoring method {scoring} not supported.$"):
        get_scorer_(scoring, time_column)


THRESHOLD_SCORINGS = ["roc_auc", "average_precision", "pr_auc"]


@pytest.fixture
def shifted_rows():
    """Gaussian rows, twelve of them shifted far off and labelled anomalous."""
    rng = np.random.default_rng(0)
    X = rng.normal(size=(90, 2))
    y = np.full(90, NORMAL)
    anomalous = rng.choice(90, 12, replace=False)
    X[anomalous] += 4.0
    y[anomalous] = ANOMALY
    return X, y


@pytest.mark.parametrize("time_column", [None, 0])
@pytest.mark.parametrize("scoring", THRESHOLD_SCORINGS)
def test_threshold_scorers_score_an_outlier_detector_without_classes(shifted_rows, scoring,
                                                                     time_column):
    X, y = shifted_rows
    labels = y if time_column is None else pd.Series(y, index=np.arange(90))
    cv = KFold(3)
    got = cross_val_score(IsolationForest(random_state=0), X, labels, cv=cv,
                          scoring=get_scorer_(scoring, time_column), error_score="raise")
    expected = []
    for train, test in cv.split(X):
        forest = IsolationForest(random_state=0).fit(X[train])
        # the decision function grows toward normal rows
        expected.append(PLAIN[scoring](y[test], None, -forest.decision_function(X[test])))
    np.testing.assert_allclose(got, expected)
    assert got.min() > 0.8


@pytest.fixture
def spiked_season():
    """A quarterly-like season with five labelled spikes in its last third."""
    t = np.arange(96)
    series = 10 + np.sin(t * np.pi / 2) + 0.05 * np.random.default_rng(1).normal(size=96)
    labels = np.full(96, NORMAL)
    spikes = [60, 70, 77, 85, 90]
    series[spikes] += 3.0
    labels[spikes] = ANOMALY
    X = series.reshape(-1, 1)
    return X, labels


@pytest.mark.parametrize("scoring", THRESHOLD_SCORINGS)
def test_threshold_scorers_score_a_library_detector_by_its_anomaly_score(scoring, spiked_season):
    X, labels = spiked_season
    cv = TimeSeriesSplit(2, test_size=18)
    got = cross_val_score(BoundedPointDetector(algorithm="hw"), X, labels, cv=cv,
                          scoring=get_scorer_(scoring), error_score="raise")
    expected = []
    for train, test in cv.split(X):
        detector = BoundedPointDetector(algorithm="hw").fit(X[train])
        expected.append(PLAIN[scoring](labels[test], None, detector.anomaly_score(X[test]).ravel()))
    np.testing.assert_allclose(got, expected)
    assert got.min() > 0.8


@pytest.mark.parametrize("scoring", THRESHOLD_SCORINGS)
def test_threshold_scorers_pass_over_a_decision_function_the_wrapped_detector_lacks(scoring,
                                                                                  spiked_season):
    from tavori_ts_libs.mozu import bounded_point_detector as operator_module
    X, labels = spiked_season
    operator = operator_module.BoundedPointDetector(algorithm="hw").fit(X[:60])
    got = get_scorer_(scoring)(operator, X[60:], labels[60:])
    assert got == PLAIN[scoring](labels[60:], None, operator.anomaly_score(X[60:]).ravel())


def test_threshold_scorers_need_a_continuous_score():
    model = KMeans(n_clusters=2, n_init=1, random_state=0).fit(np.arange(8.0).reshape(-1, 1))
    with pytest.raises(ValueError, match="KMeans gives no continuous score"):
        get_scorer_("roc_auc")(model, np.arange(8.0).reshape(-1, 1), np.array([ANOMALY, NORMAL] * 4))
