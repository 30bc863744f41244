"""PelMoraForecaster fits beside other fits and predictions, and fits after a fit that made no model."""
import copy
import os
import pickle
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from sklearn.base import clone

from tavori_ts_libs.pelmora import pelmora_forecasters as pf
from tavori_ts_libs.pelmora.pelmora_forecasters import PelMoraForecaster

PYTHON_DIR = str(Path(pf.__file__).resolve().parents[2])


def series(n, targets=2):
    t = np.arange(n)[:, None]
    return 50 + 0.05 * t + 5 * np.sin(2 * np.pi * t / 12 + np.arange(targets)) + \
        np.random.default_rng(0).normal(0, 0.3, (n, targets))


def run_child(code, *args, timeout=120):
    """Runs ``code`` in a child interpreter, killed after ``timeout`` seconds; the last line it printed."""
    out = subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True, timeout=timeout,
                         check=True, env=dict(os.environ, PYTHONPATH=PYTHON_DIR)).stdout
    return out.splitlines()[-1] if out else ""


class _StoppingModel:
    """An engine model whose every update raises ``error``: a training stopped inside the engine."""

    def __init__(self, model, error):
        self._model, self._error = model, error

    def update_model(self, *args):
        raise self._error

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return getattr(self._model, name)


def _stopping_engine(monkeypatch, error):
    build = PelMoraForecaster._getModel
    monkeypatch.setattr(PelMoraForecaster, "_getModel",
                        lambda self, **kw: _StoppingModel(build(self, **kw), error))


def _nan_second_column(X):
    X = X[:60].copy()
    X[:, 1] = np.nan  # column 1 makes no model, and the log transform switches off
    return X


# Fits after a fit that made no model.

@pytest.mark.parametrize("algorithm, first_rows, stop", [
    ("bats", lambda X: X[:4], None),
    ("autoforecaster", lambda X: X[:4], None),
    ("arima", lambda X: X[:1], None),
    ("hw", lambda X: X[:3], None),  # a season of 0 rows: fit raises, and its sizes stayed in the settings
    ("hw", _nan_second_column, None),
    ("hw", lambda X: X[:100], RuntimeError("stopped")),
    ("arima", lambda X: X[:100], RuntimeError("stopped")),
])
def test_a_forecaster_without_trained_models_trains_as_a_first_fit(monkeypatch, algorithm, first_rows, stop):
    X = series(600)
    f = PelMoraForecaster(algorithm=algorithm, prediction_horizon=3)
    if stop is not None:
        _stopping_engine(monkeypatch, stop)
    try:
        f.fit(first_rows(X))
    except Exception:
        pass  # the fit that made no model may raise; what it leaves is what counts
    monkeypatch.undo()
    assert not hasattr(f, "is_fitted_")
    f.fit(X)
    fresh = PelMoraForecaster(algorithm=algorithm, prediction_horizon=3).fit(X)
    assert f.is_fitted_ and [m.last_time_updated for m in f.model] == [599, 599]
    assert (f.all_args, f.log_transformed) == (fresh.all_args, fresh.log_transformed)
    np.testing.assert_array_equal(f.predict(), fresh.predict())
    np.testing.assert_array_equal(f.predict(X[:5] + 10), fresh.predict(X[:5] + 10))


