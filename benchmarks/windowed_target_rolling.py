"""Exogenous rolling prediction of the windowed target regressor: stacked windows
against one window at a time.

Rowwise prediction of an exogenous pipeline rolls every history row's window on
step by step and recomputes its features after each step.  The baseline runs the
pipeline's window transformer, imputer and model input on each window alone (the
path any caller-supplied window transformer takes: one transform per window and
step); for `SmallDataWindowTransformer`, whose feature row is the window's last
rows flattened, ours slices the feature rows of all windows at once.  For each case the script checks that both
give the same numbers, then prints the best of three times and the ratio
baseline / ours (above 1: ours is faster).
"""
import numpy as np
from sklearn.impute import SimpleImputer
from sklearn.linear_model import Ridge
from sklearn.pipeline import Pipeline

from tavori_ts_libs.sklearn.small_data_window_transformers import SmallDataWindowTransformer
from tavori_ts_libs.sklearn.windowed_target_regressors import (
    TavoriWindowTransformedTargetRegressor,
)

from _timing import best_of_with_result


class OneWindowAtATime(SmallDataWindowTransformer):
    """Same windows; a class of its own takes the one-window-at-a-time path."""


def make_series(n_rows, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n_rows, dtype=float)
    return np.c_[10 + np.sin(2 * np.pi * t / 24) + 0.1 * rng.standard_normal(n_rows),
                 5 + np.cos(2 * np.pi * t / 12), (t % 12) / 12.0]


def fitted(window, lookback, horizon, X):
    pipeline = Pipeline([("window", window(lookback_window=lookback)),
                         ("impute", SimpleImputer()), ("model", Ridge(alpha=1e-3))])
    return TavoriWindowTransformedTargetRegressor(
        feature_columns=[0, 1, 2], target_columns=[0], regressor=pipeline,
        lookback_window=lookback, prediction_horizon=horizon,
    ).fit(X, None)


def main():
    print(f"{'rows':>6} {'lookback':>8} {'horizon':>7} {'baseline s':>11} {'ours s':>9} {'ratio':>7}")
    for rows, lookback, horizon in [(100, 12, 6), (400, 12, 6), (400, 24, 12)]:
        X = make_series(600)
        history = X[-rows:]
        baseline = fitted(OneWindowAtATime, lookback, horizon, X[:200])
        ours_est = fitted(SmallDataWindowTransformer, lookback, horizon, X[:200])
        base_t, base = best_of_with_result(lambda: baseline.predict(history, "rowwise"))
        ours_t, ours = best_of_with_result(lambda: ours_est.predict(history, "rowwise"))
        np.testing.assert_allclose(ours, base, rtol=1e-9, atol=1e-12)
        print(f"{rows:>6} {lookback:>8} {horizon:>7} {base_t:>11.4f} {ours_t:>9.4f} {base_t / ours_t:>7.1f}")


if __name__ == "__main__":
    main()
