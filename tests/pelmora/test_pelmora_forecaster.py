"""PelMoraForecaster: construction, state, queries, training and prediction."""
import logging
import os
import pickle
import subprocess
import sys
import types
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from tavori_ts_libs.pelmora import pelmora_forecasters as pf
from tavori_ts_libs.pelmora.pelmora_forecasters import EXOGENOUS_MODELS, PelMoraForecaster

PYTHON_DIR = str(Path(pf.__file__).resolve().parents[2])


def series(n=120, targets=1, period=12, seed=0):
    """Seasonal series with a trend, one column per target."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)[:, None]
    return 50 + 0.05 * t + 5 * np.sin(2 * np.pi * t / period + np.arange(targets)) + rng.normal(0, 0.3, (n, targets))


class FakeModel:
    """Engine-model stand-in with fixed answers."""

    def __init__(self, last=99, interval=1.0, initialized=True, forecast=1.0, fail_at=None):
        self.last_time_updated, self.average_interval, self.grid_step = last, interval, interval
        self.is_initialized = initialized
        self.forecast, self.fail_at = forecast, fail_at

    def forecast_at(self, times):
        times = np.asarray(times, dtype=float)
        if self.fail_at is not None and np.any(times >= self.fail_at):
            raise ValueError("engine failure")
        return np.full(times.shape, self.forecast)

    def update_model(self, times, values):
        raise ValueError("cannot take these rows")


def fitted_with(models, log_transformed=False, **kwargs):
    f = PelMoraForecaster(log_transformed=log_transformed, **kwargs)
    f.model, f._timestamps, f._totalsamples, f.n_targets_ = models, list(range(100)), 100, len(models)
    f.set_model_fitted()
    return f


# Construction and accessors.

@pytest.mark.parametrize("kwargs, expected", [
    ({}, {"algorithm": "hw", "model_name": "hw", "is_exogenous_pipeline_": False, "exog_column_indices": -1,
          "n_features_": -1, "log_transformed": True, "all_args": {"algorithm": "hw", "algorithm_type": "additive"}}),
    ({"feature_column_indices": [0, 1, 2], "target_column_indices": [1]},
     {"exog_column_indices": [0, 2], "n_features_": 2}),
    ({"feature_column_indices": [1, 2], "target_column_indices": [1, 2]},
     {"exog_column_indices": [], "n_features_": -1}),
    ({"feature_column_indices": [0, 1]}, {"exog_column_indices": -1}),
    ({"algorithm": "ARIMAX"}, {"is_exogenous_pipeline_": True, "model_name": "ARIMAX", "algorithm": "ARIMAX"}),
    ({"algorithm": "arima", "feature_column_indices": [0, 1], "target_column_indices": [0]},
     {"exog_column_indices": [1], "is_exogenous_pipeline_": False}),
    ({"log_transformed": True, "log_transform": False}, {"log_transformed": False}),
    ({"algorithm": b"hw"}, {"algorithm": b"hw", "model_name": b"hw", "is_exogenous_pipeline_": False}),
])
def test_constructor(kwargs, expected):
    f = PelMoraForecaster(**kwargs)
    for name, value in expected.items():
        assert getattr(f, name) == value, name
    assert f.model == [] and f.model_dumps == [] and f.n_targets_ == -1 and f.model_update_predict is None
    assert f.all_args["algorithm"] == f.algorithm


@pytest.mark.parametrize("algorithm, match", [
    (None, "TAVORITSLIBS0004E"),
    ("None", "TAVORITSLIBS0004E"),
    (3, "algorithm must be a text"),  # no lower-case form
])
def test_constructor_refuses_a_missing_algorithm(algorithm, match):
    with pytest.raises(AttributeError, match=match):
        PelMoraForecaster(algorithm=algorithm)
    # the column settings are taken first: their own error comes before
    with pytest.raises(TypeError, match="not iterable"):
        PelMoraForecaster(algorithm=algorithm, feature_column_indices=5, target_column_indices=[1])


def test_bytes_algorithm_is_kept_and_named_unknown_by_the_factory():
    f = PelMoraForecaster(algorithm=b"arimax")
    assert (f.algorithm, f.model_name, f.is_exogenous_pipeline_) == (b"arimax", b"arimax", False)
    with pytest.raises(ValueError, match="TAVORITSLIBS0004E"):
        f._getModel(**f.all_args)


def test_constructor_takes_at_most_twelve_positional_settings():
    twelve = ("hw", "additive", -1, 1, True, 1, -1, -1, False, True, False, True)
    assert PelMoraForecaster(*twelve, n_jobs=2).n_jobs == 2
    with pytest.raises(TypeError, match="positional"):
        PelMoraForecaster(*twelve, 2)


def test_accessors():
    f = PelMoraForecaster(samples_per_season=4)
    assert f.set_params(p_max=1) is f
    assert f.get_model_params() == {"samples_per_season": 4, "p_max": 1, "algorithm": "hw",
                                    "algorithm_type": "additive"}
    f.get_model_params()["b"] = 2
    assert f.all_args["b"] == 2 and f.algorithm == "hw"
    with pytest.raises(TypeError):
        f.set_params({"a": 1})

    class Sub(PelMoraForecaster):
        pass
    assert Sub().name() == "PelMoraForecaster"
    assert f.set_model_fitted() is None and f.is_fitted_ is True
    assert PelMoraForecaster.get_exogenous_modelnames() is EXOGENOUS_MODELS
    assert "n_jobs" in f.get_params() and len(f.get_params()) == 15  # 13 named, 2 engine settings given


def test_get_estimators():
    presets = PelMoraForecaster.get_estimators(log_transform=True)
    assert [(p.algorithm, p.algorithm_type) for p in presets] == [
        ("hw", "additive"), ("hw", "multiplicative"), ("arima", "additive"), ("bats", "additive")]
    assert all(p.log_transformed is False and p.prediction_horizon == -1 and p.ts_icol_loc == -1 for p in presets)
    assert presets[2].all_args == {"use_full_error_history": True, "force_model": False, "min_training_data": -1,
                                   "log_transform": False, "algorithm": "arima", "algorithm_type": "additive"}


# Module loading.

def run_child(code, env_extra=None):
    env = dict(os.environ, PYTHONPATH=PYTHON_DIR, **(env_extra or {}))
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True).stdout


def test_module_binds_its_imports():
    import logging as logging_module

    from sklearn.base import BaseEstimator
    from sklearn.utils.validation import check_array, check_is_fitted

    import tavori_ts_libs.deps.zolt as zolt
    import tavori_ts_libs.utils.imputer_helper as imputer_helper
    import tavori_ts_libs.utils.pelmora as pm
    from tavori_ts_libs.pelmora.pelmora_utils import PelMoraUtils
    from tavori_ts_libs.utils.messages.messages import Messages
    from tavori_ts_libs.utils.score import Score
    expected = dict(logging=logging_module, pickle=pickle, os=os, np=np, BaseEstimator=BaseEstimator,
                    check_array=check_array, check_is_fitted=check_is_fitted, PelMoraUtils=PelMoraUtils,
                    imputer_helper=imputer_helper, Messages=Messages, Score=Score, zolt=zolt, pm=pm)
    assert {name: getattr(pf, name, None) for name in expected} == expected
    assert pf.logger is logging_module.getLogger(pf.__name__) and pf.logger.level == logging_module.WARNING


def test_module_sets_lazy_jvm():
    out = run_child("import os, tavori_ts_libs.pelmora.pelmora_forecasters\nprint(os.environ['ZOLT_LAZY_JVM'])",
                    {"ZOLT_LAZY_JVM": "false"})
    assert out.strip() == "true"


def test_module_loads_without_the_data_library():
    out = run_child("import sys\nsys.modules['tavori_ts_libs.deps.zolt'] = None\n"
                    "from tavori_ts_libs.pelmora import pelmora_forecasters as m\n"
                    "f = m.PelMoraForecaster()\nprint(sorted(f.get_exogenous_modelnames()))\n"
                    "print(hasattr(m, 'zolt'), hasattr(m, 'pm'))")
    assert out.splitlines() == ["Exception importing zolt", "Exception importing zolt twice",
                                str(sorted(EXOGENOUS_MODELS)), "False False"]


# Saved state and copies.

def test_pickled_state_holds_nested_model_pickles():
    f = PelMoraForecaster(prediction_horizon=3).fit(series(80, 2))
    state = f.__getstate__()
    assert len(state["model_dumps"]) == 2 and all(isinstance(d, bytes) for d in state["model_dumps"])
    assert state["pmts_context"] is None and f.model_dumps is state["model_dumps"]
    restored = pickle.loads(pickle.dumps(f))
    np.testing.assert_array_equal(restored.predict(), f.predict())
    assert restored.model[0] is not f.model[0]
    empty = pickle.loads(pickle.dumps(PelMoraForecaster()))
    assert empty.model == [] and empty.model_dumps == []


def test_old_states_get_defaults():
    f = PelMoraForecaster()
    state = f.__getstate__()
    for name in ("is_exogenous_pipeline_", "feature_column_indices", "difference_all_data", "diff_eta",
                 "disable_difference", "n_jobs"):
        del state[name]
    state["model"] = ["stale"]
    restored = PelMoraForecaster.__new__(PelMoraForecaster)
    restored.__setstate__(state)
    assert (restored.is_exogenous_pipeline_, restored.feature_column_indices, restored.difference_all_data,
            restored.diff_eta, restored.disable_difference, restored.n_jobs) == (False, [], True, True, False, None)
    assert restored.model == []


def test_models_copy(capsys):
    f = PelMoraForecaster()
    assert f.get_models_copy(verbose=True) == [] and capsys.readouterr().out == "No model defined\n"
    f.fit(series(60))
    copy = f.get_models_copy()[0]
    copy.update_model(1000, 1.0)
    assert f.model[0].last_time_updated == 59
    f.model.insert(1, lambda: None)
    with pytest.raises(RuntimeError, match="Model Copy failed"):
        f.get_models_copy()
    assert capsys.readouterr().out == "Model Copy failed\n"  # the line stays, with the raise


# Queries.

@pytest.mark.parametrize("lasts, expected", [((99, 149), 150), ((149, 119), 120)])
def test_train_size_is_stored_as_the_sample_count(lasts, expected):
    f = fitted_with([FakeModel(last=t) for t in lasts])
    assert f.get_train_size() == expected and f._totalsamples == expected
    f = fitted_with([FakeModel(initialized=False)])
    assert f.get_train_size() == 100 and f.get_train_interval() == -1 and f.get_last_updated() == -1


@pytest.mark.parametrize("name", ["arimax", "arimax_rar"])
def test_exogenous_queries_use_the_training_stamps(name):
    f = fitted_with([FakeModel(last=3)])
    f.model_name, f._timestamps = name, [0, 5, 10]
    assert f.get_train_interval() == 5 and f.get_last_updated([FakeModel(last=7)]) == 10
    f._timestamps = [4]
    assert f.get_train_interval() == -1
    f._timestamps = []
    assert f.get_last_updated() == -1


@pytest.mark.parametrize("name", ["ARIMAX", "Arimax_Rar"])
def test_queries_compare_the_model_name_as_written(name):
    # only the lower-case names are the ARIMAX set: other spellings ask the models
    f = fitted_with([FakeModel(last=3)])
    f.model_name, f._timestamps = name, [0, 5, 10]
    assert f.get_last_updated([FakeModel(last=7)]) == 7 and f.get_last_updated() == 3


@pytest.mark.parametrize("error, expected", [(89.9, True), (90.0, False), (95.0, False), (float("nan"), False)])
def test_prediction_validity(monkeypatch, error, expected):
    monkeypatch.setattr(pf.PelMoraUtils, "adjusted_smape", classmethod(lambda cls, t, p: error))
    assert PelMoraForecaster().is_prediction_valid(1.0, 2.0) is expected


@pytest.mark.parametrize("columns, ts_col, future, n_features, expected", [
    ([3, 1], 0, False, -1, [[3.0, 1.0], [7.0, 5.0], [11.0, 9.0]]),
    ([0, 2], 0, False, -1, [[2.0], [6.0], [10.0]]),
    ([0], 0, False, -1, []),
    ([9], 0, 0, 2, [[0.0, 1.0], [4.0, 5.0], [8.0, 9.0]]),
    ([9], 0, None, 2, [[0.0, 1.0], [4.0, 5.0], [8.0, 9.0]]),
    ([], 0, True, 2, []),
    ([True, 3], 0, False, -1, [[1.0, 3.0], [5.0, 7.0], [9.0, 11.0]]),
])
def test_exogenous_matrix(columns, ts_col, future, n_features, expected):
    f = PelMoraForecaster()
    f.n_features_ = n_features
    X = np.arange(12).reshape(3, 4)
    assert f._get_exogenous_matrix(X, columns, ts_col, future_exog=future) == expected


# Training.

def test_missing_target_values_train_without_the_log_transform():
    X = series(60)
    f = PelMoraForecaster(prediction_horizon=2).fit(X)
    X[5, 0] = np.nan
    # rows added to trained models are refused as prediction input is
    with pytest.raises(Exception, match="TAVORITSLIBS0067E"):
        f.fit(X)
    assert f.is_fitted_ and f.model[0].last_time_updated == 59 and f.log_transformed
    # a new training takes them and stops transforming the values
    f.fit(X, _reset_model=True)
    assert f.is_fitted_ and f.log_transformed is False
    assert np.all(np.isfinite(f.predict()))


@pytest.mark.parametrize("stamp, error", [(np.nan, ValueError), (np.inf, OverflowError), (1e19, OverflowError)])
def test_time_column_values_that_are_no_integers(stamp, error):
    X = np.column_stack([np.arange(60.0), series(60)])
    X[30, 0] = stamp
    with pytest.raises(error):
        PelMoraForecaster(ts_icol_loc=[0]).fit(X)


@pytest.mark.parametrize("low, log_after", [(-1.9, True), (-2.0, False), (-3.0, False)])
def test_log_transform_needs_finite_values(low, log_after):
    X = series(60)
    X[10, 0] = low
    f = PelMoraForecaster(prediction_horizon=2).fit(X)
    assert f.log_transformed is log_after
    assert np.all(np.isfinite(f.predict()))


def test_time_column_and_target_order():
    X = series(60, 3)
    X = np.column_stack([np.arange(60) * 10 + 0.9, X])
    f = PelMoraForecaster(ts_icol_loc=[0], target_column_indices=[3, 1], prediction_horizon=2).fit(X)
    assert f.n_targets_ == 2 and f._timestamps[:3] == [0, 10, 20]
    np.testing.assert_allclose(f.get_train_interval(), 10)
    # Models follow column order: position 0 belongs to column 1.
    solo = PelMoraForecaster(ts_icol_loc=[0], target_column_indices=[1], prediction_horizon=2).fit(X)
    np.testing.assert_allclose(f.predict()[:, 0], solo.predict()[:, 0])
    assert PelMoraForecaster(ts_icol_loc=[]).fit(X).n_targets_ == 4


@pytest.mark.parametrize("ts_icol_loc, error", [
    ("a", TypeError), ([None], TypeError), (["0"], TypeError), ([True], TypeError),
    ([1.5], IndexError), ([1.0], IndexError), (np.array([0.0]), IndexError), ([float("nan")], IndexError),
])
def test_time_column_setting_that_is_no_position_is_refused(ts_icol_loc, error):
    """Positions index columns, so only integers serve; the errors name the setting."""
    with pytest.raises(error, match="ts_icol_loc") as caught:
        PelMoraForecaster(ts_icol_loc=ts_icol_loc).fit(series(30, 2))
    assert isinstance(caught.value, ValueError)


@pytest.mark.parametrize("ts_icol_loc", [range(1), pd.Index([0]), (0,), np.array([0])])
def test_time_column_setting_takes_any_list_form(ts_icol_loc):
    X = np.column_stack([np.arange(60) * 10.0, series(60, 1)])
    f = PelMoraForecaster(ts_icol_loc=ts_icol_loc, prediction_horizon=2).fit(X[:50])
    assert f._timestamps[:2] == [0, 10] and f.predict(X[50:]).shape == (2, 1)


@pytest.mark.parametrize("predict", [
    pytest.param(lambda f, X: f.predict(X, ts_col_loc=1.0), id="whole-float"),
    pytest.param(lambda f, X: f.predict(X, ts_col_loc=1.5), id="fractional"),
    pytest.param(lambda f, X: f.predict(X, ts_col_loc="0"), id="text"),
    pytest.param(lambda f, X: f.predict(X, ts_col_loc=0.0, prediction_type="sliding_window"), id="walk"),
    pytest.param(lambda f, X: f.predict_multi_step_sliding_window(X, 2, ts_col_loc=0.0), id="multi-step-walk"),
])
def test_time_column_of_new_rows_that_is_no_position_is_refused(predict):
    X = np.column_stack([np.arange(60.0), series(60, 1)])
    f = PelMoraForecaster(ts_icol_loc=[0], prediction_horizon=2).fit(X[:50])
    with pytest.raises((IndexError, TypeError), match="ts_col_loc") as caught:
        predict(f, X[50:])
    assert isinstance(caught.value, ValueError)
    assert f.predict(X[50:], ts_col_loc=-1.0).shape == (2, 1)  # -1 in any number type: the own column


@pytest.mark.parametrize("ts_icol_loc", [[4], [-1], [-2], (-1,)])
def test_time_column_outside_the_matrix_is_refused(ts_icol_loc):
    """A list names a column even when its entry is -1: no reading it as 'no time column'."""
    X = np.column_stack([np.arange(60.0), series(60, 3)])
    f = PelMoraForecaster(ts_icol_loc=ts_icol_loc)
    with pytest.raises(RuntimeError, match="TAVORITSLIBS0005E"):
        f.fit(X)
    assert f.n_targets_ == 3 and f.model == [] and not hasattr(f, "is_fitted_")


def test_second_fit_updates_copies_and_reset_retrains():
    X = series(100)
    f = PelMoraForecaster().fit(X[:80])
    first = f.model
    f.fit(X[80:])
    assert f.model is not first and f.model[0].last_time_updated == 99 and first[0].last_time_updated == 79
    f.fit(X[:50], _reset_model=True)
    assert f.model[0].last_time_updated == 49


UPDATE_RACING_PREDICTIONS = """
import sys, threading
import numpy as np
from tavori_ts_libs.pelmora.pelmora_forecasters import PelMoraForecaster

