"""PelMoraForecaster training time per target against statsmodels on the same targets.

Data: 20 targets of 5,000 hourly-like values each (seeded): a level, a slow
trend, a daily season of 24 values, a random walk and noise.  Ours fits all
targets in one ``fit`` call, once one target after the other (``n_jobs``
None) and once in threads (``n_jobs``, default 4; the engine releases the
interpreter while it estimates).  Baselines fit one target at a time:

- ``ets``: statsmodels' ``ExponentialSmoothing`` with additive trend and an
  additive season of 24 (ours: Holt-Winters given the same season);
- ``arima``: statsmodels' ``ARIMA`` with the fixed order (2, 1, 1) (ours
  searches its orders and seasonal terms by AICc, so it does more work).

Printed: seconds per target (wall time of a fit over all targets divided by
their number; ours best of two), the ratios baseline / ours (above 1: ours faster), and the mean
absolute error of a 48-step forecast after training, to show like is
compared with like.  ``--baseline-targets`` fits the statsmodels side on the
first targets only (it is the slow side); the per-target time stays
comparable.  Takes about a minute.
"""
import argparse
import time
import warnings

import numpy as np
from statsmodels.tsa.arima.model import ARIMA
from statsmodels.tsa.holtwinters import ExponentialSmoothing

from tavori_ts_libs.pelmora.pelmora_forecasters import PelMoraForecaster

from _timing import best_of_with_result

N_TARGETS, N_ROWS, SEASON, HORIZON = 20, 5000, 24, 48
OURS = {"hw": {"algorithm": "hw", "samples_per_season": SEASON}, "arima": {"algorithm": "arima"},
        "auto": {"algorithm": "autoforecaster"}}
# Baselines each of our algorithms is held against.
AGAINST = {"hw": ("ets",), "arima": ("arima",), "auto": ("ets", "arima")}


def make_targets(seed=0):
    """(N_ROWS + HORIZON) x N_TARGETS matrix: season, trend, random walk and noise."""
    rng = np.random.default_rng(seed)
    n = N_ROWS + HORIZON
    t = np.arange(n)[:, None]
    phase = rng.uniform(0, 2 * np.pi, N_TARGETS)
    walk = np.cumsum(rng.normal(0, 0.2, (n, N_TARGETS)), axis=0)
    return (100 + rng.uniform(0, 50, N_TARGETS) + 0.002 * t + 5 * np.sin(2 * np.pi * t / SEASON + phase)
            + walk + rng.normal(0, 0.5, (n, N_TARGETS)))


def mae(a, b):
    return float(np.mean(np.abs(np.asarray(a) - np.asarray(b))))


def ours(kwargs, train, test, n_jobs):
    """(seconds per target, MAE) of one fit over all targets, best of two."""
    def fit():
        return PelMoraForecaster(prediction_horizon=HORIZON, n_jobs=n_jobs, log_transformed=False,
                                 **kwargs).fit(train)

    seconds, f = best_of_with_result(fit, 2)
    seconds /= train.shape[1]
    if not getattr(f, "is_fitted_", False):
        raise RuntimeError(f"{kwargs['algorithm']}: some model did not initialise")
    return seconds, mae(f.predict(), test)


def baseline(name, train, test):
    """(seconds per target, MAE) of statsmodels, one target at a time."""
    seconds, errors = 0.0, []
    for k in range(train.shape[1]):
        start = time.perf_counter()
        if name == "ets":
            res = ExponentialSmoothing(train[:, k], trend="add", seasonal="add", seasonal_periods=SEASON).fit()
        else:
            res = ARIMA(train[:, k], order=(2, 1, 1)).fit()
        seconds += time.perf_counter() - start
        errors.append(mae(res.forecast(HORIZON), test[:, k]))
    return seconds / train.shape[1], float(np.mean(errors))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n-jobs", type=int, default=4, help="threads of the threaded fit (default 4)")
    parser.add_argument("--baseline-targets", type=int, default=N_TARGETS,
                        help="targets the statsmodels side fits (default all 20)")
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    data = make_targets()
    train, test = data[:N_ROWS], data[N_ROWS:]
    k = max(1, min(args.baseline_targets, N_TARGETS))
    print(f"{N_TARGETS} targets x {N_ROWS} rows, season {SEASON}; statsmodels on {k} of them; "
          f"seconds per target, MAE of a {HORIZON}-step forecast")
    base = {}
    for name in ("ets", "arima"):
        base[name] = baseline(name, train[:, :k], test[:, :k])
        print(f"  statsmodels {name:6s} {base[name][0]:8.4f} s   MAE {base[name][1]:.3f}", flush=True)
    print()
    for algorithm, kwargs in OURS.items():
        seq, seq_mae = ours(kwargs, train, test, None)
        par, par_mae = ours(kwargs, train, test, args.n_jobs)
        assert par_mae == seq_mae, "threaded training must give the sequential models"
        ratios = "   ".join(f"vs {b}: {base[b][0] / seq:6.2f}x sequential, {base[b][0] / par:6.2f}x threaded"
                           for b in AGAINST[algorithm])
        print(f"  ours {algorithm:5s} {seq:8.4f} s sequential, {par:8.4f} s with {args.n_jobs} threads "
              f"({seq / par:.1f}x)   MAE {seq_mae:.3f}", flush=True)
        print(f"        speed-up baseline / ours  {ratios}", flush=True)


if __name__ == "__main__":
    main()
