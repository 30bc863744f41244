"""Forecasting engine against statsmodels on real series shipped with statsmodels.

Each series keeps its last ``horizon`` values for testing (a fifth of the
series, at most two seasons or 10 values, whichever is longer); the rest
trains.  Every engine model runs with its DEFAULT settings (``hws`` needs a
season: ``samples_per_season`` is the series' known season, 1 for a series
without one) and takes the whole training block in one
``update_model(times, values)`` call, then forecasts the test block from the
end of training.

Baselines, fitted on the same block:
- ``ets-aic``: statsmodels' ``ExponentialSmoothing`` with additive, damped
  additive or no trend, whichever has the lowest AIC (additive season when
  the series has one); its time is that of all three fits;
- ``airline``: ``SARIMAX`` with the fixed airline model (0,1,1)(0,1,1)m, or
  (0,1,1) for a yearly series (for the 52-week season, the same model fitted
  by statsmodels' innovations MLE: the state-space fit takes over a minute).

Printed: MAE per series and model, the geometric mean over the series of
ours / baseline MAE per model against each baseline (below 1: ours better),
the geometric-mean speed-up (baseline fit time / ours), and the targets with
whether each is met.  Unmet targets do not fail the script: it reports.
``--origins K`` (K > 1) then repeats the comparison from K - 1 earlier
origins per series (each half a horizon before the previous one) and prints
the geometric-mean MAE ratios over all series and origins: one hold-out
per series is a small sample, easily dominated by what its last values
happened to do.  Where the airline baseline cannot be fitted (the weekly
series at its earliest origins) that hold-out is left out of its ratios.
Each comparison also prints the ratio of the best of ``hws``, ``arima`` and
``bats`` per hold-out: the most that any choice among them, such as the
automatic model's, can reach on these hold-outs.
Then a wider panel, statsmodels' yearly fertility series (every country and
region with at least 50 values, the last 10 held out), the ARIMAX family on
regressions of statsmodels' macro data, and the season picker against the
known seasons.  ``--quick`` leaves out the weekly CO2 series (the slowest
baseline), the panel and the ARIMAX section.
With ``--origins K`` each model is also fed the same training values one per
``update_model`` call: the geometric-mean MAE ratio of that road over the
one-call road and the coverage of both roads' 95 % bounds are printed with
their targets.  Always printed: arima against the airline model on seasonal
series whose swing grows with the level and on seasonal series whose
pattern changes shape (each over max(K, 1) origins), each
model's fit speed against its speed before the seasonal-difference routes and
bounded re-estimation gaps, the coverage of each model's 95 % bounds on
the growing-swing and changing-shape series and over the whole benchmark
(all series, max(K, 1) origins) with their targets, the amortised cost
of one online update (the C++ ``BM_OnlineUpdate``, when
``build/bench/forecasting_bench`` is built) against its cost before, and the
cost of the seasonal strength (the seasonal-differencing test,
``BM_SeasonalStrength``) against an ARIMA fit, and the growth of Holt-Winters
whose season is a quarter of the rows (the engine forecaster's default) from
10^4 to 10^6 rows, against its time before (``--long-season-only``: that
section alone).
"""
import argparse
import warnings

import numpy as np
import pandas as pd
from statsmodels import datasets
from statsmodels.datasets import elec_equip
from statsmodels.tsa.arima.model import ARIMA
from statsmodels.tsa.holtwinters import ExponentialSmoothing
from statsmodels.tsa.statespace.sarimax import SARIMAX

from tavori_ts_libs.deps.zolt import forecasters

from _timing import best_of_with_result

MODELS = ("hws", "arima", "bats", "auto")
BASELINES = ("ets-aic", "airline")
# (model, baseline, largest geometric-mean MAE ratio ours / baseline).
ACCURACY_TARGETS = [("auto", "ets-aic", 0.85), ("auto", "airline", 0.85), ("arima", "airline", 1.0),
                    ("hws", "ets-aic", 1.0), ("bats", "ets-aic", 1.0)]
# Each model's speed is held against these baselines.
SPEED_BASELINES = {"hws": ("ets-aic",), "arima": ("airline",), "bats": ("ets-aic",),
                   "auto": ("ets-aic", "airline")}
SPEED_TARGET = 10.0
# Confidence of the prediction bounds whose coverage of the held-out values is printed.
COVERAGE_LEVEL = 0.95
# Seasons above this length fit the airline baseline by innovations MLE.
LONG_SEASON = 24
# Largest geometric-mean MAE ratio arima / airline on the series whose seasonal
# swing grows with the level (over all their origins).
SWING_TARGET = 0.95
# Largest geometric-mean MAE ratio of a model fed one value per update_model
# call over the same model given the same values in one call.
ONLINE_TARGET = 1.02
# Coverage of the 95 % bounds counted as about 95 %.
COVERAGE_TOLERANCE = 0.02
# Speed-ups over ets-aic at the benchmark's origin (all series) before the
# seasonal-difference routes, the bounded re-estimation gaps and the interval
# changes; a model may be at most SLOWDOWN_TARGET times slower than that.
SPEED_BEFORE = {"hws": 46.4, "arima": 92.1, "bats": 18.8, "auto": 9.7}
SLOWDOWN_TARGET = 1.5
# Nanoseconds of one BM_OnlineUpdate step per kind (index of the benchmark's
# argument) before the bounded re-estimation gaps; the target is at most
# ONLINE_COST_TARGET times that.
ONLINE_UPDATE_NS_BEFORE = {"hws": 7894.0, "arima": 27312.0, "bats": 25240.0, "auto": 158294.0}
ONLINE_COST_TARGET = 2.0


