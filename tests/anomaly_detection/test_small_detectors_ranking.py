"""Each small detector, end to end on a real series with injected spikes,
scores the spikes above the normal points."""
import numpy as np
import pytest
from sklearn.linear_model import Ridge
from sklearn.metrics import roc_auc_score
from sklearn.neighbors import LocalOutlierFactor
from statsmodels.datasets import elnino

from tavori_ts_libs.anomaly_detection.estimators.quelby_ts.forecast_detector._boosted_detector import (  # noqa: E501
    BoostedDetector,
)
from tavori_ts_libs.anomaly_detection.estimators.quelby_ts.forecast_detector._regression_forecast_detector import (  # noqa: E501
    RegressionForecastDetector,
)
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.lof_plus import (
    ExtendedLocalOutlierFactor,
)
from tavori_ts_libs.deps.klav.anomaly_detection.moving_window_detector import (
    MovingWindowDetector,
)
from tavori_ts_libs.deps.klav.series_prep.pipeline import ForecastDetector
from tavori_ts_libs.deps.klav.series_prep.pipeline._neural_detector import NeuralDetector

SPLIT = 200  # training rows; the spikes lie in the rows after them


@pytest.fixture(scope="module")
def spiked():
    """Monthly sea surface temperatures with six spikes of four typical
    month-to-month steps after the training rows."""
    y = elnino.load_pandas().data.iloc[:, 1:].values.ravel()[:360].astype(float)
    rng = np.random.RandomState(3)
    positions = np.sort(rng.choice(np.arange(SPLIT + 15, len(y) - 2), 6, replace=False))
    x = y.copy()
    x[positions] += rng.choice([-1, 1], size=len(positions)) * 4.0 * np.std(np.diff(y))
    truth = np.zeros(len(y), dtype=bool)
    truth[positions] = True
    return x, truth


def _forecast_residuals(detector, x):
    X = x.reshape(-1, 1)
    detector.fit(X[:SPLIT])
    return detector.prediction_error(X[SPLIT:]).ravel()


def _boosted(x):
    detector = BoostedDetector(target_columns=[0], lookback_win=12)
    detector.steps[-1][1].set_params(n_jobs=1, learning_rate=0.1)
    return _forecast_residuals(detector, x)


def _regression(x):
    return _forecast_residuals(RegressionForecastDetector(target_columns=[0]), x)


def _neural(x):
    def member(lookback):
        return ForecastDetector([("ridge", Ridge(alpha=1e-3))], target_columns=[0],
                                lookback_win=lookback, store_lookback_history=True)
    return _forecast_residuals(NeuralDetector([member(6), member(12)]), x)


def _moving_window(x):
    # one test row per window: entry r scores row r - 1 from the 40 rows before it,
    # so one row more than those scored (its own entry is never read)
    steps = np.diff(x, prepend=x[0])[SPLIT - 41:]
    steps = np.append(steps, 0.0).reshape(-1, 1)
    detector = MovingWindowDetector(LocalOutlierFactor(n_neighbors=10, novelty=True),
                                    train_window_size=40, buffer_window_size=0,
                                    test_window_size=1, n_jobs=2, prediction_score=False)
    values = np.asarray(detector.fit(steps).predict(steps), dtype=float)
    return -values[42:]


def _local_outlier_factor(x):
    steps = np.diff(x, prepend=x[0])
    rows = np.column_stack([steps, np.roll(steps, -1)])  # a spike: a step up, then down
    return -ExtendedLocalOutlierFactor(n_neighbors=20).fit_predict_score(rows)[SPLIT:]


@pytest.mark.parametrize("score_rows", [_boosted, _regression, _neural, _moving_window,
                                        _local_outlier_factor])
def test_spikes_rank_above_normal_points(spiked, score_rows):
    x, truth = spiked
    scores = score_rows(x)
    assert scores.shape == (len(x) - SPLIT,)
    labels = truth[SPLIT:]
    assert not np.isnan(scores[labels]).any()
    known = ~np.isnan(scores)
    assert roc_auc_score(labels[known], scores[known]) > 0.9
