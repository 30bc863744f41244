"""End-to-end forecast: monthly Mauna Loa CO2 with a FlatWindowEnsembler.

The weekly CO2 series that ships with statsmodels is averaged to months.  The
last two years are held out; a `FlatWindowEnsembler` (a lag-window flattener and
an automatically searched, voting ensemble of regressors) is fitted on the rest
and forecasts all 24 held-out months at once, with 95 % prediction intervals.
The script prints the forecast errors (sMAPE and MAE) beside those of the
seasonal-naive forecast (the same month of the last observed year), the share of held-out
months inside the intervals, and writes a plot of history, forecast, interval
and truth.

Usage: python examples/demo.py [--budget MINUTES] [--out PATH]
"""
import argparse
import os
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import statsmodels.api as sm  # noqa: E402

from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import (  # noqa: E402
    FlatWindowEnsembler,
)

HORIZON = 24      # months held out and forecast
LOOKBACK = 36     # months of history in one window
SEASON = 12


def monthly_co2():
    """Monthly mean CO2 (ppm), gaps of the weekly series interpolated."""
    weekly = sm.datasets.co2.load_pandas().data["co2"].interpolate()
    monthly = weekly.resample("MS").mean().dropna()
    return monthly


def smape(truth, forecast):
    """Symmetric mean absolute percentage error, in percent."""
    return 100.0 * np.mean(2.0 * np.abs(forecast - truth) / (np.abs(truth) + np.abs(forecast)))


def seasonal_naive(history, horizon, season=SEASON):
    """Each month forecast by the same month of the last observed season."""
    last_season = history[-season:]
    return np.array([last_season[h % season] for h in range(horizon)])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--budget", type=float, default=0.25,
                        help="total search time of the ensemble, in minutes (default 0.25)")
    parser.add_argument("--out", default=os.path.join("build", "demo_forecast.png"),
                        help="where to write the plot (default build/demo_forecast.png)")
    args = parser.parse_args()

    series = monthly_co2()
    values = series.to_numpy()[:, None]
    train, truth = values[:-HORIZON], values[-HORIZON:, 0]
    print(f"Monthly CO2 {series.index[0]:%Y-%m} .. {series.index[-1]:%Y-%m}: "
          f"{len(train)} months to fit, {HORIZON} held out")

    model = FlatWindowEnsembler(
        feature_columns=[0], target_columns=[0], lookback_win=LOOKBACK, pred_win=HORIZON,
        total_execution_time=args.budget, execution_time_per_pipeline=args.budget / 5,
        dag_granularity="tiny", n_leaders_for_ensemble=3, n_estimators_for_pred_interval=10,
        store_lookback_history=True, multistep_prediction_strategy="multioutput",
        multistep_prediction_win=HORIZON)
    start = time.perf_counter()
    model.fit(train)
    print(f"Fitted {model.name()} in {time.perf_counter() - start:.1f} s "
          f"(budget {args.budget * 60:.0f} s)")

    forecast = model.predict()[:, 0]                       # the 24 months after train
    bounds = model.predict_proba(train[-LOOKBACK:])[:, -1]  # (steps, lower/upper)
    lower, upper = bounds[:, 0], bounds[:, 1]
    naive = seasonal_naive(train[:, 0], HORIZON)

    print(f"{'':24s}{'sMAPE %':>10s}{'MAE ppm':>10s}")
    for name, guess in (("FlatWindowEnsembler", forecast), ("seasonal naive", naive)):
        print(f"{name:24s}{smape(truth, guess):10.3f}{np.mean(np.abs(truth - guess)):10.3f}")
    inside = np.mean((truth >= lower) & (truth <= upper))
    print(f"Held-out months inside the 95 % interval: {inside:.0%}")

    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    dates = series.index
    shown = 10 * SEASON
    fig, ax = plt.subplots(figsize=(10, 5))
    ax.plot(dates[-HORIZON - shown:-HORIZON], train[-shown:, 0], color="black", label="history")
    ax.plot(dates[-HORIZON:], truth, color="tab:green", label="truth")
    ax.plot(dates[-HORIZON:], forecast, color="tab:blue", label="forecast")
    ax.fill_between(dates[-HORIZON:], lower, upper, color="tab:blue", alpha=0.2,
                    label="95 % interval")
    ax.plot(dates[-HORIZON:], naive, color="tab:orange", linestyle="--", label="seasonal naive")
    ax.set_title("Mauna Loa CO2: 24-month forecast of a FlatWindowEnsembler")
    ax.set_ylabel("CO2 (ppm)")
    ax.legend(loc="upper left")
    fig.tight_layout()
    fig.savefig(args.out, dpi=100)
    print(f"Plot written to {args.out}")


if __name__ == "__main__":
    main()
