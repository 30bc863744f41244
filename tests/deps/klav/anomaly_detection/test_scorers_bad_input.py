"""Bad data and settings given to the anomaly scorers and the score judge
raise errors that name the argument and what it may be."""
import numpy as np
import pytest

from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.anomaly_ensembler import AnomalyEnsembler
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.anomaly_pca import AnomalyPCA
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.kde import KDE, standardiser
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.nearest_neighbor import (
    NearestNeighborAnomalyModel)
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.oob import robust_scale
from tavori_ts_libs.deps.klav.anomaly_detection.score_judging import AnomalyScoreEvaluator

X = np.random.default_rng(0).normal(size=(40, 3))
SCORES = np.random.default_rng(1).random((50, 2))
LABELS = np.r_[np.zeros(40), np.ones(10)]

# call, exception, message fragment
CASES = [
    pytest.param(lambda: NearestNeighborAnomalyModel(contamination=None).fit(X), ValueError,
                 r"contamination must be a number in \(0, 0.5\], got None", id="nn-contamination-None"),
    pytest.param(lambda: AnomalyPCA(contamination="a").fit(X), ValueError,
                 "contamination must be a number", id="pca-contamination-text"),
    pytest.param(lambda: KDE(bandwidth="a").fit(X), ValueError,
                 "bandwidth must be a positive number or None", id="kde-bandwidth-text"),
    pytest.param(lambda: KDE().fit(X).predict(X[:, :2]), ValueError,
                 "X has 2 columns, but KDE was fitted on 3 columns", id="kde-width"),
    pytest.param(lambda: AnomalyEnsembler(random_state=0).fit(X).predict(X[:, :2]), ValueError,
                 "X has 2 columns, but AnomalyEnsembler was fitted on 3 columns", id="ensemble-width"),
    pytest.param(lambda: AnomalyEnsembler(estimators="a").fit(X), TypeError,
                 "estimators must be a list of detectors or None", id="ensemble-members-text"),
    pytest.param(lambda: AnomalyEnsembler(estimators=5).fit(X), TypeError,
                 "estimators must be a list of detectors or None, got 5", id="ensemble-members-number"),
    pytest.param(lambda: AnomalyEnsembler(estimators="").fit(X), TypeError,
                 "estimators must be a list of detectors or None", id="ensemble-members-empty-text"),
    pytest.param(lambda: AnomalyEnsembler(estimators=[1, 2]).fit(X), TypeError,
                 "estimators must hold detectors with fit and predict, got 1", id="ensemble-members-int"),
    pytest.param(lambda: robust_scale(None), TypeError, "residuals must be a number or an array",
                 id="robust-scale-None"),
    pytest.param(lambda: standardiser("a"), TypeError, "X must be a number or an array",
                 id="standardiser-text"),
    pytest.param(lambda: standardiser(np.ones(3)), ValueError, "X must be a 2-D array",
                 id="standardiser-1d"),
    pytest.param(lambda: AnomalyScoreEvaluator().score("abc", LABELS), TypeError,
                 "anomaly_scores must be an array, Series or DataFrame", id="judge-scores-text"),
    pytest.param(lambda: AnomalyScoreEvaluator().score(SCORES, None), TypeError,
                 "test_data_labels must be an array or Series", id="judge-labels-None"),
    pytest.param(lambda: AnomalyScoreEvaluator(score_validation="a").score(SCORES, LABELS), TypeError,
                 "score_validation must be a number", id="judge-validation-text"),
    pytest.param(lambda: AnomalyScoreEvaluator().get_average_return_score(None, 2), TypeError,
                 "attribute_wise_score must be a 1-D array", id="judge-average-None"),
]


@pytest.mark.parametrize("call, error, fragment", CASES)
def test_bad_input_names_the_argument(call, error, fragment):
    with pytest.raises(error, match=fragment):
        call()


@pytest.mark.parametrize("scores, labels", [(SCORES.tolist(), LABELS), (SCORES, LABELS.tolist())])
def test_lists_have_no_shape_to_judge(scores, labels):
    with pytest.raises(AttributeError, match="must be an array"):
        AnomalyScoreEvaluator().score(scores, labels)