sys.setswitchinterval(1e-6)  # switch threads often, to meet the race quickly
algorithm = sys.argv[1]
t = np.arange(140.0)
X = (10 + 0.02 * t + np.sin(2 * np.pi * t / 12) + np.random.default_rng(0).normal(0, 0.1, 140))[:, None]
train, new = X[:100], X[100:110]
others = [100 * X[110 + 3 * k:120 + 3 * k] for k in range(3)]  # rows far from the series


def fitted():
    return PelMoraForecaster(algorithm=algorithm, prediction_horizon=3).fit(train)


updated = fitted().fit(new)  # the update alone
old, new_model = fitted(), fitted().fit(new)
expected = [(old.predict(rows), new_model.predict(rows)) for rows in others]
wrong_updates, mixed = 0, []
for trial in range(8):
    f, start, stop = fitted(), threading.Barrier(4), threading.Event()

    def predict(k):
        start.wait()
        while not stop.is_set():
            got = f.predict(others[k])
            if not any(np.array_equal(got, e) for e in expected[k]):
                mixed.append((k, got.ravel().tolist()))

    threads = [threading.Thread(target=predict, args=(k,)) for k in range(3)]
    for thread in threads:
        thread.start()
    start.wait()
    f.fit(new)
    stop.set()
    for thread in threads:
        thread.join()
    same = all(a.last_time_updated == b.last_time_updated for a, b in zip(f.model, updated.model))
    if not same or not np.array_equal(f.predict(), updated.predict()):
        wrong_updates += 1
