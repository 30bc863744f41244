"""BlendRegressor on lag-window rows of the weekly Mauna Loa CO2 series (statsmodels).

For each time budget, fits a voting ensemble over the default search stages on
the first 80 % of the windows and prints: the wall time of the fit against its
budget (the search must finish within a few percent of it), the options tried,
the one-step-ahead mean absolute error on the last 20 % against the naive
last-value forecast and against a plain ridge regression fitted in the same
run, and the share of held-out values inside the 95 % intervals.

Usage: python benchmarks/blend_regressor.py [--budgets 0.25 0.5 1] [--n-jobs 1]
"""
import argparse
import time

import numpy as np
import statsmodels.api as sm
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.linear_model import Ridge

from tavori_ts_libs.klav.estimators.regression.ensemble_builder import BlendRegressor
from tavori_ts_libs.klav.joint_optimizers.auto.auto_regression import AutoRegression


def co2_rows(lookback=26):
    """Windows relative to their last value, and the next value's step from it."""
    series = sm.datasets.co2.load_pandas().data["co2"].interpolate().bfill().to_numpy()
    windows = sliding_window_view(series, lookback + 1)
    last = windows[:, lookback - 1]
    X = windows[:, :lookback] - last[:, None]
    y = windows[:, lookback] - last
    return X, y, last


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--budgets", type=float, nargs="+", default=[0.25, 0.5, 1.0],
                        help="total_execution_time values, in minutes")
    parser.add_argument("--n-jobs", type=int, default=1)
    args = parser.parse_args()

    X, y, last = co2_rows()
    cut = int(0.8 * len(y))
    X_train, y_train, X_test, y_test = X[:cut], y[:cut], X[cut:], y[cut:]
    naive_mae = np.mean(np.abs(y_test))  # forecast: the last value again
    ridge_mae = np.mean(np.abs(Ridge().fit(X_train, y_train).predict(X_test) - y_test))
    print(f"co2 weekly: {len(y_train)} training rows, {len(y_test)} held out, "
          f"{X.shape[1]} lags; naive MAE {naive_mae:.4f}, ridge MAE {ridge_mae:.4f}")
    for budget in args.budgets:
        # The regressor hands its own search settings to the search at fit, so
        # the budget goes to the regressor; the search object brings the workers.
        search = AutoRegression(n_jobs=args.n_jobs, random_state=0)
        model = BlendRegressor(total_execution_time=budget, execution_time_per_pipeline=budget / 3,
                               cv=3, n_leaders_for_ensemble=3, n_estimators_for_pred_interval=10,
                               auto_regression=search)
        start = time.perf_counter()
        model.fit(X_train, y_train)
        seconds = time.perf_counter() - start
        mae = np.mean(np.abs(model.predict(X_test) - y_test))
        lower, upper = model.predict_proba(X_test).T
        coverage = np.mean((lower <= y_test) & (y_test <= upper))
        print(f"budget {budget * 60:6.1f}s: fit {seconds:6.1f}s (time/budget "
              f"{seconds / (budget * 60):.3f}; search {search.search_seconds_:.1f}s), "
              f"{search.n_options_tried_} options, "
              f"MAE {mae:.4f} (naive/ours {naive_mae / mae:.2f}, ridge/ours {ridge_mae / mae:.2f}), "
              f"95% interval coverage {coverage:.3f}, leader {search.leaders_[0]['pipeline']}")


if __name__ == "__main__":
    main()
