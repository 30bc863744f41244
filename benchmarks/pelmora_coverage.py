"""Coverage of the 95 % bounds and MAE through PelMoraForecaster, next to the engine model used directly.

For every algorithm kind (Holt-Winters additive and multiplicative, ARIMA,
ARMA, BATS and the automatic model) each hold-out is forecast twice:

- ``forecaster``: ``PelMoraForecaster(algorithm=..., prediction_horizon=24)``
  with its defaults (it sizes the engine's settings itself, trains on
  log(v + 2) and gives ``predict_proba`` at 0.95);
- ``engine``: the engine model of the same kind from ``zolt.forecasters``
  with its default settings (Holt-Winters given the season of 12), trained
  on the values in one ``update_model`` call, with ``bounds_at`` at 0.95.

Series: generated monthly series of 216 rows whose season grows with a
trend, y = (100 + 1.5 t)(1 + 0.2 sin(2 pi t / 12) + 0.08 cos(4 pi t / 12))
times a log-normal noise of 0.03 (one per seed, the last 24 months held
out), and statsmodels' monthly sets (CO2 averaged by month, El Nino sea
temperatures, electrical equipment orders) with rolling origins: the held-out
window of 24 months ends 0, 12, 24, ... months before the end.

Printed per kind and group (generated, real, all): the share of held-out
values inside the bounds (coverage; target 0.90-0.98), the mean width of
the bounds relative to the mean held-out value, and the MAE relative to it.
``--origins K`` sets the rolling origins per real series (default 4),
``--seeds S`` the generated series (default 6).  Takes about a minute.

``--reference`` adds, for ARIMA and ARMA, statsmodels' state-space model of
the orders the forecaster's model chose, estimated by exact maximum
likelihood on the same log(v + 2) values, its 95 % forecast intervals taken
back through the same inverse: the coverage those orders give with an
independent estimation and variance (the same orders, so the same
restrictions: no non-seasonal MA term by default, and for ARMA neither
differences nor a season).
"""
import argparse
import warnings

import numpy as np
from statsmodels import datasets
from statsmodels.datasets import elec_equip

from tavori_ts_libs.deps.zolt import forecasters
from tavori_ts_libs.pelmora.pelmora_forecasters import PelMoraForecaster

HORIZON, SEASON, LEVEL = 24, 12, 0.95
COVERAGE_TARGET = (0.90, 0.98)
# (label, forecaster keywords, engine factory and keywords).
KINDS = [
    ("hw additive", {"algorithm": "hw", "algorithm_type": "additive"},
     ("hws", {"samples_per_season": SEASON, "algorithm_type": "additive"})),
    ("hw multiplicative", {"algorithm": "hw", "algorithm_type": "multiplicative"},
     ("hws", {"samples_per_season": SEASON, "algorithm_type": "multiplicative"})),
    ("arima", {"algorithm": "arima"}, ("arima", {})),
    ("arma", {"algorithm": "arma"}, ("arma", {})),
    ("bats", {"algorithm": "bats"}, ("bats", {})),
    ("auto", {"algorithm": "autoforecaster"}, ("auto", {})),
]


def generated(seed, n=216):
    """The trend with a season growing with it, times a log-normal noise of 0.03."""
    t = np.arange(n)
    rng = np.random.default_rng(seed)
    shape = 1 + 0.2 * np.sin(2 * np.pi * t / 12) + 0.08 * np.cos(4 * np.pi * t / 12)
    return (100 + 1.5 * t) * shape * np.exp(rng.normal(0.0, 0.03, n))


def real_series():
    co2 = datasets.co2.load_pandas().data["co2"].resample("MS").mean().interpolate()
    elnino = datasets.elnino.load_pandas().data.iloc[:, 1:].to_numpy().ravel()
    equip = elec_equip.load().data.iloc[:, 0]
    return [("co2", np.asarray(co2, float)), ("elnino", np.asarray(elnino, float)),
            ("elec_equip", np.asarray(equip, float))]


def hold_outs(origins, seeds):
    """(group, name, train, test) of every hold-out."""
    out = [("generated", f"generated {s}", y[:-HORIZON], y[-HORIZON:])
           for s in range(seeds) for y in [generated(s)]]
    for name, y in real_series():
        for k in range(origins):
            end = len(y) - SEASON * k
            out.append(("real", f"{name} -{SEASON * k}", y[:end - HORIZON], y[end - HORIZON:end]))
    return out


def through_forecaster(kwargs, train, reference=None):
    """(forecasts, lower, upper) of PelMoraForecaster; with a ``reference``
    list, the reference model of its orders is appended to it (ARIMA, ARMA)."""
    f = PelMoraForecaster(prediction_horizon=HORIZON, **kwargs).fit(train[:, None])
    bounds = f.predict_proba(confidence=LEVEL)
    if reference is not None:
        reference.append(same_orders(dict(f.model[0].parameters), train))
    return f.predict()[:, 0], bounds[:, 0, 0], bounds[:, 0, 1]


