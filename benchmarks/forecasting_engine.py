"""Forecasting engine against statsmodels on public series shipped with statsmodels.

For each series the first 80 % trains, the rest tests.  Holt-Winters (ours:
``hws``; baseline: ``ExponentialSmoothing`` with additive trend and season),
ARIMA (ours: ``arima`` with its order search; baseline: statsmodels ``ARIMA``
with the order and trend term ours chose), BATS (ours: ``bats``, which finds
its seasons itself; baseline: ``ExponentialSmoothing`` with damped additive
trend and the known additive season) and the automatic model (ours:
``auto``; baseline: the additive Holt-Winters baseline) are fitted on the
training block.
Accuracy: multi-step forecasts from the end of training over the test block,
and one-step forecasts walking through the test block with the fitted
parameters kept.  Printed: MAE and sMAPE ratios (ours / statsmodels, below 1
is better) and the fit-time ratio (statsmodels / ours, above 1 is faster).
Then the ARIMAX family on regressions of statsmodels' macro data (ours:
each variant with its own differencing and orders; baseline: statsmodels
``ARIMA`` with the exogenous columns and the order ``arimax`` chose), with
the future exogenous rows known, and the season picker's season lengths
against the known season of each series (statsmodels has no season detector
to compare with).
"""
import warnings

import numpy as np
import pandas as pd
from statsmodels import datasets
from statsmodels.datasets import elec_equip
from statsmodels.tsa.arima.model import ARIMA
from statsmodels.tsa.holtwinters import ExponentialSmoothing

from tavori_ts_libs.deps.zolt import forecasters

from _timing import best_of_with_result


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


def ours_walk(model, t_test, test):
    """One-step forecasts over the test block, taking each value after forecasting it."""
    preds = np.empty(len(test))
    for i, (t, v) in enumerate(zip(t_test, test)):
        preds[i] = model.forecast_at(int(t))
        model.update_model(int(t), float(v))
    return preds


def ets_baseline(y, m, start, n_train, damped):
    """statsmodels' additive-trend exponential smoothing: fit, and one-step forecasts with the fit kept."""
    train = y[start:n_train]
    seasonal = "add" if m > 1 else None

    def fit_base():
        return ExponentialSmoothing(train, trend="add", damped_trend=damped, seasonal=seasonal,
                                    seasonal_periods=m if m > 1 else None).fit()

    t_base, res = best_of_with_result(fit_base, 3)
    p = res.params
    known = ExponentialSmoothing(
        y[start:], trend="add", damped_trend=damped, seasonal=seasonal, seasonal_periods=m if m > 1 else None,
        initialization_method="known", initial_level=p["initial_level"],
        initial_trend=p["initial_trend"],
        initial_seasonal=p["initial_seasons"] if m > 1 else None,
    ).fit(smoothing_level=p["smoothing_level"], smoothing_trend=p["smoothing_trend"],
          smoothing_seasonal=p["smoothing_seasonal"] if m > 1 else None,
          damping_trend=p["damping_trend"] if damped else None, optimized=False)
    one_base = np.asarray(known.fittedvalues)[len(train):]
    return t_base, np.asarray(res.forecast(len(y) - n_train)), one_base


def engine_case(make, y, m, n_train, damped, repeat=20):
    """Ours (made by ``make(train_length)``) against the exponential-smoothing baseline."""
    start = n_train % m if m > 1 else 0
    train, test = y[start:n_train], y[n_train:]
    t_train, t_test = np.arange(start, n_train), np.arange(n_train, len(y))

    def fit_ours():
        model = make(len(train))
        model.update_model(t_train, train)
        return model

    t_ours, model = best_of_with_result(fit_ours, repeat)
    t_base, multi_base, one_base = ets_baseline(y, m, start, n_train, damped)
    multi_ours = model.forecast_at(t_test.astype(float))
    fitted = model.parameters  # as fitted, before the walk moves the model on
    one_ours = ours_walk(model, t_test, test)
    return test, (multi_ours, multi_base), (one_ours, one_base), (t_ours, t_base), fitted


def holt_winters_case(y, m, n_train):
    make = lambda n: forecasters.hws(samples_per_season=m, initial_training_seasons=n // m,  # noqa: E731
                                     algorithm_type="additive")
    return engine_case(make, y, m, n_train, damped=False)[:4] + ("",)


def bats_case(y, m, n_train):
    *out, params = engine_case(lambda n: forecasters.bats(training_sample_size=n), y, m, n_train,
                               damped=True, repeat=3)
    seasons = [int(params[k]) for k in ("season_1", "season_2") if k in params]
    trend = "" if not params["trend"] else ("d" if params["damping"] < 1 else "t")
    return tuple(out) + (f"({','.join(map(str, seasons)) or '-'}{trend},{int(params['p'])},{int(params['q'])})",)


def auto_case(y, m, n_train):
    *out, params = engine_case(lambda n: forecasters.auto(min_training_data=n), y, m, n_train,
                               damped=False, repeat=3)
    member = ("hw", "arima", "bats")[int(params["member"])]
    return tuple(out) + (f"({member})",)