def load_series(quick=False):
    """(name, values, season length, yearly) of each real series; season 1: none."""
    co2 = datasets.co2.load_pandas().data["co2"]
    macro = datasets.macrodata.load_pandas().data
    world = datasets.fertility.load_pandas().data.set_index("Country Code")
    # macrodata's series are seasonally adjusted: they carry no season to find
    # or to model, so their known season is 1.
    series = [
        ("co2 monthly", co2.resample("MS").mean().interpolate(), 12, False),
        ("sunspots yearly", datasets.sunspots.load_pandas().data["SUNACTIVITY"], 11, True),
        ("elec_equip monthly", elec_equip.load().data.iloc[:, 0], 12, False),
        ("nile yearly", datasets.nile.load_pandas().data["volume"], 1, True),
        ("log real GDP quarterly", np.log(macro["realgdp"]), 1, False),
        ("elnino monthly", datasets.elnino.load_pandas().data.iloc[:, 1:].to_numpy().ravel(), 12, False),
        ("log real consumption qtr", np.log(macro["realcons"]), 1, False),
        ("log real investment qtr", np.log(macro["realinv"]), 1, False),
        ("log cpi quarterly", np.log(macro["cpi"]), 1, False),
        ("unemployment quarterly", macro["unemp"], 1, False),
        ("danish log money qtr", datasets.danish_data.load_pandas().data["lrm"], 4, False),
        ("german bond rate qtr", datasets.interest_inflation.load_pandas().data["R"], 4, False),
        ("US fertility yearly", world.loc["USA"].iloc[3:].astype(float).dropna(), 1, True),
    ]
    if not quick:
        # The last ten years of weekly values, to keep the baseline's fit short.
        weekly = co2.interpolate().to_numpy()[-520:]
        series.append(("co2 weekly (last 10 y)", weekly, 52, False))
    return [(name, np.asarray(y, float), m, yearly) for name, y, m, yearly in series]


def load_swing_series():
    """(name, values, season length, yearly) of seasonal series whose swing grows with the level.

    Made from statsmodels' data with a fixed seed: the exponential of monthly
    CO2 (an airline-type series), quarterly profiles compounded on a growing
    level with noise (gas-consumption-like, with peaks widening faster than the
    level; earnings-like, 20-fold growth; real consumption with a widening
    season) and a monthly retail-like series with a widening December peak.
    """
    rng = np.random.default_rng(7)
    co2 = datasets.co2.load_pandas().data["co2"].resample("MS").mean().interpolate().to_numpy()
    cons = datasets.macrodata.load_pandas().data["realcons"].to_numpy()
    series = [("exp co2 monthly", 100.0 * np.exp((co2[-240:] - co2[-240]) / 8.0), 12)]
    t = np.arange(108)
    gas = np.array([0.55, -0.15, -0.6, 0.2])
    series.append(("gas-like quarterly", 120.0 * np.exp(0.012 * t + np.linspace(0.5, 1.5, t.size) * gas[t % 4]
                                                        + rng.normal(0, 0.04, t.size)), 4))
    t = np.arange(84)
    earnings = np.array([0.05, 0.12, 0.08, -0.25])
    series.append(("earnings-like quarterly", 0.6 * np.exp(0.036 * t + np.linspace(1, 2, t.size) * earnings[t % 4]
                                                           + rng.normal(0, 0.05, t.size)), 4))
    t = np.arange(cons.size)
    quarters = np.array([-0.08, 0.02, 0.0, 0.06])
    series.append(("seasonal real consumption", cons * np.exp(np.linspace(1, 3, t.size) * quarters[t % 4]
                                                              + rng.normal(0, 0.01, t.size)), 4))
    t = np.arange(180)
    months = np.array([-0.1, -0.12, 0.0, 0.0, 0.03, 0.02, 0.0, 0.02, 0.0, 0.04, 0.08, 0.3])
    series.append(("retail-like monthly", 200.0 * np.exp(0.008 * t + np.linspace(1, 2, t.size) * months[t % 12]
                                                          + rng.normal(0, 0.02, t.size)), 12))
    return [(name, np.asarray(y, float), m, False) for name, y, m in series]


