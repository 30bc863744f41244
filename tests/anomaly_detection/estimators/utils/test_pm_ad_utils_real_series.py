"""Engine models built by the toolbox flag spikes injected into monthly CO2 (statsmodels).

The first 360 months train the model, two labelled spikes among them being
replaced; the remaining months are streamed: each is scored against the
model's one-step 95 % interval, then taken into the model (a point scoring
above 4 is taken as the interval's centre, so a spike does not bend the
forecasts after it).
"""
from types import SimpleNamespace

import numpy as np
import pytest
from statsmodels import datasets

from tavori_ts_libs.anomaly_detection.estimators.utils.pm_ad_utils import PelMoraADUtils as U

TRAIN = 360
N_SPIKES = 5


def co2_with_spikes(seed=1):
    y = datasets.co2.load_pandas().data["co2"].resample("MS").mean().interpolate().to_numpy()
    rng = np.random.default_rng(seed)
    spikes = np.sort(rng.choice(np.arange(TRAIN, len(y)), N_SPIKES, replace=False))
    z = y.copy()
    z[spikes] += rng.choice([-1, 1], N_SPIKES) * rng.uniform(2.0, 3.0, N_SPIKES)
    labelled = np.array([100, 250])
    z[labelled] += 6.0
    return z, spikes, labelled


@pytest.mark.parametrize("algorithm", ["hw", "arima"])
def test_interval_scores_rank_injected_spikes_first(algorithm):
    z, spikes, labelled = co2_with_spikes()
    n = len(z)
    X = np.column_stack([np.arange(n, dtype=float), z])[:TRAIN]
    labels = np.ones_like(X, dtype=int)
    labels[labelled, 1] = U.ANOMALY
    caller = SimpleNamespace(target_column_indices=-1, update_with_anomaly=False, anomalies_replaced=False,
                             _timestamps=X[:, 0], algorithm=algorithm, all_args={"algorithm": algorithm}, model=[],
                             scalers=[], model_name=algorithm, _totalsamples=TRAIN, algorithm_type="additive")
    values = []
    U.generate_ad_models(caller, X, 0, values, labels)
    assert caller.anomalies_replaced and X[100, 1] == z[100]  # the caller's X keeps its spike
    assert caller.all_args["min_training_data"] == 48  # four yearly seasons
    model, = caller.model
    model.update_model(X[:, 0], values[0])

    scores = []
    for t in range(TRAIN, n):
        low, high = model.bounds_at(t, 0.95)
        score = U.compute_score_from_interval([low, high], z[t])
        scores.append(score)
        model.update_model(t, z[t] if score < 4 else (low + high) / 2)
    scores = np.asarray(scores, dtype=float)
    top = np.sort(np.argsort(scores)[::-1][:N_SPIKES]) + TRAIN
    np.testing.assert_array_equal(top, spikes)
    assert np.median(scores) < 1.5
