"""One fitted transformer or estimator serving several threads at once.

The per-series flatteners keep per-row state of their latest transform for
``inverse_transform``; callers that share one object use the stateless pair,
and the windowed estimators' prediction paths do so.
"""
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import (
    DifferenceFlatWindowEnsembler,
)
from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import (
    DifferenceFlatten,
    DifferenceFlattenX,
    DifferenceNormalizedFlatten,
    NormalizedFlatten,
    NormalizedFlattenX,
)

N_THREADS = 8


def _series(n_rows=60, scale=1.0):
    t = np.arange(n_rows, dtype=np.float64)
    return scale * np.column_stack([np.sin(t / 4) * 5 + 0.3 * t, np.cos(t / 5) * 3 + 10, t % 7])


def _in_threads(func, inputs):
    with ThreadPoolExecutor(N_THREADS) as pool:
        return list(pool.map(func, inputs))


# Inputs of one length and different values: a shared object's kept state from
# another thread has the right number of rows and would pass unnoticed.
INPUTS = [_series(scale=1.0 + k) for k in range(3 * N_THREADS)]


@pytest.mark.parametrize("make", [
    lambda: NormalizedFlatten([0, 1], [0, 1], lookback_win=4, pred_win=2),
    lambda: DifferenceFlatten([0, 1], [0, 1], lookback_win=4, pred_win=2),
    lambda: DifferenceNormalizedFlatten([0, 1], [0, 1], lookback_win=4, pred_win=2),
    lambda: NormalizedFlattenX([0, 1, 2], [0, 1], lookback_win=4, pred_win=2),
    lambda: DifferenceFlattenX([0, 1, 2], [0, 1], lookback_win=4, pred_win=2),
], ids=["normalized", "difference", "difference_normalized", "normalized_x", "difference_x"])
def test_stateless_pair_inverts_each_threads_own_rows(make):
    transformer = make().fit(INPUTS[0])

    def round_trip(X):
        (rows, targets), state = transformer._transform_with_state(X)
        # the targets inverted with their own state are the series values
        return transformer._inverse_with_state(targets, state)

    results = _in_threads(round_trip, INPUTS)
    for X, got in zip(INPUTS, results):
        solo = make().fit(X)
        np.testing.assert_allclose(got, solo.inverse_transform(solo.transform(X)[1]))
    # the public pair still keeps the latest transform's state for direct callers
    _, targets = transformer.transform(INPUTS[1])
    np.testing.assert_allclose(transformer.inverse_transform(targets),
                               _in_threads(round_trip, INPUTS[1:2])[0])


@pytest.fixture(scope="module")
def ensembler():
    est = DifferenceFlatWindowEnsembler([0, 1], [0, 1], 4, 1, total_execution_time=0.02,
                                        execution_time_per_pipeline=0.01, n_jobs=1)
    return est.fit(_series(80))


@pytest.mark.parametrize("prediction_type", ["sliding_window", "forecast"])
def test_ensembler_predicts_the_same_from_threads(ensembler, prediction_type):
    def predict(X):
        return np.asarray(ensembler.predict(X, prediction_type=prediction_type), dtype=float)

    sequential = [predict(X) for X in INPUTS]
    for got, want in zip(_in_threads(predict, INPUTS), sequential):
        np.testing.assert_array_equal(got, want)