print(wrong_updates, len(mixed), mixed[:2])
"""


@pytest.mark.parametrize("algorithm", ["hw", "arima"])
def test_update_racing_predictions_learns_only_its_own_rows(algorithm):
    # Three threads predict with rows of their own while a fit adds ten rows to
    # the same forecaster: the update equals the update alone, and every
    # prediction is that of the old models or of the new ones.
    out = subprocess.run([sys.executable, "-c", UPDATE_RACING_PREDICTIONS, algorithm], capture_output=True,
                         text=True, timeout=240, check=True, env=dict(os.environ, PYTHONPATH=PYTHON_DIR)).stdout
    assert out.split(" ", 2)[:2] == ["0", "0"], out


def test_update_never_adopts_an_incomplete_model_list(monkeypatch):
    X = series(100, 2)
    f = PelMoraForecaster().fit(X[:80])
    fitted = list(f.model)
    monkeypatch.setattr(f, "get_models_copy", lambda verbose=False: [pickle.loads(pickle.dumps(fitted[0]))])
    with pytest.raises(RuntimeError, match="did not take the new rows"):
        f.fit(X[80:])
    assert f.model == fitted
    g = PelMoraForecaster(algorithm="arimax").fit(X[:80])
    monkeypatch.setattr(g, "get_models_copy", lambda verbose=False: [])
    with pytest.raises(RuntimeError, match="incomplete"):
        g.fit(X[80:])
    assert len(g.model) == 2


@pytest.mark.parametrize("rows, arima_size", [(50, None), (51, 51)])
def test_arima_ladder_starts_above_fifty_rows(rows, arima_size):
    f = PelMoraForecaster(algorithm="arima").fit(series(rows))
    assert f.all_args.get("min_training_data") == arima_size
    assert f.all_args["error_history_length"] == 2 and f.all_args["error_horizon_length"] == 2


@pytest.mark.parametrize("rows, sizes", [(1001, [1001, 751, 501, 251, -1]),
                                         (400000, [300000, 200000, 100000, -1]),
                                         (600000, [300000, 150000, -1])])
def test_arima_ladder_skips_sizes_of_zero_or_below_before_the_last_attempt(monkeypatch, rows, sizes):
    """Long series run out of quarters early: those attempts are skipped rather
    than handed to the engine, and the last attempt leaves the size to it."""
    tried = []

    def never_initialised(**settings):
        tried.append(settings["min_training_data"])
        return FakeModel(initialized=False)

    f = PelMoraForecaster(algorithm="arima")
    f.model, f.all_args = [None], {}
    monkeypatch.setattr(f, "_getModel", never_initialised)
    f._arima_ladder(0, np.zeros(3), np.arange(rows))
    assert tried == sizes


@pytest.mark.parametrize("algorithm_type, start_size", [
    ("multiplicative", 0.99),
    ("Multiplicative", None),  # the variant name is matched as written: plain training
])
def test_multiplicative_start_is_chosen_by_the_exact_name(algorithm_type, start_size):
    f = PelMoraForecaster(algorithm="HW", algorithm_type=algorithm_type).fit(series(120))
    assert f.all_args.get("min_training_data") == start_size and f.is_fitted_


def test_uninitialised_targets_are_logged(caplog):
    with caplog.at_level(logging.WARNING, logger=pf.__name__):
        f = PelMoraForecaster(samples_per_season=40, initial_training_seasons=2).fit(series(30, 2))
    assert not hasattr(f, "is_fitted_")
    assert "target columns [0, 1] did not initialise" in caplog.text
    with pytest.raises(Exception, match="TAVORITSLIBS0056E"):
        f.predict()


@pytest.mark.parametrize("kwargs, warning", [
    ({"target_column_indices": [0, 0]}, None),
    ({"algorithm": "sarima"}, "Failed to instantiate Model."),
])
def test_training_failures(caplog, kwargs, warning):
    with pytest.raises(Exception, match="Failed to Fit Model."):
        PelMoraForecaster(**kwargs).fit(series(40, 2))
    if warning:
        assert warning in caplog.text


@pytest.mark.parametrize("kwargs, rows, cause, reason", [
    ({"algorithm": "HW2"}, 40, ValueError, "TAVORITSLIBS0004E"),
    ({"algorithm_type": "mult"}, 40, ValueError, "algorithm_type must be"),
    ({"samples_per_season": 12}, 10, Exception, "initial_training_seasons must be at least 2"),
    ({"algorithm": "arima", "p_min": "x"}, 60, Exception, "p_min must be a number"),
])
def test_a_model_that_could_not_be_built_is_the_cause_of_the_training_error(kwargs, rows, cause, reason):
    # the text stays the training error's own; the reason is the error the creation gave,
    # not the missing entry of the model list it leads to
    with pytest.raises(Exception) as failure:
        PelMoraForecaster(**kwargs).fit(series(rows, 2))
    assert str(failure.value).startswith("Failed to Fit Model.")
    assert isinstance(failure.value.__cause__, cause) and reason in str(failure.value.__cause__)
    assert not isinstance(failure.value.__cause__, IndexError)


@pytest.mark.parametrize("kwargs", [
    {"algorithm": "arima"},
    {"algorithm": "hw", "algorithm_type": "multiplicative"},
    {"algorithm": "bats"},
    {"algorithm": "arimax", "target_column_indices": [0, 1, 2], "feature_column_indices": [0, 1, 2, 3]},
])
def test_threaded_training_matches_sequential_training(kwargs):
    X = series(150, 4)
    one = PelMoraForecaster(prediction_horizon=3, **kwargs).fit(X)
    many = PelMoraForecaster(prediction_horizon=3, n_jobs=4, **kwargs).fit(X)
    np.testing.assert_array_equal(one.predict(supporting_features=X[-3:, 3:]),
                                  many.predict(supporting_features=X[-3:, 3:]))
    assert (one.all_args, one.model_id, one.model_description, one.model_name) == \
        (many.all_args, many.model_id, many.model_description, many.model_name)


# Prediction.

def test_forecast_and_history_rows():
    X = series(100)
    f = PelMoraForecaster(prediction_horizon=3).fit(X[:90])
    block = f.predict()
    assert block.shape == (3, 1) and np.all(np.isfinite(block))
    after = f.predict(X[90:92])
    assert f.model_update_predict[0].last_time_updated == 91 and f.model[0].last_time_updated == 89
    copy = pickle.loads(pickle.dumps(f.model[0]))
    copy.update_model(np.array([90, 91]), np.log(X[90:92, 0] + 2))
    np.testing.assert_allclose(after[:, 0], np.exp(copy.forecast_at(np.array([92.0, 93.0, 94.0]))) - 2)
    assert f.predict(prediction_horizon=0).shape == (0,)
    assert f.predict(prediction_type="anything").shape == (3, 1)


def test_rows_not_newer_are_skipped_and_shown_as_the_data_holds_them(capsys):
    X = np.c_[np.arange(90.0), series(90)]
    f = PelMoraForecaster("arima", ts_icol_loc=[0], log_transformed=False).fit(X)
    capsys.readouterr()
    new = np.c_[[89.0, 90.0, 90.0, 91.0], series(4, seed=1)]
    f.predict(new)
    skipped = "Skipping Update model, current timestamp is older than previous one.\n"
    assert capsys.readouterr().out == (skipped + "Current Timestamp 89.0 Previous Timestamp was  89\n"
                                       + skipped + "Current Timestamp 90.0 Previous Timestamp was  90.0\n")
    assert f.model_update_predict[0].last_time_updated == 91


@pytest.mark.parametrize("prediction_type", [b"forecast", b"sliding_window"])
def test_a_bytes_prediction_type_is_no_sliding_window_name_and_forecasts(prediction_type):
    f = PelMoraForecaster(prediction_horizon=3).fit(series(60))
    assert f.predict(prediction_type=prediction_type).shape == (3, 1)


@pytest.mark.parametrize("own, asked", [(3, -2), (3, -3), (-3, -1), (3, 0)])
@pytest.mark.parametrize("prediction_type", ["forecast", "sliding_window"])
def test_horizons_asking_no_step_give_an_empty_result(own, asked, prediction_type):
    f = PelMoraForecaster(prediction_horizon=own).fit(series(60))
    X = series(5, seed=1) if prediction_type == "sliding_window" else None
    block = f.predict(X, prediction_horizon=asked, prediction_type=prediction_type)
    assert block.shape == (0,)


def test_prediction_refuses_bad_input():
    f = PelMoraForecaster().fit(series(60))
    X = series(5)
    X[1, 0] = np.nan
    with pytest.raises(Exception, match="TAVORITSLIBS0067E"):
        f.predict(X)
    with pytest.raises(ValueError):
        f.predict(np.full((2, 1), np.inf))
    with pytest.raises(Exception, match="TAVORITSLIBS0056E"):
        PelMoraForecaster().predict()
    with pytest.raises(Warning, match="TAVORITSLIBS0007E"):
        f.predict(np.full((2, 1), -2.0))
    # a prediction type that is no text has no lower-case form
    with pytest.raises(AttributeError, match="prediction_type must be a text"):
        f.predict(prediction_type=5)


@pytest.mark.parametrize("prediction_type", [b"sliding_window", b"forecast"])
def test_prediction_types_of_other_text_kinds_forecast(prediction_type):
    f = PelMoraForecaster(prediction_horizon=2).fit(series(60))
    np.testing.assert_array_equal(f.predict(prediction_type=prediction_type), f.predict())


@pytest.mark.parametrize("forecast, log_transformed", [(np.inf, False), (np.nan, False), (np.nan, True),
                                                       (800.0, True)])  # e^800 overflows
def test_a_forecast_that_is_not_finite_is_an_error(forecast, log_transformed):
    f = fitted_with([FakeModel(forecast=2.0), FakeModel(forecast=forecast)], log_transformed=log_transformed,
                    prediction_horizon=2)
    with pytest.raises(RuntimeError, match="TAVORITSLIBS0055E.*target 1 at step 1 is not a finite number"):
        f.predict()
    f = fitted_with([FakeModel(forecast=2.0)], log_transformed=True, prediction_horizon=2)
    np.testing.assert_allclose(f.predict()[:, 0], np.expm1(2.0) - 1)


# Values near the largest float: each fit either makes a model that forecasts
# finite values or none, and says why.
_HUGE = np.tile([1e308, 1.7e308], 20)[:, None]
_NEGATIVE_HUGE = np.tile([-1e308, 1e308], 20)[:, None]


@pytest.mark.parametrize("algorithm, values, kwargs, error", [
    ("hw", _HUGE, {"log_transformed": False}, "TAVORITSLIBS0056E.*overflow"),
    ("hw", _NEGATIVE_HUGE, {}, "TAVORITSLIBS0056E.*overflow"),  # the log transform switches off
    ("autoforecaster", _HUGE, {"log_transformed": False}, None),
    ("hw", np.linspace(1e308, 1.79e308, 40)[:, None], {}, "TAVORITSLIBS0055E.*not a finite number"),
])
def test_values_near_the_largest_float_never_forecast_nan(algorithm, values, kwargs, error):
    f = PelMoraForecaster(algorithm=algorithm, prediction_horizon=3, **kwargs).fit(values)
    if error is None:
        assert np.all(np.isfinite(f.predict()))
    else:
        with pytest.raises(Exception, match=error):
            f.predict()


@pytest.mark.parametrize("algorithm, kwargs, values, reason", [
    ("hw", {"algorithm_type": "multiplicative", "log_transformed": False}, np.zeros((40, 1)),
     "multiplicative Holt-Winters model needs positive values"),
    ("hw", {"algorithm_type": "multiplicative"}, np.full((40, 1), -1.5),  # log(v + 2) < 0
     "multiplicative Holt-Winters model needs positive values"),
    ("arima", {}, np.ones((1, 1)), "too few values for its first fit: it has taken 1 and needs"),
    ("bats", {}, np.ones((5, 1)), "too few values for its first fit: it has taken 5 and needs 8"),
    ("autoforecaster", {}, np.ones((5, 1)), "too few values for its first fit: it has taken 5 and needs 8"),
    ("hw", {"log_transformed": False}, _HUGE, "overflow: values as large as 1.7e"),
])
def test_a_fit_that_made_no_model_says_why(caplog, algorithm, kwargs, values, reason):
    with caplog.at_level(logging.WARNING, logger=pf.__name__):
        f = PelMoraForecaster(algorithm=algorithm, prediction_horizon=3, **kwargs).fit(values)
    assert not hasattr(f, "is_fitted_")
    assert "fit made no model for target column 0: " in caplog.text and reason in caplog.text
    for forecaster in (f, pickle.loads(pickle.dumps(f))):
        with pytest.raises(Exception, match="TAVORITSLIBS0056E") as caught:
            forecaster.predict()
        assert "The last fit made no model for target column 0: " in str(caught.value)
        assert reason in str(caught.value)


class UpdatingModel(FakeModel):
    """Takes rows; forecasts as ``FakeModel`` does."""

    def update_model(self, times, values):
        self.last_time_updated = int(np.max(times))


def test_model_failures_raise(caplog, capsys):
    f = fitted_with([FakeModel(fail_at=101)], prediction_horizon=3)
    with pytest.raises(RuntimeError, match="TAVORITSLIBS0055E"):
        f.predict()
    assert [r.getMessage() for r in caplog.records] == ["engine failure"]  # the error itself is the record
    f = fitted_with([FakeModel()], prediction_horizon=3)
    with pytest.raises(RuntimeError, match="did not take the new rows"):
        f.predict(np.ones((2, 1)))
    assert "Failed to update the model of target 0" in caplog.text
    assert capsys.readouterr().out.splitlines() == [  # the skipped updates are still told
        "Skipping Update model, current Timestamp 100 Current Value  1.0",
        "Skipping Update model, current Timestamp 101 Current Value  1.0"]
    # the working copies' own forecast error passes out as it is
    f = fitted_with([UpdatingModel(fail_at=103)], prediction_horizon=3)
    with pytest.raises(ValueError, match="^engine failure$"):
        f.predict(np.ones((2, 1)))


def test_walk_checks_its_input_before_the_horizon():
    f = fitted_with([FakeModel()], prediction_horizon=3)
    with pytest.raises(Exception, match="TAVORITSLIBS0067E"):
        f.predict_multi_step_sliding_window(np.full((4, 1), np.nan), prediction_horizon=0)
    with pytest.raises(ValueError, match="at least 0"):
        f.predict_multi_step_sliding_window(np.ones((4, 1)), prediction_horizon=-1)


def test_fit_prints_its_debug_lines_before_refusing_input(capsys):
    with pytest.raises(ValueError):
        PelMoraForecaster(debug=True).fit([["a", "b"]])
    assert capsys.readouterr().out.splitlines()[-1] == "Y=None"


def test_log_transform_stays_on_for_an_infinite_value():
    X = series(60)
    X[30, 0] = np.inf
    f = PelMoraForecaster(log_transformed=True)
    try:
        f.fit(X)
    except Exception:
        pass
    assert f.log_transformed is True  # only NaN (and exactly -2) switch it off


@pytest.mark.parametrize("ts_icol_loc, last_time", [
    (-1, 65),  # the caller's column holds the times
    ([], 61),  # an empty list: no time column, whatever the caller says
])
def test_explicit_time_column_is_honoured_unless_the_setting_has_none(ts_icol_loc, last_time):
    f = PelMoraForecaster(ts_icol_loc=ts_icol_loc, prediction_horizon=2).fit(series(60))
    rows = np.column_stack([[64, 65], series(2)[:, 0]])
    block = f.predict(rows, ts_col_loc=0)
    assert block.shape == (2, 1) and f.model_update_predict[0].last_time_updated == last_time


def timed_forecaster(ts_icol_loc):
    """A forecaster fitted on 50 rows timed in column 0, then given another time-column setting."""
    f = PelMoraForecaster(ts_icol_loc=[0], prediction_horizon=2).fit(TIMED[:50])
    f.ts_icol_loc = ts_icol_loc
    return f


TIMED = np.column_stack([np.arange(60) * 10.0, series(60)])


@pytest.mark.parametrize("call", [
    pytest.param(lambda: PelMoraForecaster(ts_icol_loc=0).fit(TIMED), id="fit"),
    pytest.param(lambda: PelMoraForecaster(ts_icol_loc=np.int64(1)).fit(TIMED), id="fit-numpy-int"),
    pytest.param(lambda: timed_forecaster(0).predict(TIMED[50:]), id="forecast-after-rows"),
    pytest.param(lambda: timed_forecaster(0).predict(TIMED[50:], ts_col_loc=0), id="forecast-own-column"),
    pytest.param(lambda: timed_forecaster(0).predict_sliding_window(TIMED[50:]), id="sliding-window"),
    pytest.param(lambda: timed_forecaster(0).predict_multi_step_sliding_window(TIMED[50:], 2),
                 id="multi-step-sliding-window"),
])
def test_a_bare_time_column_position_is_refused(call):
    with pytest.raises(TypeError, match=r"ts_icol_loc must be -1, an empty list, or a list .*got [01]"):
        call()


@pytest.mark.parametrize("algorithm", ["hw", "arima"])
def test_forecast_steps_follow_the_model_grid_across_a_gap_in_training(algorithm):
    # Hourly stamps with one long gap: the mean spacing is about twice the
    # hour, the forecast rows still are the next hours, one after the other.
    stamps = np.r_[np.arange(60), 160 + np.arange(60)] * 3600
    X = np.column_stack([stamps, series(120)[:, 0]])
    f = PelMoraForecaster(algorithm=algorithm, ts_icol_loc=[0], prediction_horizon=4, log_transformed=False).fit(X)
    model = f.model[0]
    assert model.average_interval > 1.5 * 3600
    expected = [model.forecast_ahead(k) for k in range(1, 5)]
    np.testing.assert_allclose(f.predict()[:, 0], expected)
    lower, upper = model.bounds_at(model.last_time_updated + 3600.0 * np.arange(1, 5))
    np.testing.assert_allclose(f.predict_proba()[:, 0], np.column_stack([lower, upper]))


def test_exogenous_rows_leave_out_the_time_column():
    X = np.column_stack([np.arange(100), series(100, 2)])
    f = PelMoraForecaster(algorithm="arimax", ts_icol_loc=[0], target_column_indices=[1],
                          feature_column_indices=[0, 1, 2], prediction_horizon=2).fit(X[:90])
    assert f.exog_column_indices == [0, 2]
    block = f.predict(X[90:94])
    expected = [f.model[0].forecast_ahead(4 + i + 1, [X[92 + i, 2]]) for i in range(2)]
    np.testing.assert_allclose(block[:, 0], np.expm1(expected) - 1)


def test_sliding_windows():
    X = series(130)
    f = PelMoraForecaster(prediction_horizon=1).fit(X[:120])
    walk = f.predict(X[120:], prediction_type="SLIDING_WINDOW")
    assert walk.shape == (10, 1)
    for k in (0, 4):
        np.testing.assert_allclose(walk[k], f.predict(X[120:120 + k] if k else None, prediction_horizon=1)[0])
    assert f.model[0].last_time_updated == 119
    assert f.predict(X[120:], prediction_type="sliding_window", prediction_horizon=3).shape == (24, 1)
    assert f.predict_multi_step_sliding_window(X[120:123], prediction_horizon=3).shape == (3, 1)
    assert f.predict_sliding_window(X[120:120], prediction_horizon=-1).shape == (1, 1)
    assert f.predict_multi_step_sliding_window(X[120:], prediction_horizon=0).shape == (0,)
    with pytest.raises(ValueError, match="at least 0"):
        f.predict_multi_step_sliding_window(X[120:], prediction_horizon=-1)


def test_exogenous_sliding_windows():
    X = series(110, 2)
    f = PelMoraForecaster(algorithm="arimax_rsar", target_column_indices=[0], feature_column_indices=[0, 1],
                          prediction_horizon=1).fit(X[:100])
    assert f.predict_sliding_window(X[100:]).shape == (10, 1)
    assert f.predict_multi_step_sliding_window(X[100:], prediction_horizon=3).shape == (24, 1)
    assert f.predict_sliding_window(X[100:100]).shape == (0,)
    assert f.predict_multi_step_sliding_window(X[100:], prediction_horizon=0).shape == (0,)


def test_intervals_hold_the_forecast():
    f = PelMoraForecaster(algorithm="arima", prediction_horizon=4).fit(series(100, 2))
    bounds, block = f.predict_proba(), f.predict()
    assert bounds.shape == (4, 2, 2)
    assert np.all(bounds[..., 0] <= block) and np.all(block <= bounds[..., 1])
    with pytest.raises(ValueError, match="confidence"):
        f.predict_proba(confidence=1.5)


def growing_season(seed, n=216):
    """Monthly trend with a season that grows with it, times a log-normal noise of 0.03."""
    t = np.arange(n)
    shape = 1 + 0.2 * np.sin(2 * np.pi * t / 12) + 0.08 * np.cos(4 * np.pi * t / 12)
    return (100 + 1.5 * t) * shape * np.exp(np.random.default_rng(seed).normal(0, 0.03, n))


@pytest.mark.parametrize("kwargs", [
    pytest.param({"algorithm": "autoforecaster"}, id="auto"),
    pytest.param({"algorithm": "hw", "algorithm_type": "multiplicative"}, id="hw-multiplicative"),
    pytest.param({"algorithm": "bats"}, id="bats"),
])
def test_bounds_hold_most_of_two_held_out_years(kwargs):
    # The forecaster gives its engine an error window of 2: the automatic
    # model's bounds stay those of its chosen member, drawn from all its
    # errors, not from the latest two (which held 2 of 24 months).
    held = []
    for seed in range(3):
        y = growing_season(seed)
        f = PelMoraForecaster(prediction_horizon=24, **kwargs).fit(y[:-24, None])
        bounds, truth = f.predict_proba()[:, 0], y[-24:]
        held.append(np.mean((bounds[:, 0] <= truth) & (truth <= bounds[:, 1])))
    assert min(held) >= 0.75 and np.mean(held) >= 0.85, held


def test_automatic_bounds_do_not_depend_on_the_error_window():
    from tavori_ts_libs.deps.zolt import forecasters

    y = growing_season(0, 192)
    times, ahead = np.arange(len(y)), np.arange(len(y), len(y) + 24)
    bounds = []
    for kwargs in ({}, {"error_history_length": 2}, {"error_history_length": 50}):
        model = forecasters.auto(min_training_data=len(y), **kwargs)
        model.update_model(times, y)
        bounds.append(np.asarray(model.bounds_at(ahead, 0.95)))
    for other in bounds[1:]:
        np.testing.assert_array_equal(other, bounds[0])


@pytest.mark.parametrize("algorithm, seed", [
    pytest.param("arima", 0, id="arima-(3,1,0)(2,1,2)12"),
    pytest.param("arima", 3, id="arima-(1,1,0)(1,1,1)12"),
    pytest.param("arma", 0, id="arma-(4,0,0)"),
])
def test_arima_bounds_are_those_of_an_exact_filter_with_the_same_model(algorithm, seed):
    # The bounds the forecaster gives for ARIMA and ARMA, on the log(v + 2)
    # scale it trains on, against an exact Kalman filter of the same orders
    # and coefficients: the one-step error variance is that filter's
    # innovations variance (scaled by n / (n - k)), and its growth over the
    # 24 steps that filter's forecast variances.
    from statsmodels.tsa.statespace.sarimax import SARIMAX

    train = growing_season(seed)[:-24]
    f = PelMoraForecaster(algorithm=algorithm, prediction_horizon=24).fit(train[:, None])
    bounds = np.log1p(1 + f.predict_proba()[:, 0])
    p = dict(f.model[0].parameters)
    orders = {k: int(p[k]) for k in ("p", "d", "q", "P", "D", "Q", "season")}
    coefficients = ([p["constant"]] if p["constant"] else []) + [
        p[f"{name}_{i + 1}"] for name, order in (("phi", "p"), ("theta", "q"), ("Phi", "P"), ("Theta", "Q"))
        for i in range(orders[order])]
    seasonal = (orders["P"], orders["D"], orders["Q"], orders["season"]) if orders["season"] > 1 else (0, 0, 0, 0)
    reference = SARIMAX(np.log1p(1 + train), order=(orders["p"], orders["d"], orders["q"]), seasonal_order=seasonal,
                        trend="c" if p["constant"] else None).filter(np.array(coefficients + [p["sigma2"]]))
    half = 1.959964 * np.sqrt(reference.get_forecast(24).var_pred_mean)
    np.testing.assert_allclose((bounds[:, 1] - bounds[:, 0]) / 2, half, rtol=0.01)
    innovations = reference.filter_results.forecasts_error[0] ** 2 / reference.filter_results.forecasts_error_cov[0, 0]
    innovations = innovations[orders["d"] + orders["D"] * orders["season"]:]
    k = len(coefficients)
    exact = np.mean(innovations) * len(innovations) / (len(innovations) - k) * p["sigma2"]
    assert abs(p["sigma2"] / exact - 1) < 0.1, (p["sigma2"], exact)


@pytest.mark.parametrize("predict, rows", [
    pytest.param(lambda f, new: f.predict(prediction_horizon=True), 1, id="forecast"),
    pytest.param(lambda f, new: f.predict(new, prediction_horizon=True), 1, id="after-new-rows"),
    pytest.param(lambda f, new: f.predict_sliding_window(new, True), 3, id="sliding-window"),
    pytest.param(lambda f, new: PelMoraForecaster(prediction_horizon=True).fit(series(57)).predict(), 1,
                 id="own-horizon"),
])
def test_a_bool_horizon_counts_as_its_integer(predict, rows):
    X = series(60)
    f = PelMoraForecaster(prediction_horizon=2).fit(X[:57])
    assert predict(f, X[57:]).shape == (rows, 1)


def test_sparse_rows_are_refused_as_dense_steps_refuse_them():
    # the input check lets a sparse matrix through, but the forecaster works on dense rows only
    from scipy import sparse
    t = np.arange(120.0)
    X = np.column_stack([10 + np.sin(t / 3) + 0.01 * t])
    with pytest.raises(ValueError, match="sparse matrix"):
        PelMoraForecaster(algorithm="hw", prediction_horizon=3).fit(sparse.csr_matrix(X))
    fitted = PelMoraForecaster(algorithm="hw", prediction_horizon=3).fit(X)
    before = fitted.predict()
    with pytest.raises(TypeError, match="dense data is required"):
        fitted.predict(sparse.csr_matrix(X[-5:]))
    np.testing.assert_array_equal(fitted.predict(), before)


# Trailing rows whose values the models step over.

def macrodata(column):
    from statsmodels import datasets
    return datasets.macrodata.load_pandas().data[column].to_numpy()


@pytest.mark.parametrize("algorithm, kwargs", [
    ("arima", {}),
    ("hw", {"samples_per_season": 4, "initial_training_seasons": 10}),
    ("hw", {"algorithm_type": "multiplicative"}),
    ("bats", {}),
    ("autoforecaster", {}),
])
@pytest.mark.parametrize("missing", [1, 5])
@pytest.mark.parametrize("timed", [False, True], ids=["rows", "time-column"])
def test_a_forecast_after_trailing_missing_rows_is_for_the_steps_after_them(algorithm, kwargs, missing, timed):
    y = macrodata("realgdp")[:-5]

    def table(values):
        return np.column_stack([10.0 * np.arange(len(values)), values]) if timed else values[:, None]
    settings = dict(algorithm=algorithm, log_transformed=False, ts_icol_loc=[0] if timed else -1, **kwargs)
    steps = PelMoraForecaster(prediction_horizon=missing + 3, **settings).fit(table(y)).predict()
    f = PelMoraForecaster(prediction_horizon=3, **settings).fit(table(np.r_[y, np.full(missing, np.nan)]))
    np.testing.assert_allclose(f.predict(), steps[missing:], rtol=1e-12)


def test_new_rows_after_trailing_missing_rows_are_stamped_after_them():
    y = macrodata("realgdp")
    f = PelMoraForecaster("arima", log_transformed=False, prediction_horizon=2)
    f.fit(np.r_[y[:198], [np.nan] * 2][:, None])
    new = y[-3:, None]
    copy = pickle.loads(pickle.dumps(f.model[0]))
    copy.update_model(np.arange(200, 203), new[:, 0])
    walk = f.predict_sliding_window(new)
    block = f.predict(new)
    assert f.model_update_predict[0].last_time_updated == 202
    np.testing.assert_allclose(block[:, 0], copy.forecast_at(np.array([203.0, 204.0])))
    np.testing.assert_allclose(walk[[2]], f.predict(new[:2], prediction_horizon=1))
    f.fit(new)  # an update takes the rows at the same stamps
    assert f.model[0].last_time_updated == 202
    np.testing.assert_allclose(f.predict(), block)


def test_an_exogenous_forecast_after_trailing_missing_rows_is_for_the_steps_after_them():
    X = np.column_stack([macrodata("realgdp"), macrodata("realcons")])
    settings = dict(algorithm="arimax", target_column_indices=[0], feature_column_indices=[0, 1],
                    log_transformed=False, prediction_horizon=3)
    base = PelMoraForecaster(**settings).fit(X[:198])
    trailing = X[:200].copy()
    trailing[198:, 0] = np.nan
    f = PelMoraForecaster(**settings).fit(trailing)
    expected = [base.model[0].forecast_ahead(2 + s, f.last_exogenous_values) for s in (1, 2, 3)]
    np.testing.assert_allclose(f.predict()[:, 0], expected, rtol=1e-12)


# A single step of the caller's own.

class ShiftedSteps(PelMoraForecaster):
    """Records the single steps asked of it and shifts their forecasts by 100."""

    def predict_on_history_single(self, X, prediction_horizon=-1, ts_col_loc=-1, supporting_features=None,
                                  ph_offset=-1):
        self.calls.append((None if X is None else len(X), prediction_horizon, ts_col_loc, ph_offset))
        return super().predict_on_history_single(X, prediction_horizon, ts_col_loc, supporting_features,
                                                 ph_offset) + 100


@pytest.mark.parametrize("settings, predict, calls", [
    ({}, lambda f, X: f.predict_sliding_window(X[:3]),
     [(None, 1, -1, -1), (1, 1, -1, 0), (1, 1, -1, 1)]),
    ({"ts_icol_loc": [0]}, lambda f, X: f.predict(X[:4], prediction_type="sliding_window", prediction_horizon=2),
     [(None, 2, 0, -1), (1, 2, 0, 0), (1, 2, 0, 1)]),
    ({}, lambda f, X: f.predict(X[:4], prediction_horizon=2), [(4, 2, -1, -1)]),
    ({"algorithm": "arimax", "target_column_indices": [1], "feature_column_indices": [1, 2]},
     lambda f, X: f.predict_multi_step_sliding_window(X[:4], prediction_horizon=2),
     [(1, 2, -1, 0), (1, 2, -1, 1), (1, 2, -1, 2)]),
], ids=["sliding", "multi-step-timed", "forecast", "exogenous"])
@pytest.mark.parametrize("on_object", [False, True], ids=["subclass", "object"])
def test_predictions_make_an_overridden_single_step(settings, predict, calls, on_object):
    X = np.column_stack([np.arange(100.0), series(100, 2)])
    own = PelMoraForecaster(log_transformed=False, **settings).fit(X[:90])
    if on_object:
        f = PelMoraForecaster(log_transformed=False, **settings).fit(X[:90])
        f.calls = []
        own_step = f.predict_on_history_single

        def step(X, prediction_horizon=-1, ts_col_loc=-1, supporting_features=None, ph_offset=-1):
            f.calls.append((None if X is None else len(X), prediction_horizon, ts_col_loc, ph_offset))
            return own_step(X, prediction_horizon, ts_col_loc, supporting_features, ph_offset) + 100
        f.predict_on_history_single = step
    else:
        f = ShiftedSteps(log_transformed=False, **settings).fit(X[:90])
        f.calls = []
    np.testing.assert_allclose(predict(f, X[90:]), predict(own, X[90:]) + 100)
    assert f.calls == calls


OVERRIDDEN_STEPS_IN_THREADS = """
import sys, threading, types
import numpy as np
from tavori_ts_libs.pelmora.pelmora_forecasters import PelMoraForecaster


