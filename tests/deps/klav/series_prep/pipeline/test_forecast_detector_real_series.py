"""The forecast detector over the windowed forecasting estimator (24-month lag
windows flattened into rows for a ridge regressor) finds spikes and a level
shift injected into the monthly Mauna Loa CO2 series.

The regressor is fixed rather than searched: a time-budgeted search picks
different models on a busy machine, and the test must not depend on load."""
import numpy as np
import pytest
import statsmodels.api as sm

from sklearn.linear_model import Ridge

from tavori_ts_libs.deps.klav.series_prep.pipeline import ForecastDetector
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import (
    KLAVTimeSeriesEstimator,
)

N_TRAIN = 300


@pytest.fixture(scope="module")
def injected():
    """Monthly CO2 (526 months) with six spikes of +-3 ppm after the training part
    and a lasting shift of +3 ppm for the last 30 months; the anomalous points
    are the spikes and the first shifted month."""
    co2 = sm.datasets.co2.load_pandas().data["co2"].resample("MS").mean().interpolate()
    x = co2.to_numpy().copy()
    rng = np.random.default_rng(7)
    spikes = np.sort(rng.choice(np.arange(N_TRAIN + 24, len(x) - 40, 3), size=6, replace=False))
    x[spikes] += rng.choice([-1.0, 1.0], size=spikes.size) * 3.0
    shift = len(x) - 30
    x[shift:] += 3.0
    truth = np.zeros(len(x), dtype=bool)
    truth[spikes] = True
    truth[shift] = True
    return x.reshape(-1, 1), truth


@pytest.fixture(scope="module")
def detector(injected):
    X, _ = injected
    detector = ForecastDetector([("ridge", Ridge())], lookback_win=24,
                                distance_metric="euclidean", store_lookback_history=True)
    detector.fit(X[:N_TRAIN])
    assert isinstance(detector.model_, KLAVTimeSeriesEstimator)
    return detector


@pytest.mark.parametrize("method, setting", [("std_label", 5), ("medianabsolutedev_label", 10),
                                             ("Sliding-Window", 4)])
def test_injected_points_are_found(detector, injected, method, setting):
    X, truth = injected
    detector.set_anomaly_scoring_params(10, method, setting)
    flagged = detector.predict(X[N_TRAIN:], prediction_type="sliding")[:, 0] == -1
    truth = truth[N_TRAIN:]
    hits = (flagged & truth).sum()
    precision, recall = hits / max(flagged.sum(), 1), hits / truth.sum()
    # chance: flagging as many points at random hits truth.mean() of them (3 %)
    assert precision > 0.5 and recall > 0.5, (precision, recall)