def test_an_interrupted_fit_leaves_the_forecaster_as_it_was(monkeypatch):
    X = series(120)
    f = PelMoraForecaster(prediction_horizon=3).fit(X[:100])
    models, settings, forecast = f.model, dict(f.all_args), f.predict()
    _stopping_engine(monkeypatch, KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        f.fit(X, _reset_model=True)
    assert f.model is models and f.is_fitted_ and f.all_args == settings
    np.testing.assert_array_equal(f.predict(), forecast)
    new = PelMoraForecaster(prediction_horizon=3)
    with pytest.raises(KeyboardInterrupt):
        new.fit(X)
    assert new.model == [] and new.n_targets_ == -1 and not hasattr(new, "is_fitted_")
    monkeypatch.undo()
    np.testing.assert_array_equal(new.fit(X).predict(), PelMoraForecaster(prediction_horizon=3).fit(X).predict())


@pytest.mark.parametrize("copy_of", [lambda f: pickle.loads(pickle.dumps(f)), copy.deepcopy, copy.copy])
def test_copies_of_a_fitted_forecaster_fit_on_their_own(copy_of):
    X = series(130)
    f = PelMoraForecaster(prediction_horizon=3).fit(X[:100])
    twin = copy_of(f)
    twin.fit(X[100:120])
    f.fit(X[100:120])
    assert twin.model[0].last_time_updated == f.model[0].last_time_updated == 119
    np.testing.assert_array_equal(twin.predict(), f.predict())
    np.testing.assert_array_equal(clone(f).fit(X[:100]).fit(X[100:120]).predict(), f.predict())


# Fits and predictions from several threads (child processes with time limits).

UPDATES_TAKING_TURNS = """
import sys, threading
import numpy as np
from tavori_ts_libs.pelmora.pelmora_forecasters import PelMoraForecaster

sys.setswitchinterval(1e-6)  # switch threads often, to meet the race quickly
algorithm, rounds = sys.argv[1], int(sys.argv[2])
t = np.arange(130.0)
X = (10 + 0.02 * t + np.sin(2 * np.pi * t / 12) + np.random.default_rng(0).normal(0, 0.1, 130))[:, None]
train, own = X[:100], [X[100 + 10 * k:110 + 10 * k] for k in range(3)]


class Recording(PelMoraForecaster):
    # notes whose rows each update adds, in the order the updates run
    def _own_forecast_copies(self, X):
        order.append(next(k for k in range(3) if X is own[k]))
        return super()._own_forecast_copies(X)


lost = wrong = 0
for trial in range(rounds):
    order, start = [], threading.Barrier(3)
    f = Recording(algorithm=algorithm, prediction_horizon=3).fit(train)

    def update(k):
        start.wait()
        f.fit(own[k])

    threads = [threading.Thread(target=update, args=(k,)) for k in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    one_by_one = PelMoraForecaster(algorithm=algorithm, prediction_horizon=3).fit(train)
    for k in order:
        one_by_one.fit(own[k])
    lost += f.model[0].last_time_updated != 129
    wrong += sorted(order) != [0, 1, 2] or not np.array_equal(f.predict(), one_by_one.predict())
print(lost, wrong)
"""


@pytest.mark.parametrize("algorithm", ["hw", "arima"])
def test_updates_from_several_threads_take_turns(algorithm):
    # Each of three threads adds its own ten rows to one fitted forecaster: every
    # update reaches the models, as the updates one after the other in the order they ran.
    assert run_child(UPDATES_TAKING_TURNS, algorithm, "8").split() == ["0", "0"]


RETRAINS_BESIDE_PREDICTIONS = """
import pickle, sys, threading, time
import numpy as np
from tavori_ts_libs.pelmora.pelmora_forecasters import PelMoraForecaster

sys.setswitchinterval(1e-6)
algorithm, seconds = sys.argv[1], float(sys.argv[2])
t = np.arange(130.0)
base = 10 + 0.02 * t + np.sin(2 * np.pi * t / 12) + np.random.default_rng(0).normal(0, 0.1, 130)
one, two = base[:120, None], np.column_stack([3 * base[:120], 5 * base[:120]])  # one target, then two
rows = np.column_stack([base[120:125], base[120:125]])
asks = [lambda f: f.predict(rows), lambda f: f.predict(), lambda f: f.predict_proba(rows),
        lambda f: f.predict(rows, prediction_type="sliding_window"),
        lambda f: pickle.loads(pickle.dumps(f)).predict(rows)]


def answers(X):
    fitted = PelMoraForecaster(algorithm=algorithm, prediction_horizon=3).fit(X)
    return [ask(fitted) for ask in asks]


expected = [answers(one), answers(two)]
f = PelMoraForecaster(algorithm=algorithm, prediction_horizon=3).fit(one)
errors, mixed, calls, stop = [], [], [0], threading.Event()


def predict(k):
    while not stop.is_set():
        calls[0] += 1
        try:
            got = asks[k](f)
        except Exception as exc:
            errors.append(repr(exc)[:80])
            continue
        if not any(got.shape == e[k].shape and np.array_equal(got, e[k]) for e in expected):
            mixed.append(k)


threads = [threading.Thread(target=predict, args=(k,)) for k in range(len(asks))]
for thread in threads:
    thread.start()
deadline, retrains = time.monotonic() + seconds, 0
while time.monotonic() < deadline or retrains < 10:
    f.fit(two if retrains % 2 == 0 else one, _reset_model=True)
    retrains += 1
stop.set()
for thread in threads:
    thread.join()
print(len(errors), len(mixed), calls[0] > 0, errors[:2])
"""


@pytest.mark.parametrize("algorithm", ["hw", "arima"])
def test_predictions_beside_retrains_see_the_old_models_or_the_new(algorithm):
    # Retrains switch the forecaster between one target and two while five threads
    # forecast, give intervals, walk and save it: every answer is that of one state or the other.
    out = run_child(RETRAINS_BESIDE_PREDICTIONS, algorithm, "2")
    assert out.split(" ", 3)[:3] == ["0", "0", "True"], out


FIT_HOLDING_ITS_TURN = """
import os, sys, threading, time
import numpy as np
from tavori_ts_libs.pelmora import _fit_turns
from tavori_ts_libs.pelmora.pelmora_forecasters import PelMoraForecaster

t = np.arange(130.0)
X = (10 + np.sin(2 * np.pi * t / 12))[:, None]
entered, release, parent = threading.Event(), threading.Event(), os.getpid()


class Held(PelMoraForecaster):
    # the parent's first update holds its turn until released
    def _own_forecast_copies(self, X):
        if os.getpid() == parent and not entered.is_set():
            entered.set()
            release.wait(60)
        return super()._own_forecast_copies(X)


f = Held(prediction_horizon=3).fit(X[:100])
forecast = f.predict()
holder = threading.Thread(target=f.fit, args=(X[100:110],))
holder.start()
assert entered.wait(30)
began = time.monotonic()
same = np.array_equal(f.predict(), forecast)  # a prediction does not wait for the fit
waited = time.monotonic() - began
pid = os.fork()
if pid == 0:  # the child's copy has no thread holding its turn
    f.fit(X[110:120])
    os._exit(0 if f.model[0].last_time_updated == 109 else 1)
deadline = time.monotonic() + 30
while time.monotonic() < deadline:
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        break
    time.sleep(0.05)
else:
    os.kill(pid, 9)
    status = -1
_fit_turns.MAX_TURN_WAIT = 0.2
try:
    f.fit(X[110:120])
    timed_out = False
except TimeoutError:
    timed_out = True
untouched = f.model[0].last_time_updated == 99
release.set()
holder.join(30)
print(same, waited < 5, os.waitstatus_to_exitcode(status) if status != -1 else "hung", timed_out, untouched,
      f.model[0].last_time_updated)
"""


def test_a_fit_waits_its_turn_but_predictions_and_forked_children_do_not():
    # While one fit holds its turn: a prediction answers from the old models at once,
    # a forked child fits its own copy, and another fit gives up after the longest
    # wait, leaving the forecaster as it was.
    assert run_child(FIT_HOLDING_ITS_TURN, timeout=90).split() == ["True", "True", "0", "True", "True", "109"]
