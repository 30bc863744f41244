"""Recursive multi-step sliding-window prediction: batched steps against per-window chains.

A one-step model reaches ``multistep_prediction_win`` steps by feeding its
forecasts back.  The baseline forecasts every window on its own
(`predit_recursive_multi_step` window after window: one regressor call per window
and step); ours (`predict_multi_step_sliding_window`) predicts one step of all
windows in a single regressor call.  For each case the script checks that both
give the same numbers, then prints the regressor calls, the best of three times
and the ratio baseline / ours (above 1: ours is faster).
"""
import numpy as np
from sklearn.linear_model import Ridge

from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import (
    DifferenceFlatWindowEnsembler,
    KLAVTimeSeriesEstimator,
)
from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import Flatten

from _timing import best_of

LOOKBACK, STEPS = 12, 6


def make_series(n_rows=600, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n_rows, dtype=float)
    return np.c_[10 + np.sin(2 * np.pi * t / 24) + 0.1 * rng.standard_normal(n_rows),
                 5 + np.cos(2 * np.pi * t / 12) + 0.1 * rng.standard_normal(n_rows)]


class CallCounter:
    """Counts the calls of the final regressor's ``predict``."""

    def __init__(self, estimator):
        self.calls = 0
        inner = estimator.estimator.predict

        def predict(X):
            self.calls += 1
            return inner(X)

        estimator.estimator.predict = predict


def cases(X):
    ridge = KLAVTimeSeriesEstimator(
        [("flat", Flatten([0, 1], [0, 1], lookback_win=LOOKBACK)), ("ridge", Ridge())],
        [0, 1], [0, 1], lookback_win=LOOKBACK, multistep_prediction_strategy="recursive",
        multistep_prediction_win=STEPS)
    ensemble = DifferenceFlatWindowEnsembler(
        [0, 1], [0, 1], LOOKBACK, 1, total_execution_time=0.05, execution_time_per_pipeline=0.02,
        dag_granularity="tiny", n_leaders_for_ensemble=2, n_estimators_for_pred_interval=3,
        multistep_prediction_strategy="recursive", multistep_prediction_win=STEPS, n_jobs=1)
    return [("Flatten + Ridge", ridge), ("DifferenceFlatWindowEnsembler", ensemble)]


def main():
    X = make_series()
    n_windows = X.shape[0] - LOOKBACK - STEPS + 1
    print(f"{X.shape[0]} rows, look-back {LOOKBACK}, {STEPS} steps, {n_windows} windows")
    for name, estimator in cases(X):
        estimator.fit(X)

        def chains():
            return np.vstack([estimator.predit_recursive_multi_step(X[i - LOOKBACK:i])
                              for i in range(LOOKBACK, X.shape[0] - STEPS + 1)])

        def batched():
            return estimator.predict_multi_step_sliding_window(X)

        counter = CallCounter(estimator)
        reference = chains()
        chain_calls, counter.calls = counter.calls, 0
        ours = batched()
        batched_calls = counter.calls
        np.testing.assert_allclose(ours, reference, rtol=1e-10, atol=1e-12)
        t_chains, t_batched = best_of(chains), best_of(batched)
        print(f"{name:32s} calls {chain_calls:6d} -> {batched_calls:3d}   "
              f"chains {t_chains * 1e3:9.1f} ms   batched {t_batched * 1e3:8.1f} ms   "
              f"ratio {t_chains / t_batched:6.1f}x")


if __name__ == "__main__":
    main()