class Steps(PelMoraForecaster):
    def predict_on_history_single(self, X, prediction_horizon=-1, ts_col_loc=-1, supporting_features=None,
                                  ph_offset=-1):
        return PelMoraForecaster.predict_on_history_single(self, X, prediction_horizon, ts_col_loc,
                                                           supporting_features, ph_offset)


sys.setswitchinterval(1e-6)  # switch threads often, to meet the race quickly
t = np.arange(160.0)
X = (10 + 0.02 * t + np.sin(2 * np.pi * t / 12) + np.random.default_rng(0).normal(0, 0.1, 160))[:, None]
if sys.argv[1] == "object":
    f = PelMoraForecaster(prediction_horizon=2).fit(X[:100])
    f.predict_on_history_single = types.MethodType(Steps.predict_on_history_single, f)
else:
    f = Steps(prediction_horizon=2).fit(X[:100])
rows = [X[100 + 10 * k:110 + 10 * k] * (1 + k) for k in range(4)]
expected = [f.predict(r, prediction_type="sliding_window", prediction_horizon=2) for r in rows]
wrong, start = [], threading.Barrier(4)


def walk(k):
    start.wait()
    for _ in range(30):
        try:
            if not np.array_equal(f.predict(rows[k], prediction_type="sliding_window", prediction_horizon=2),
                                  expected[k]):
                wrong.append(k)
        except Exception:  # a step given another walk's copies refuses their rows
            wrong.append(k)