def changing_shape_series():
    """(name, values, season length, yearly) of seasonal series whose pattern changes shape.

    Made from statsmodels' data with a fixed seed: a peak moves to another
    quarter or month, or two quarters swap sizes, while level and swing grow.
    A quarterly series compounded on a fifteen-fold level growth whose peak
    turns from the first quarter through the second to the third; and, as a
    blend of two profiles whose weight moves from the one to the other over
    the series, real investment whose second and fourth quarters swap sizes,
    real consumption whose summer peak moves into the winter, monthly CO2
    whose season shifts by three months and a monthly retail-like series
    whose December peak moves to November.
    """
    rng = np.random.default_rng(11)
    macro = datasets.macrodata.load_pandas().data
    co2 = datasets.co2.load_pandas().data["co2"].resample("MS").mean().interpolate().to_numpy()

    def blend(first, second, n):
        """Season of n values moving from the profile ``first`` to ``second``."""
        t = np.arange(n)
        weight = np.linspace(0.0, 1.0, n)
        m = len(first)
        return (1.0 - weight) * np.asarray(first)[t % m] + weight * np.asarray(second)[t % m]

    series = []
    n = 84
    t = np.arange(n)
    season = 0.3 * np.cos(0.5 * np.pi * t - np.linspace(0.0, np.pi, n)) + 0.06 * np.cos(np.pi * t)
    series.append(("moving-peak quarterly", 10.0 * np.exp(np.log(15.0) * t / n + season
                                                          + rng.normal(0, 0.04, n)), 4))
    inv = macro["realinv"].to_numpy()
    season = blend([-0.06, 0.1, 0.0, -0.04], [-0.06, -0.04, 0.0, 0.1], inv.size)
    series.append(("swapping-quarters investment", inv * np.exp(season + rng.normal(0, 0.015, inv.size)), 4))
    cons = macro["realcons"].to_numpy()[-120:]
    season = blend([-0.04, 0.0, 0.07, -0.03], [0.05, -0.02, -0.04, 0.01], cons.size)
    series.append(("moving-peak consumption", cons * np.exp(season + rng.normal(0, 0.008, cons.size)), 4))
    y = co2[-240:]
    trend = pd.Series(y).rolling(12, center=True, min_periods=1).mean().to_numpy()
    profile = pd.Series(y - trend).groupby(np.arange(y.size) % 12).mean().to_numpy()
    season = blend(profile, np.roll(profile, 3), y.size)
    series.append(("shifting-season co2 monthly", trend + 1.5 * season + rng.normal(0, 0.15, y.size), 12))
    n = 180
    december = [-0.1, -0.12, 0.0, 0.0, 0.03, 0.02, 0.0, 0.02, 0.0, 0.04, 0.08, 0.3]
    november = [-0.1, -0.12, 0.0, 0.0, 0.03, 0.02, 0.0, 0.02, 0.0, 0.04, 0.3, 0.08]
    season = blend(december, november, n)
    series.append(("moving-peak retail monthly", 200.0 * np.exp(0.008 * np.arange(n) + 1.5 * season
                                                              + rng.normal(0, 0.02, n)), 12))
    return [(name, np.asarray(y, float), m, False) for name, y, m in series]


