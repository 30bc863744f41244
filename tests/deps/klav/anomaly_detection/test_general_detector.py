"""The general detector over scikit-learn outlier learners, on two clusters with planted outliers."""
import numpy as np
import pytest
from sklearn.cluster import KMeans
from sklearn.ensemble import IsolationForest
from sklearn.mixture import GaussianMixture
from sklearn.neighbors import LocalOutlierFactor
from sklearn.svm import OneClassSVM

from tavori_ts_libs.deps.klav.anomaly_detection.general_detector import GeneralDetector


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(0)
    inliers = rng.normal(0.0, 1.0, size=(300, 2))
    outliers = np.array([[8.0, 8.0], [-9.0, 7.0], [7.5, -8.0]])
    return inliers, np.vstack([inliers[:20], outliers])


CASES = [
    (IsolationForest(random_state=0), "predict"),
    (IsolationForest(random_state=0), "decision_function"),
    (OneClassSVM(nu=0.05), "decision_function"),
    (GaussianMixture(n_components=1, random_state=0), "klav_log_liklihood"),
    (LocalOutlierFactor(n_neighbors=5), "fit_predict_score"),
]


@pytest.mark.parametrize("learner, function", CASES, ids=[f"{type(c[0]).__name__}-{c[1]}" for c in CASES])
def test_planted_outliers_are_labelled_and_score_highest(data, learner, function):
    train, test = data
    det = GeneralDetector(base_learner=learner, predict_function=function).fit(train)
    assert det.model_ is not learner  # the learner given stays untrained
    labels = det.predict(test)
    assert labels.shape == (23,) and set(np.unique(labels)) <= {-1, 1}
    assert (labels[-3:] == -1).all() and (labels[:20] == 1).mean() >= 0.8
    scores = det.anomaly_score(test)
    assert set(np.argsort(scores)[-3:]) == {20, 21, 22}
    flipped = GeneralDetector(base_learner=learner, predict_function=function, score_sign=1).fit(train)
    np.testing.assert_allclose(flipped.anomaly_score(test), -scores)


def test_defaults_and_refusals(data):
    train, test = data
    det = GeneralDetector().fit(train)
    assert isinstance(det.model_, IsolationForest) and det.base_learner is None
    assert det.decision_function(test).shape == (23,)
    for settings, message in [(dict(fit_function="partial_fit"), "fit_function"),
                              (dict(predict_function="score"), "predict_function"),
                              (dict(score_sign=0), "score_sign"),
                              (dict(base_learner=KMeans(n_clusters=2, n_init=1), predict_function="klav_log_liklihood"),
                               "score_samples")]:
        with pytest.raises(ValueError, match=message):
            GeneralDetector(**settings).fit(train)
    with pytest.raises(Exception, match="not fitted"):
        GeneralDetector().predict(test)
