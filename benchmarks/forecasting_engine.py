"""Forecasting engine against statsmodels on public series shipped with statsmodels.

For each series the first 80 % trains, the rest tests.  Holt-Winters (ours:
``hws``; baseline: ``ExponentialSmoothing`` with additive trend and season) and
ARIMA (ours: ``arima`` with its order search; baseline: statsmodels ``ARIMA``
with the order and trend term ours chose) are fitted on the training block.
Accuracy: multi-step forecasts from the end of training over the test block,
and one-step forecasts walking through the test block with the fitted
parameters kept.  Printed: MAE and sMAPE ratios (ours / statsmodels, below 1
is better) and the fit-time ratio (statsmodels / ours, above 1 is faster).
"""
import time
import warnings

import numpy as np
import pandas as pd
from statsmodels import datasets
from statsmodels.datasets import elec_equip
from statsmodels.tsa.arima.model import ARIMA
from statsmodels.tsa.holtwinters import ExponentialSmoothing

from tavori_ts_libs.deps.zolt import forecasters


def load_series():
    """(name, values, season length) of each public series."""
    co2 = datasets.co2.load_pandas().data["co2"].resample("MS").mean().interpolate()
    sunspots = datasets.sunspots.load_pandas().data["SUNACTIVITY"]
    elec = elec_equip.load().data.iloc[:, 0]
    nile = datasets.nile.load_pandas().data["volume"]
    gdp = np.log(datasets.macrodata.load_pandas().data["realgdp"])
    elnino = datasets.elnino.load_pandas().data.iloc[:, 1:].to_numpy().ravel()
    return [
        ("co2 monthly", np.asarray(co2, float), 12),
        ("sunspots yearly", np.asarray(sunspots, float), 11),
        ("elec_equip monthly", np.asarray(elec, float), 12),
        ("nile yearly", np.asarray(nile, float), 1),
        ("log real GDP quarterly", np.asarray(gdp, float), 4),
        ("elnino monthly", np.asarray(elnino, float), 12),
    ]


def mae(y, f):
    return float(np.mean(np.abs(np.asarray(y) - np.asarray(f))))


def smape(y, f):
    y, f = np.asarray(y), np.asarray(f)
    return float(np.mean(2 * np.abs(y - f) / (np.abs(y) + np.abs(f) + 1e-12)) * 100)


def best_time(fn, repeat):
    best = np.inf
    for _ in range(repeat):
        start = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - start)
    return best, out


def ours_walk(model, t_test, test):
    """One-step forecasts over the test block, taking each value after forecasting it."""
    preds = np.empty(len(test))
    for i, (t, v) in enumerate(zip(t_test, test)):
        preds[i] = model.forecast_at(int(t))
        model.update_model(int(t), float(v))
    return preds


def holt_winters_case(y, m, n_train):
    start = n_train % m if m > 1 else 0
    train, test = y[start:n_train], y[n_train:]
    t_train, t_test = np.arange(start, n_train), np.arange(n_train, len(y))
    h = len(test)

    def fit_ours():
        model = forecasters.hws(samples_per_season=m, initial_training_seasons=len(train) // m,
                                algorithm_type="additive")
        model.update_model(t_train, train)
        return model

    seasonal = "add" if m > 1 else None

    def fit_base():
        return ExponentialSmoothing(train, trend="add", seasonal=seasonal,
                                    seasonal_periods=m if m > 1 else None).fit()

    t_ours, model = best_time(fit_ours, 20)
    t_base, res = best_time(fit_base, 3)
    multi_ours = model.forecast_at(t_test.astype(float))
    multi_base = res.forecast(h)
    one_ours = ours_walk(model, t_test, test)
    p = res.params
    known = ExponentialSmoothing(
        y[start:], trend="add", seasonal=seasonal, seasonal_periods=m if m > 1 else None,
        initialization_method="known", initial_level=p["initial_level"],
        initial_trend=p["initial_trend"],
        initial_seasonal=p["initial_seasons"] if m > 1 else None,
    ).fit(smoothing_level=p["smoothing_level"], smoothing_trend=p["smoothing_trend"],
          smoothing_seasonal=p["smoothing_seasonal"] if m > 1 else None, optimized=False)
    one_base = np.asarray(known.fittedvalues)[len(train):]
    return test, (multi_ours, multi_base), (one_ours, one_base), (t_ours, t_base), ""


def arima_case(y, n_train):
    train, test = y[:n_train], y[n_train:]
    t_train, t_test = np.arange(n_train), np.arange(n_train, len(y))
    h = len(test)

    def fit_ours():
        model = forecasters.arima(min_training_data=n_train, p_max=3, q_max=2)
        model.update_model(t_train, train)
        return model

    t_ours, model = best_time(fit_ours, 20)
    params = model.parameters
    p, d, q = int(params["p"]), int(params["d"]), int(params["q"])
    constant = params["constant"] != 0.0
    trend = "c" if d == 0 else ("t" if d == 1 and constant else "n")

    def fit_base():
        return ARIMA(train, order=(p, d, q), trend=trend).fit()

    t_base, res = best_time(fit_base, 3)
    multi_ours = model.forecast_at(t_test.astype(float))
    multi_base = res.forecast(h)
    one_ours = ours_walk(model, t_test, test)
    one_base = np.asarray(res.append(test).predict(start=n_train, end=len(y) - 1))
    return test, (multi_ours, multi_base), (one_ours, one_base), (t_ours, t_base), f"({p},{d},{q}){trend}"


def main():
    warnings.simplefilter("ignore")
    rows = []
    for name, y, m in load_series():
        n_train = int(0.8 * len(y))
        for label, case in (("holt-winters", lambda: holt_winters_case(y, m, n_train)),
                            ("arima", lambda: arima_case(y, n_train))):
            test, multi, one, times, order = case()
            rows.append({
                "series": name, "model": f"{label}{order}",
                "multi MAE": mae(test, multi[0]) / mae(test, multi[1]),
                "multi sMAPE": smape(test, multi[0]) / smape(test, multi[1]),
                "1-step MAE": mae(test, one[0]) / mae(test, one[1]),
                "1-step sMAPE": smape(test, one[0]) / smape(test, one[1]),
                "speed-up": times[1] / times[0],
                "ours ms": times[0] * 1e3,
                "statsmodels ms": times[1] * 1e3,
            })
    table = pd.DataFrame(rows)
    with pd.option_context("display.width", 200, "display.float_format", "{:.3f}".format):
        print("accuracy ratios ours/statsmodels (below 1: ours better); speed-up statsmodels/ours")
        print(table.to_string(index=False))
        gmean = lambda c: float(np.exp(np.mean(np.log(table[c]))))  # noqa: E731
        print("geometric means: " + ", ".join(
            f"{c} {gmean(c):.3f}" for c in ["multi MAE", "1-step MAE", "multi sMAPE", "1-step sMAPE", "speed-up"]))


if __name__ == "__main__":
    main()