def horizon(n, m):
    return min(n // 5, max(2 * m, 10))


def mae(y, f):
    return float(np.mean(np.abs(np.asarray(y) - np.asarray(f))))


def gmean(values):
    """Geometric mean of the finite values (a baseline that could not be fitted leaves NaN)."""
    logs = np.log(np.asarray(values, float))
    return float(np.exp(np.mean(logs[np.isfinite(logs)])))


def make_model(kind, m):
    if kind == "hws":
        return forecasters.hws(samples_per_season=m)
    return getattr(forecasters, kind)()


def ours(kind, train, t_test, m):
    """(fit seconds, forecasts, 95 % bounds) of an engine model with its default settings."""
    t_train = np.arange(len(train))

    def fit():
        model = make_model(kind, m)
        model.update_model(t_train, train)
        return model

    seconds, model = best_of_with_result(fit, 3)
    lower, upper = model.bounds_at(t_test, COVERAGE_LEVEL)
    return seconds, np.asarray(model.forecast_at(t_test), float), (np.asarray(lower), np.asarray(upper))


def one_at_a_time(kind, train, t_test, m):
    """(forecasts, 95 % bounds) of an engine model fed the training block one value per call."""
    model = make_model(kind, m)
    for t, v in enumerate(train):
        model.update_model(t, float(v))
    lower, upper = model.bounds_at(t_test, COVERAGE_LEVEL)
    return np.asarray(model.forecast_at(t_test), float), (np.asarray(lower), np.asarray(upper))


def coverage(y, bounds):
    """Share of the held-out values inside the bounds (NaN without bounds)."""
    lower, upper = bounds
    if not np.all(np.isfinite(lower) & np.isfinite(upper)):
        return float("nan")
    return float(np.mean((y >= lower) & (y <= upper)))


def ets_aic(train, h, m):
    """statsmodels' exponential smoothing, trend form chosen by AIC: (seconds of all fits, forecasts)."""
    def fit(trend, damped):
        return ExponentialSmoothing(train, trend=trend, damped_trend=damped,
                                    seasonal="add" if m > 1 else None,
                                    seasonal_periods=m if m > 1 else None).fit()

    def choose():
        fits = [fit("add", False), fit("add", True), fit(None, False)]
        return min(fits, key=lambda r: r.aic)

    seconds, best = best_of_with_result(choose, repeat=1)
    return seconds, np.asarray(best.forecast(h), float)


def airline(train, h, m, yearly):
    """Airline model (0,1,1)(0,1,1)m, or (0,1,1) for a yearly series: (seconds, forecasts, 95 % bounds).

    SARIMAX's state-space fit; for seasons longer than ``LONG_SEASON`` the same
    model and likelihood maximised through the innovations algorithm, since the
    state-space fit of a 52-week season takes over a minute (about 7x longer).
    """
    seasonal = (0, 0, 0, 0) if yearly or m == 1 else (0, 1, 1, m)
    if m > LONG_SEASON:
        fit = lambda: ARIMA(train, order=(0, 1, 1), seasonal_order=seasonal).fit(method="innovations_mle")  # noqa: E731
    else:
        fit = lambda: SARIMAX(train, order=(0, 1, 1), seasonal_order=seasonal).fit(disp=False)  # noqa: E731
    try:
        seconds, res = best_of_with_result(fit, repeat=1)
    except ValueError:
        # A block too short for the innovations estimator's start (earlier
        # origins of the weekly series): no baseline, left out of the ratios.
        nan = np.full(h, np.nan)
        return np.nan, nan, (nan, nan)
    interval = np.asarray(res.get_forecast(h).conf_int(alpha=1.0 - COVERAGE_LEVEL), float)
    return seconds, np.asarray(res.forecast(h), float), (interval[:, 0], interval[:, 1])


def compare(series, origin=0, verbose=True, online=False):
    """Tables of MAE, fit seconds and bound coverage, one row per series, one column per model
    (and baseline for MAE and seconds).

    ``origin`` k > 0 ends each series k half-horizons early.  With ``online``
    the MAE and coverage tables also hold ``<model> 1x1``, the model fed the
    same training values one per call.
    """
    errors, seconds, covered = [], [], []
    for name, y, m, yearly in series:
        h = horizon(len(y), m)
        y = y[:len(y) - origin * max(h // 2, 1)]
        train, test = y[:-h], y[-h:]
        t_test = np.arange(len(train), len(y))
        err, sec, cov = {"series": name}, {"series": name}, {"series": name}
        for kind in MODELS:
            sec[kind], forecast, bounds = ours(kind, train, t_test, m)
            err[kind] = mae(test, forecast)
            cov[kind] = coverage(test, bounds)
            if online:
                forecast, bounds = one_at_a_time(kind, train, t_test, m)
                err[f"{kind} 1x1"] = mae(test, forecast)
                cov[f"{kind} 1x1"] = coverage(test, bounds)
        sec["ets-aic"], forecast = ets_aic(train, h, m)
        err["ets-aic"] = mae(test, forecast)
        sec["airline"], forecast, bounds = airline(train, h, m, yearly)
        err["airline"] = mae(test, forecast)
        cov["airline"] = coverage(test, bounds)
        errors.append(err)
        seconds.append(sec)
        covered.append(cov)
        if verbose:
            print(f"  {name:26s} n={len(y):4d} m={m:2d} h={h:3d}  " +
              "  ".join(f"{k} {err[k]:.4g}" for k in MODELS + BASELINES), flush=True)
    return tuple(pd.DataFrame(rows).set_index("series") for rows in (errors, seconds, covered))


def mae_ratios(errors):
    """Geometric-mean MAE ratio ours / baseline per (model, baseline)."""
    return {(k, b): gmean(errors[k] / errors[b]) for k in MODELS for b in BASELINES}


def selection_bound(errors):
    """Geometric-mean ratio of the best of hws, arima and bats per hold-out, per baseline.

    No model that forecasts with one of these (as the automatic model does)
    does better on these hold-outs, whatever it selects by.
    """
    best = errors[["hws", "arima", "bats"]].min(axis=1)
    return {b: gmean(best / errors[b]) for b in BASELINES}


def print_targets(title, ratio, speed=None):
    print(f"\n{title}")
    met = 0
    targets = [(f"{k} MAE vs {b} <= {limit}", ratio[k, b], ratio[k, b] <= limit)
               for k, b, limit in ACCURACY_TARGETS]
    if speed is not None:
        targets += [(f"{k} >= {SPEED_TARGET:.0f}x faster than {b}", speed[k, b], speed[k, b] >= SPEED_TARGET)
                    for k, bases in SPEED_BASELINES.items() for b in bases]
    for label, value, ok in targets:
        met += ok
        print(f"  {label:36s} {value:8.3f}  {'met' if ok else 'NOT MET'}")
    print(f"targets met: {met} of {len(targets)}")


def report(errors, seconds):
    """Geometric-mean ratios per model and baseline, and the targets."""
    ratio = mae_ratios(errors)
    speed = {(k, b): gmean(seconds[b] / seconds[k]) for k in MODELS for b in BASELINES}
    print("\ngeometric-mean MAE ratio ours / baseline (below 1: ours better), speed-up baseline / ours")
    for k in MODELS:
        print(f"  {k:6s} " + "   ".join(
            f"vs {b}: MAE {ratio[k, b]:.3f}, {speed[k, b]:6.1f}x faster" for b in BASELINES))
    bound = selection_bound(errors)
    print("  best of hws / arima / bats per series (the most any selection among them reaches): " +
          "   ".join(f"vs {b}: {bound[b]:.3f}" for b in BASELINES))
    print_targets("targets at this origin", ratio, speed)


def arima_against_airline(series, origins):
    """MAE of arima and of the airline model, and the coverage of arima's bounds, per series and
    origin (one row per hold-out, indexed by series), with the MAE ratios arima / airline."""
    rows = []
    for name, y, m, yearly in series:
        h = horizon(len(y), m)
        for origin in range(origins):
            part = y[:len(y) - origin * max(h // 2, 1)]
            train, test = part[:-h], part[-h:]
            _, forecast, bounds = ours("arima", train, np.arange(len(train), len(part)), m)
            rows.append({"series": name, "arima": mae(test, forecast), "coverage": coverage(test, bounds),
                         "airline": mae(test, airline(train, h, m, yearly)[1])})
    errors = pd.DataFrame(rows).set_index("series")
    return errors, errors["arima"] / errors["airline"]


def print_ratio_target(ratios, target):
    ratio = gmean(ratios)
    print(f"  arima MAE vs airline <= {target} (all {len(ratios)} hold-outs)  {ratio:8.3f}  "
          f"{'met' if ratio <= target else 'NOT MET'}")


def swing(origins):
    """arima against the airline model on the series whose seasonal swing grows, over the origins."""
    _, ratios = arima_against_airline(load_swing_series(), origins)
    print(f"\nseasonal series whose swing grows with the level ({origins} origins each): "
          "MAE ratio arima / airline, geometric mean over the origins")
    for name, part in ratios.groupby(level=0, sort=False):
        print(f"  {name:26s} {gmean(part):.3f}")
    print_ratio_target(ratios, SWING_TARGET)


# Largest geometric-mean MAE ratio arima / airline on the series whose
# seasonal pattern changes shape (over all their origins).
SHAPE_TARGET = 1.0


def changing_shape(origins):
    """arima against the airline model on the series whose season changes shape, over the origins."""
    errors, ratios = arima_against_airline(changing_shape_series(), origins)
    print(f"\nseasonal series whose pattern changes shape ({origins} origins each): "
          f"MAE ratio arima / airline (geometric mean) and coverage of arima's {COVERAGE_LEVEL:.0%} bounds "
          "over the origins")
    for name, part in ratios.groupby(level=0, sort=False):
        print(f"  {name:30s} {gmean(part):.3f}  coverage {errors.loc[[name], 'coverage'].mean():.3f}")
    print_ratio_target(ratios, SHAPE_TARGET)


# Least coverage of each model's 95 % bounds over the series whose swing
# grows with the level and those whose season changes shape (all origins).
LEVEL_COVERAGE_TARGET = 0.90
# Range the coverage of each model's 95 % bounds keeps over the whole
# benchmark: every series above and every origin, one-call road.
WHOLE_COVERAGE_RANGE = (0.93, 0.97)


def level_series_coverage(origins):
    """Share of held-out values inside each model's 95 % bounds, one row per hold-out, on the series
    whose swing grows with the level and those whose season changes shape."""
    rows = []
    for name, y, m, _ in load_swing_series() + changing_shape_series():
        h = horizon(len(y), m)
        for origin in range(origins):
            part = y[:len(y) - origin * max(h // 2, 1)]
            train, test = part[:-h], part[-h:]
            t_test = np.arange(len(train), len(part))
            row = {"series": name}
            for kind in MODELS:
                row[kind] = coverage(test, ours(kind, train, t_test, m)[2])
            rows.append(row)
    return pd.DataFrame(rows).set_index("series")


def bounds_coverage(origins, covered):
    """Coverage targets of the 95 % bounds: on the growing-swing and changing-shape series, and over
    the whole benchmark (``covered``: the hold-outs of the other series, one-call road)."""
    level = level_series_coverage(origins)
    print(f"\nshare of held-out values inside the {COVERAGE_LEVEL:.0%} bounds on the series whose swing grows "
          f"with the level or whose season changes shape, mean over {origins} origins")
    with pd.option_context("display.width", 200, "display.float_format", "{:.3f}".format):
        print(level.groupby(level=0, sort=False).mean().to_string())
    whole = pd.concat([covered[list(MODELS)], level])
    low, high = WHOLE_COVERAGE_RANGE
    met = 0
    for k in MODELS:
        value = level[k].mean()
        ok = value >= LEVEL_COVERAGE_TARGET
        met += ok
        print(f"  {k:5s} coverage on these series >= {LEVEL_COVERAGE_TARGET} ({len(level)} hold-outs)   "
              f"{value:8.3f}  {'met' if ok else 'NOT MET'}")
    for k in MODELS:
        value = whole[k].mean()
        ok = low <= value <= high
        met += ok
        print(f"  {k:5s} coverage over the whole benchmark in [{low}, {high}] ({len(whole)} hold-outs)  "
              f"{value:8.3f}  {'met' if ok else 'NOT MET'}")
    print(f"targets met: {met} of {2 * len(MODELS)}")


def coverage_met(value):
    return abs(value - COVERAGE_LEVEL) <= COVERAGE_TOLERANCE


def online_report(errors, covered, title):
    """The one-value-per-call road against the one-call road, and the coverage of both roads' bounds."""
    print(f"\none value per update_model call against one call with the same values, {title}")
    met = total = 0
    for k in MODELS:
        ratio = gmean(errors[f"{k} 1x1"] / errors[k])
        ok = ratio <= ONLINE_TARGET
        met, total = met + ok, total + 1
        print(f"  {k} 1x1 MAE vs {k} one call <= {ONLINE_TARGET:<5}          {ratio:8.3f}  {'met' if ok else 'NOT MET'}")
    for k in MODELS:
        for road in (k, f"{k} 1x1"):
            value = covered[road].mean()
            ok = coverage_met(value)
            met, total = met + ok, total + 1
            print(f"  {road} coverage of the {COVERAGE_LEVEL:.0%} bounds within {COVERAGE_TOLERANCE} of it "
                  f"{value:8.3f}  {'met' if ok else 'NOT MET'}")
    print(f"targets met: {met} of {total}")


def slowdown(seconds):
    """Fit speed against the speed before the seasonal routes, bounded gaps and interval changes."""
    print("\nspeed against before (speed-up over ets-aic before / now, all series at the origin)")
    for k in MODELS:
        ratio = SPEED_BEFORE[k] / gmean(seconds["ets-aic"] / seconds[k])
        print(f"  {k} slower than before by at most {SLOWDOWN_TARGET}x  {ratio:8.3f}  "
              f"{'met' if ratio <= SLOWDOWN_TARGET else 'NOT MET'}")


def online_update_cost():
    """Amortised cost of one online update (the C++ BM_OnlineUpdate) against its cost before."""
    import json
    import pathlib
    import subprocess

    bench = pathlib.Path(__file__).resolve().parent.parent / "build" / "bench" / "forecasting_bench"
    if not bench.exists():
        print(f"\n{bench} not built: no online update cost")
        return
    out = subprocess.run([str(bench), "--benchmark_filter=BM_OnlineUpdate", "--benchmark_format=json"],
                         capture_output=True, text=True, check=True).stdout
    runs = json.loads(out)["benchmarks"]
    print("\namortised cost of one online update (BM_OnlineUpdate) now / before")
    for run, kind in zip(runs, ONLINE_UPDATE_NS_BEFORE):
        ratio = run["cpu_time"] / ONLINE_UPDATE_NS_BEFORE[kind]
        print(f"  {kind:5s} {run['cpu_time']:9.0f} ns, ratio <= {ONLINE_COST_TARGET}  {ratio:8.3f}  "
              f"{'met' if ratio <= ONLINE_COST_TARGET else 'NOT MET'}")


# Largest cost of the seasonal strength (the seasonal-differencing test) on
# 240 values of season 12, as a share of an ARIMA fit on the same values.
STRENGTH_COST_TARGET = 0.05


def strength_cost():
    """Cost of the seasonal strength against an ARIMA fit (C++ BM_SeasonalStrength / BM_ArimaFit)."""
    import json
    import pathlib
    import subprocess

    bench = pathlib.Path(__file__).resolve().parent.parent / "build" / "bench" / "forecasting_bench"
    if not bench.exists():
        print(f"\n{bench} not built: no cost of the seasonal strength")
        return
    out = subprocess.run([str(bench), "--benchmark_filter=BM_SeasonalStrength|BM_ArimaFit/240$",
                          "--benchmark_format=json"], capture_output=True, text=True, check=True).stdout
    ns = {run["name"]: run["cpu_time"] * {"ns": 1.0, "us": 1e3, "ms": 1e6}[run["time_unit"]]
          for run in json.loads(out)["benchmarks"]}
    fit = ns["BM_ArimaFit/240"]
    print(f"\ncost of the seasonal strength (n values, season m); an arima fit of 240 values takes "
          f"{fit / 1e6:.2f} ms")
    for name, value in ns.items():
        if name.startswith("BM_SeasonalStrength/"):
            n, m = name.split("/")[1:]
            print(f"  n={n:>4s} m={m:>2s}  {value / 1e3:8.1f} us")
    share = ns["BM_SeasonalStrength/240/12"] / fit
    print(f"  strength of 240 values, season 12, <= {STRENGTH_COST_TARGET} of the fit  {share:8.3f}  "
          f"{'met' if share <= STRENGTH_COST_TARGET else 'NOT MET'}")


# Holt-Winters with the forecaster's default season (a quarter of the rows,
# four seasons of training): rows, and seconds of the fit and of taking as
# many rows again, before the forecastability check of long seasons went
# from quadratic to linear in the season (None: not measured; the cost grew
# with the square of the rows, about 100 times that of 10^5 rows: hours).
LONG_SEASON_ROWS = (10_000, 100_000, 1_000_000)
LONG_SEASON_BEFORE = {10_000: (2.57, 1.49), 100_000: (102.7, 75.8), 1_000_000: (None, None)}
# Most seconds for the fit, and for as many rows again, of the longest run.
LONG_SEASON_TARGET = 60.0


def long_season_growth():
    """Fit and update seconds of Holt-Winters whose season is a quarter of the rows, 10^4 to 10^6 rows."""
    import copy
    import time

    print("\nHolt-Winters, season a quarter of the rows (the forecaster's default): seconds of the fit "
          "and of as many rows again, and microseconds per value")
    rng = np.random.default_rng(0)
    first = None
    for n in LONG_SEASON_ROWS:
        t = np.arange(2 * n)
        y = 100 + 0.001 * t + 5 * np.sin(2 * np.pi * t / 24) + rng.normal(0, 1, 2 * n)
        model = forecasters.hws(samples_per_season=n // 4, initial_training_seasons=4)
        start = time.perf_counter()
        model.update_model(t[:n], y[:n])
        fit = time.perf_counter() - start
        more = copy.copy(model)
        start = time.perf_counter()
        more.update_model(t[n:], y[n:])
        forecast = more.forecast_at(float(2 * n))
        update = time.perf_counter() - start
        per_value = 1e6 * fit / n
        first = first or per_value
        before = LONG_SEASON_BEFORE[n]
        was = "before: hours" if before[0] is None else f"before: fit {before[0]:.2f} s, update {before[1]:.2f} s"
        print(f"  n={n:>9,d}  fit {fit:7.2f} s  update {update:7.2f} s  {per_value:6.2f} us/value "
              f"({per_value / first:5.2f}x that of 10^4)  {was}  forecast finite {bool(np.isfinite(forecast))}")
    met = fit <= LONG_SEASON_TARGET and update <= LONG_SEASON_TARGET
    print(f"  {LONG_SEASON_ROWS[-1]:,d} rows fit and update within {LONG_SEASON_TARGET:.0f} s each  "
          f"{'met' if met else 'NOT MET'}")


def load_panel():
    """(country code, values) of every fertility series of statsmodels with at least 50 yearly values."""
    world = datasets.fertility.load_pandas().data.set_index("Country Code")
    years = world.iloc[:, 3:].astype(float)
    return [(code, row.dropna().to_numpy()) for code, row in years.iterrows() if row.notna().sum() >= 50]


def panel():
    """Ratios on the panel of yearly fertility series (one hold-out each, no season)."""
    rows = []
    for code, y in load_panel():
        h = horizon(len(y), 1)
        train, test = y[:-h], y[-h:]
        t_train, t_test = np.arange(len(train)), np.arange(len(train), len(y))
        row = {"series": code}
        for kind in MODELS:
            model = make_model(kind, 1)
            model.update_model(t_train, train)
            row[kind] = mae(test, np.asarray(model.forecast_at(t_test), float))
        row["ets-aic"] = mae(test, ets_aic(train, h, 1)[1])
        row["airline"] = mae(test, airline(train, h, 1, True)[1])
        rows.append(row)
    errors = pd.DataFrame(rows).set_index("series")
    # A hold-out a baseline forecasts exactly (a flat rate) has no ratio.
    errors = errors[(errors[list(BASELINES)] > 0).all(axis=1)]
    ratio = mae_ratios(errors)
    print(f"\npanel: statsmodels' yearly fertility series with at least 50 values ({len(errors)} series, "
          f"the last 10 held out), geometric-mean MAE ratio ours / baseline")
    for k in MODELS:
        print(f"  {k:6s} " + "   ".join(f"vs {b}: {ratio[k, b]:.3f}" for b in BASELINES))
    bound = selection_bound(errors)
    print("  best of hws / arima / bats per series: " + "   ".join(f"vs {b}: {bound[b]:.3f}" for b in BASELINES))
    print_targets("accuracy targets on the panel", ratio)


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
    """Ratios of each ARIMAX variant against statsmodels' regression with ARIMA errors.

    The baseline takes the orders ``arimax`` chose; future exogenous rows are known.
    """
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

            t_ours, model = best_of_with_result(fit_ours, 5)
            params = model.parameters
            multi_ours = [model.forecast_ahead(h + 1, x[n_train + h]) for h in range(len(test))]
            if base is None:
                p, d, q = int(params["p"]), int(params["d"]), int(params["q"])
                trend = "c" if d == 0 else ("t" if d == 1 else "n")
                t_base, res = best_of_with_result(lambda: ARIMA(y[:n_train], exog=x[:n_train], order=(p, d, q),
                                                                 trend=trend).fit(), repeat=1)
                base = (np.asarray(res.forecast(len(test), exog=x[n_train:])), t_base, f"({p},{d},{q})")
            multi_base, t_base, order = base
            rows.append({"regression": name, "kind": kind, "model": kind + (order if kind == "arimax" else ""),
                         "MAE ratio": mae(test, multi_ours) / mae(test, multi_base),
                         "speed-up": t_base / t_ours})
    return pd.DataFrame(rows)


def seasons(series):
    """Season picker against the known season of each series (1: none)."""
    picker = forecasters.season_picker(0.0)
    hits = 0
    print("\nseason detection (known season, get_season_length, get_multi_season_length(3))")
    for name, y, m, _ in series:
        found = picker.get_season_length(y)
        hits += found == m
        print(f"  {name:26s} known {m:3d}  found {found:3d}  all {picker.get_multi_season_length(3, y)}")
    print(f"season detection: {hits} of {len(series)} known seasons found")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="leave out the weekly CO2 series, the panel and the ARIMAX section")
    parser.add_argument("--long-season-only", action="store_true",
                        help="only the growth of Holt-Winters with a season of a quarter of the rows")
    parser.add_argument("--origins", type=int, default=1,
                        help="hold-out origins per series for the rolling-origin ratios (default 1: none)")
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    if args.long_season_only:
        long_season_growth()
        return
    series = load_series(args.quick)
    print(f"MAE of multi-step forecasts over the held-out tail (n values, season m, horizon h); "
          f"ours with default settings, one update_model call")
    online = args.origins > 1
    errors, seconds, covered = compare(series, online=online)
    every_covered = covered
    with pd.option_context("display.width", 200, "display.float_format", "{:.4g}".format):
        print("\nMAE per series")
        print(errors.to_string())
        print("\nfit seconds per series")
        print(seconds.to_string())
        print(f"\nshare of held-out values inside the {COVERAGE_LEVEL:.0%} bounds")
        print(covered.to_string())
    report(errors, seconds)
    slowdown(seconds)
    print(f"\nmean coverage of the {COVERAGE_LEVEL:.0%} bounds: " +
          "   ".join(f"{k} {covered[k].mean():.3f}" for k in MODELS + ("airline",)))
    if args.origins > 1:
        earlier = [compare(series, k, verbose=False, online=True) for k in range(1, args.origins)]
        every = pd.concat([errors] + [e for e, _, _ in earlier])
        every_covered = pd.concat([covered] + [c for _, _, c in earlier])
        print(f"\ngeometric-mean MAE ratio ours / baseline over {args.origins} origins per series "
              f"({len(every)} hold-outs)")
        ratio = mae_ratios(every)
        for k in MODELS:
            # A model without forecasts at an origin (too short a block) is left out there.
            missing = int(every[k].isna().sum())
            print(f"  {k:6s} " + "   ".join(f"vs {b}: {ratio[k, b]:.3f}" for b in BASELINES) +
                  (f"   ({missing} hold-outs without forecasts)" if missing else ""))
        bound = selection_bound(every)
        print("  best of hws / arima / bats per hold-out: " +
              "   ".join(f"vs {b}: {bound[b]:.3f}" for b in BASELINES))
        print_targets(f"accuracy targets over {args.origins} origins", ratio)
        print(f"mean coverage of the {COVERAGE_LEVEL:.0%} bounds over {args.origins} origins: " +
              "   ".join(f"{k} {every_covered[k].mean():.3f}" for k in MODELS + ("airline",)))
        with pd.option_context("display.width", 200, "display.float_format", "{:.3g}".format):
            print("\nMAE ratio ours / ets-aic per series, geometric mean over the origins")
            ratios = every[list(MODELS)].div(every["ets-aic"], axis=0)
            print(np.exp(np.log(ratios).groupby(level=0, sort=False).mean()).to_string())
            print("\nMAE ratio one value per call / one call per series, geometric mean over the origins")
            ratios = pd.DataFrame({k: every[f"{k} 1x1"] / every[k] for k in MODELS})
            print(np.exp(np.log(ratios).groupby(level=0, sort=False).mean()).to_string())
        online_report(every, every_covered, f"over {args.origins} origins ({len(every)} hold-outs)")
    swing(max(args.origins, 1))
    changing_shape(max(args.origins, 1))
    bounds_coverage(max(args.origins, 1), every_covered)
    strength_cost()
    online_update_cost()
    long_season_growth()
    if not args.quick:
        panel()
        arimax = arimax_cases()
        print("\nARIMAX with known future exogenous rows, ratios ours / statsmodels ARIMA with exog")
        with pd.option_context("display.width", 200, "display.float_format", "{:.3f}".format):
            print(arimax.drop(columns="kind").to_string(index=False))
        for model, part in arimax.groupby("kind", sort=False):
            print(f"geometric means {model}: MAE ratio {gmean(part['MAE ratio']):.3f}, "
                  f"speed-up {gmean(part['speed-up']):.1f}x")
    seasons(series)


if __name__ == "__main__":
    main()