def same_orders(params, train):
    """(forecasts, lower, upper) of statsmodels' SARIMAX with the given
    model's orders, estimated on log(train + 2), back through expm1(.) - 1."""
    from statsmodels.tsa.statespace.sarimax import SARIMAX

    o = {k: int(params[k]) for k in ("p", "d", "q", "P", "D", "Q", "season")}
    seasonal = (o["P"], o["D"], o["Q"], o["season"]) if o["season"] > 1 else (0, 0, 0, 0)
    model = SARIMAX(np.log1p(1 + train), order=(o["p"], o["d"], o["q"]), seasonal_order=seasonal,
                    trend="c" if params["constant"] else None)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # its optimiser's convergence notes
        forecast = model.fit(disp=False).get_forecast(HORIZON)
    block = np.column_stack([forecast.predicted_mean, forecast.conf_int(alpha=1 - LEVEL)])
    block = np.expm1(block) - 1
    return block[:, 0], block[:, 1], block[:, 2]


def engine(factory, train):
    """(forecasts, lower, upper) of the engine model used directly."""
    name, kwargs = factory
    model = getattr(forecasters, name)(**kwargs)
    model.update_model(np.arange(len(train)), train)
    times = np.arange(len(train), len(train) + HORIZON)
    lower, upper = model.bounds_at(times, LEVEL)
    return np.asarray(model.forecast_at(times), float), np.asarray(lower, float), np.asarray(upper, float)


def measures(test, forecast, lower, upper):
    """(coverage, relative width, relative MAE); NaN coverage and width without finite bounds."""
    scale = np.mean(np.abs(test))
    finite = np.all(np.isfinite(lower) & np.isfinite(upper))
    cover = float(np.mean((test >= lower) & (test <= upper))) if finite else np.nan
    width = float(np.mean(upper - lower) / scale) if finite else np.nan
    return cover, width, float(np.mean(np.abs(forecast - test)) / scale)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--origins", type=int, default=4)
    parser.add_argument("--seeds", type=int, default=6)
    parser.add_argument("--reference", action="store_true")
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    cases = hold_outs(args.origins, args.seeds)
    rows = []  # (kind, road, group, coverage, width, mae)
    for label, kwargs, factory in KINDS:
        for group, name, train, test in cases:
            reference = [] if args.reference and label in ("arima", "arma") else None
            for road, run in (("forecaster", lambda: through_forecaster(kwargs, train, reference)),
                              ("engine", lambda: engine(factory, train))):
                rows.append((label, road, group) + measures(test, *run()))
            if reference:
                rows.append((label, "reference", group) + measures(test, *reference[0]))
    print(f"{len(cases)} hold-outs of {HORIZON} months ({args.seeds} generated, "
          f"{len(cases) - args.seeds} real); coverage of the {LEVEL:.0%} bounds (target "
          f"{COVERAGE_TARGET[0]}-{COVERAGE_TARGET[1]}), mean width / mean value, MAE / mean value")
    print(f"{'kind':18s} {'group':9s} | {'forecaster: cover':>17s} {'width':>6s} {'MAE':>6s} | "
          f"{'engine: cover':>13s} {'width':>6s} {'MAE':>6s}"
          + (f" | {'reference: cover':>16s} {'width':>6s} {'MAE':>6s}" if args.reference else ""))
    table = np.array([r[3:] for r in rows], float)
    unmet = []
    for label, *_ in KINDS:
        for group in ("generated", "real", "all"):
            line = f"{label:18s} {group:9s} |"
            for road, width_cover in (("forecaster", 17), ("engine", 13)):
                pick = [i for i, r in enumerate(rows)
                        if r[0] == label and r[1] == road and (group == "all" or r[2] == group)]
                cover, width, mae = np.nanmean(table[pick], axis=0)
                line += f" {cover:{width_cover}.3f} {width:6.3f} {mae:6.3f} |"
                if road == "forecaster" and group != "all" and not (
                        COVERAGE_TARGET[0] <= cover <= COVERAGE_TARGET[1]):
                    unmet.append(f"{label} ({group}) {cover:.3f}")
            pick = [i for i, r in enumerate(rows)
                    if r[0] == label and r[1] == "reference" and (group == "all" or r[2] == group)]
            if pick:
                cover, width, mae = np.nanmean(table[pick], axis=0)
                line += f" {cover:16.3f} {width:6.3f} {mae:6.3f}"
            print(line.rstrip(" |"))
    print("forecaster coverage outside the target: " + (", ".join(unmet) if unmet else "none"))


if __name__ == "__main__":
    main()