def arima_case(y, n_train):
    train, test = y[:n_train], y[n_train:]
    t_train, t_test = np.arange(n_train), np.arange(n_train, len(y))
    h = len(test)

    def fit_ours():
        model = forecasters.arima(min_training_data=n_train, p_max=3, q_max=2)
        model.update_model(t_train, train)
        return model

    t_ours, model = best_of_with_result(fit_ours, 20)
    params = model.parameters
    p, d, q = int(params["p"]), int(params["d"]), int(params["q"])
    constant = params["constant"] != 0.0
    trend = "c" if d == 0 else ("t" if d == 1 and constant else "n")

    def fit_base():
        return ARIMA(train, order=(p, d, q), trend=trend).fit()

    t_base, res = best_of_with_result(fit_base, 3)
    multi_ours = model.forecast_at(t_test.astype(float))
    multi_base = res.forecast(h)
    one_ours = ours_walk(model, t_test, test)
    one_base = np.asarray(res.append(test).predict(start=n_train, end=len(y) - 1))
    return test, (multi_ours, multi_base), (one_ours, one_base), (t_ours, t_base), f"({p},{d},{q}){trend}"


def load_regressions():
    """(name, target, exogenous columns) from statsmodels' quarterly macro data."""
    macro = datasets.macrodata.load_pandas().data
    logs = np.log(macro[["realcons", "realdpi", "realinv", "realgdp", "realgovt"]])
    return [
        ("log consumption ~ log income", logs["realcons"].to_numpy(), logs[["realdpi"]].to_numpy()),
        ("log investment ~ log gdp, govt", logs["realinv"].to_numpy(), logs[["realgdp", "realgovt"]].to_numpy()),
        ("unemployment ~ inflation", macro["unemp"].to_numpy(), macro[["infl"]].to_numpy()),
    ]


def arimax_cases():
    """Ratios of each ARIMAX variant against statsmodels' regression with ARIMA errors."""
    rows = []
    for name, y, x in load_regressions():
        n_train = int(0.8 * len(y))
        test = y[n_train:]
        base = None
        for kind in ("arimax", "arimax_rsar", "arimax_dmlr", "arimax_palr", "arimax_rar"):
            def fit_ours():
                model = getattr(forecasters, kind)()
                model.update_model(y[:n_train], x[:n_train])
                return model

            t_ours, model = best_of_with_result(fit_ours, 10)
            params = model.parameters
            multi_ours = [model.forecast_ahead(h + 1, x[n_train + h]) for h in range(len(test))]
            one_ours = np.empty(len(test))
            for i in range(len(test)):
                one_ours[i] = model.forecast_ahead(1, x[n_train + i])
                model.update_model([test[i]], x[n_train + i:n_train + i + 1])
            if base is None:
                p, d, q = int(params["p"]), int(params["d"]), int(params["q"])
                trend = "c" if d == 0 else ("t" if d == 1 else "n")

                def fit_base():
                    return ARIMA(y[:n_train], exog=x[:n_train], order=(p, d, q), trend=trend).fit()

                t_base, res = best_of_with_result(fit_base, 3)
                multi_base = np.asarray(res.forecast(len(test), exog=x[n_train:]))
                one_base = np.asarray(res.append(test, exog=x[n_train:]).predict(start=n_train, end=len(y) - 1))
                base = (multi_base, one_base, t_base, f"({p},{d},{q})")
            multi_base, one_base, t_base, order = base
            rows.append({
                "regression": name, "kind": kind, "model": kind + (order if kind == "arimax" else ""),
                "multi MAE": mae(test, multi_ours) / mae(test, multi_base),
                "1-step MAE": mae(test, one_ours) / mae(test, one_base),
                "speed-up": t_base / t_ours, "ours ms": t_ours * 1e3, "statsmodels ms": t_base * 1e3,
            })
    return pd.DataFrame(rows)


def main():
    warnings.simplefilter("ignore")
    rows = []
    for name, y, m in load_series():
        n_train = int(0.8 * len(y))
        for label, case in (("holt-winters", lambda: holt_winters_case(y, m, n_train)),
                            ("arima", lambda: arima_case(y, n_train)),
                            ("bats", lambda: bats_case(y, m, n_train)),
                            ("auto", lambda: auto_case(y, m, n_train))):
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
        gmean = lambda values: float(np.exp(np.mean(np.log(values))))  # noqa: E731
        for model, part in table.groupby(table["model"].str.extract(r"^([a-z-]+)")[0], sort=False):
            print(f"geometric means {model}: " + ", ".join(
                f"{c} {gmean(part[c]):.3f}"
                for c in ["multi MAE", "1-step MAE", "multi sMAPE", "1-step sMAPE", "speed-up"]))
        arimax = arimax_cases()
        print("\nARIMAX with known future exogenous rows, ratios ours/statsmodels ARIMA with exog")
        print(arimax.drop(columns="kind").to_string(index=False))
        for model, part in arimax.groupby("kind", sort=False):
            print(f"geometric means {model}: " + ", ".join(
                f"{c} {gmean(part[c]):.3f}" for c in ["multi MAE", "1-step MAE", "speed-up"]))
    seasons(load_series())


def seasons(series):
    """Season picker against the known season of each series (1: none)."""
    picker = forecasters.season_picker(0.0)
    hits = 0
    print("\nseason detection (known season, get_season_length, get_multi_season_length(3))")
    for name, y, m in series:
        found = picker.get_season_length(y)
        hits += found == m
        print(f"  {name:24s} known {m:3d}  found {found:3d}  all {picker.get_multi_season_length(3, y)}")
    print(f"season detection: {hits} of {len(series)} known seasons found")


if __name__ == "__main__":
    main()