threads = [threading.Thread(target=walk, args=(k,)) for k in range(4)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(len(wrong))
"""


@pytest.mark.parametrize("where", ["subclass", "object"])
def test_overridden_steps_of_walks_in_threads_each_advance_their_own_copies(where):
    out = subprocess.run([sys.executable, "-c", OVERRIDDEN_STEPS_IN_THREADS, where], capture_output=True, text=True,
                         timeout=240, check=True, env=dict(os.environ, PYTHONPATH=PYTHON_DIR)).stdout
    assert out.strip() == "0"


# Training and query methods of the caller's own.

def recorded_start(self, model_col, vals_df_array):
    self.calls.append(model_col)
    return PelMoraForecaster.initialize_hw_multiplicative(self, model_col, vals_df_array)


def doubled_interval(self):
    self.calls.append(())
    return 2 * PelMoraForecaster.get_train_interval(self)


def asked_last_update(self, inmodle_array=None):
    self.calls.append(inmodle_array)
    return PelMoraForecaster.get_last_updated(self, inmodle_array)


OWN_METHODS = {"initialize_hw_multiplicative": recorded_start, "get_train_interval": doubled_interval,
               "get_last_updated": asked_last_update}


def with_own(name, on_object, **settings):
    """A forecaster whose ``name`` is one of ``OWN_METHODS``: redefined in a subclass, or set on
    the object; its calls are recorded in ``calls``."""
    if on_object:
        f = PelMoraForecaster(**settings)
        setattr(f, name, types.MethodType(OWN_METHODS[name], f))
    else:
        f = type("Own", (PelMoraForecaster,), {name: OWN_METHODS[name]})(**settings)
    f.calls = []
    return f


@pytest.mark.parametrize("n_jobs", [None, 2], ids=["one-thread", "threads"])
@pytest.mark.parametrize("on_object", [False, True], ids=["subclass", "object"])
def test_training_calls_an_overridden_multiplicative_start(n_jobs, on_object):
    X = np.abs(series(120, 2)) + 10
    settings = dict(algorithm="hw", algorithm_type="multiplicative", log_transformed=False, prediction_horizon=3)
    f = with_own("initialize_hw_multiplicative", on_object, n_jobs=n_jobs, **settings).fit(X)
    assert sorted(f.calls) == [0, 1]
    np.testing.assert_array_equal(f.predict(), PelMoraForecaster(**settings).fit(X).predict())


@pytest.mark.parametrize("on_object", [False, True], ids=["subclass", "object"])
def test_forecast_steps_are_spaced_by_an_overridden_training_interval(on_object):
    X = series(110)
    f = with_own("get_train_interval", on_object, log_transformed=False).fit(X[:100])
    expected = [f.model[0].forecast_at(99 + 2 * k) for k in (1, 2, 3)]
    np.testing.assert_allclose(f.predict(prediction_horizon=3)[:, 0], expected)
    assert len(f.calls) == 3  # read at each step
    copy = f.get_models_copy()[0]
    copy.update_model(np.arange(100, 110), X[100:, 0])
    np.testing.assert_allclose(f.predict(X[100:], prediction_horizon=2)[:, 0],
                               [copy.forecast_at(109 + 2 * k) for k in (1, 2)])


@pytest.mark.parametrize("on_object", [False, True], ids=["subclass", "object"])
def test_a_forecast_from_the_fitted_models_asks_an_overridden_last_update_without_an_argument(on_object):
    X = series(110)
    f = with_own("get_last_updated", on_object, log_transformed=False).fit(X[:100])
    own = PelMoraForecaster(log_transformed=False).fit(X[:100])
    f.calls.clear()
    np.testing.assert_array_equal(f.predict(prediction_horizon=2), own.predict(prediction_horizon=2))
    assert f.calls == [None]
    f.calls.clear()
    np.testing.assert_array_equal(f.predict(X[100:]), own.predict(X[100:]))
    assert f.calls and all(isinstance(models, list) and len(models) == 1 for models in f.calls)
