"""Cost of the fit turns of PelMoraForecaster: the lock and view of a fit, the state view of a prediction.

Data: a seasonal series of 2,000 rows and 3 targets (seeded).  Timed, each
against the same call without the wrapping (the wrapped function itself,
``__wrapped__``, measured in the same run):

- a forecast of 12 steps with no rows (the direct forecast) and after 10 new
  rows (the working copies advanced);
- an update (``fit`` of 10 new rows on a fitted forecaster) and a retrain
  (``fit`` with ``_reset_model`` true) of all 2,000 rows.

Printed: microseconds per call, best of several runs, and the ratio
wrapped / unwrapped (1.00: no cost).  Then four threads forecast while the
main thread retrains for ``--seconds``: forecasts answered and failed per
second (every forecast answers; none waits for the retrains).  Takes about
ten seconds.
"""
import argparse
import threading
import time

import numpy as np

from tavori_ts_libs.pelmora.pelmora_forecasters import PelMoraForecaster

from _timing import best_of

ROWS, TARGETS, HORIZON, NEW = 2000, 3, 12, 10


def make_series(seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(ROWS + NEW)[:, None]
    return 50 + 0.01 * t + 5 * np.sin(2 * np.pi * t / 24 + np.arange(TARGETS)) + rng.normal(0, 0.3, t.shape)


def per_call(fn, calls):
    """Microseconds per call of ``fn``, best of five runs of ``calls`` calls."""
    def run():
        for _ in range(calls):
            fn()
    return best_of(run, 5) / calls * 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=3.0, help="length of the retrain race (default 3)")
    args = parser.parse_args()
    X = make_series()
    train, new = X[:ROWS], X[ROWS:]
    f = PelMoraForecaster(prediction_horizon=HORIZON).fit(train)
    predict, fit = PelMoraForecaster.predict, PelMoraForecaster.fit
    fitted_state = dict(f.__dict__)

    def update(fit_call):
        f.__dict__.update(fitted_state)  # the same fitted models before every update
        fit_call(f, new)

    cases = [
        ("forecast, no rows", lambda: predict(f), lambda: predict.__wrapped__(f), 200),
        (f"forecast after {NEW} rows", lambda: predict(f, new), lambda: predict.__wrapped__(f, new), 200),
        (f"update of {NEW} rows", lambda: update(fit), lambda: update(fit.__wrapped__), 100),
        (f"retrain of {ROWS} rows", lambda: fit(f, train, _reset_model=True),
         lambda: fit.__wrapped__(f, train, _reset_model=True), 5),
    ]
    print(f"{ROWS} rows x {TARGETS} targets, Holt-Winters; microseconds per call")
    for name, wrapped, plain, calls in cases:
        ours, bare = per_call(wrapped, calls), per_call(plain, calls)
        print(f"  {name:26s} {ours:10.1f} us   without the wrapping {bare:10.1f} us   ratio {ours / bare:5.2f}",
              flush=True)
    answered, failed, stop = [0], [0], threading.Event()

    def forecast():
        while not stop.is_set():
            try:
                f.predict(new)
                answered[0] += 1
            except Exception:
                failed[0] += 1

    threads = [threading.Thread(target=forecast) for _ in range(4)]
    for thread in threads:
        thread.start()
    start, retrains = time.perf_counter(), 0
    while time.perf_counter() - start < args.seconds:
        f.fit(train, _reset_model=True)
        retrains += 1
    stop.set()
    for thread in threads:
        thread.join()
    elapsed = time.perf_counter() - start
    print(f"  beside {retrains / elapsed:.1f} retrains/s: {answered[0] / elapsed:.0f} forecasts/s answered, "
          f"{failed[0] / elapsed:.0f}/s failed")


if __name__ == "__main__":
    main()
