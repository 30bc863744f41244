"""Engine anomaly toolbox: labels, models, sizes, scores, votes, model state, time stamps."""
import logging
import math
import pickle
import time
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest
from sklearn.preprocessing import MinMaxScaler

from tavori_ts_libs.anomaly_detection.estimators.utils import pm_ad_utils
from tavori_ts_libs.anomaly_detection.estimators.utils.pm_ad_utils import PelMoraADUtils as U

NAN, INF = float("nan"), float("inf")


def detector(**overrides):
    """A caller object with every attribute the toolbox reads."""
    fields = dict(target_column_indices=-1, update_with_anomaly=False, anomalies_replaced=False,
                  _timestamps=list(range(100)), algorithm="hw", all_args={"algorithm": "hw"}, model=[],
                  scalers=[], model_name="hw", model_id="old", model_description="old", _totalsamples=100,
                  algorithm_type="additive")
    fields.update(overrides)
    return SimpleNamespace(**fields)


def seasonal(n, period=12, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return 10 + 3 * np.sin(2 * np.pi * t / period) + 0.1 * rng.standard_normal(n)


# ----------------------------------------------------------------- labels


def test_labels_and_exogenous_names():
    assert [U.get_anomaly_label(f) for f in (True, 5, False, 0, None, [])] == [-1, -1, 1, 1, 1, 1]

    class Flipped(U):
        ANOMALY = 7
    assert Flipped.get_anomaly_label(True) == 7
    names = U.get_exogenous_modelnames()
    assert names is U.get_exogenous_modelnames() and len(names) == 5
    assert "arimax_rsar" in names and "ARIMAX" not in names
    with pytest.raises(AttributeError):
        names.add("hw")  # shared by every caller: cannot be changed
    assert (U.ANOMALY, U.NON_ANOMALY, U.UNKNOWN_ANOMALY, U.MAX_ANOMALY_SCORE, U.SCORE_NOISE) == \
        (-1, 1, 0, 10000000000, 1e-07)


# --------------------------------------------------------- model factory


@pytest.mark.parametrize("settings, total, factory_kwargs, model_id", [
    ({"algorithm": "hw", "min_training_data": 0.3}, 1000,
     {"is_season_length": False, "number_of_samples": 300, "algorithm_type": "additive"}, "st_6"),
    ({"algorithm": "hw", "min_training_data": 0.29}, 100,
     {"is_season_length": False, "number_of_samples": 28, "algorithm_type": "additive"}, "st_6"),
    ({"algorithm": "hw", "min_training_data": 0.5, "algorithm_type": "multiplicative"}, 100,
     {"is_season_length": False, "number_of_samples": 50, "algorithm_type": "multiplicative"}, "st_7"),
    ({"algorithm": "hw", "compute_seasonality": False, "use_full_error_history": False}, 100,
     {"samples_per_season": 25, "initial_training_seasons": 4, "algorithm_type": "additive",
      "compute_seasonality": False, "use_full_error_history": False}, "st_1"),
    ({"algorithm": "ARIMA"}, 1000, {"min_training_data": 999}, "st_"),
    ({"algorithm": "arima", "min_training_data": 0.000001, "use_full_error_history": True, "force_model": True},
     100, {"use_full_error_history": True, "force_model": True, "min_training_data": -1}, "st_4"),
    ({"algorithm": "arma"}, 1000, {"min_training_data": 999}, "st_"),
    ({"algorithm": "bats"}, 500, {"training_sample_size": 499}, "st_"),
    ({"algorithm": "bats", "box_cox_transform": 0}, 500, {"training_sample_size": 499, "box_cox_transform": 0},
     "st_3"),
    ({"algorithm": "autoforecaster"}, 5, {"min_training_data": 8}, "st_5"),
])
def test_create_model_settings(monkeypatch, settings, total, factory_kwargs, model_id):
    calls = []
    facade = pm_ad_utils.zolt.forecasters
    for name in ("hws", "arima", "arma", "bats", "auto"):
        monkeypatch.setattr(facade, name, lambda _n=name, **kw: calls.append((_n, kw)) or "model")
    caller = detector(_totalsamples=total, algorithm=settings["algorithm"])
    assert U.create_model(caller, **settings) == "model"
    (_, kwargs), = calls
    interpolator = kwargs.pop("interpolator")
    assert interpolator is not None and kwargs == factory_kwargs
    assert caller.model_id == model_id
    assert "interpolator" not in caller.model_description


def test_create_model_builds_real_engine_models_and_records():
    caller = detector()
    model = U.create_model(caller, algorithm="hw")
    assert not model.is_initialized
    assert caller.all_args == {"algorithm": "hw", "samples_per_season": 25, "initial_training_seasons": 4}
    assert caller.model_description == \
        "hw_{'samples_per_season': 25, 'initial_training_seasons': 4, 'algorithm_type': 'additive'}"
    assert caller.model_name == "hw_additive"
    U.create_model(caller, algorithm="hw")
    # an "hw" caller's model name gains the type at every call
    assert caller.model_name == "hw_additive_additive"
    caller = detector(model_id="kept", model_description="kept")
    U.create_model(caller, algorithm="arimax_rsar")
    assert (caller.model_id, caller.model_description, caller.model_name) == ("kept", "kept", "hw")


@pytest.mark.parametrize("settings, error, text", [
    ({"algorithm": "hws"}, ValueError, "Unknown Algorithm"),
    ({}, KeyError, "algorithm"),
    ({"algorithm": "hw"}, ZeroDivisionError, "season length of 0"),  # total of 3
])
def test_create_model_refusals_leave_the_caller_as_it_was(settings, error, text):
    caller = detector(_totalsamples=3)
    before = dict(vars(caller), all_args=dict(caller.all_args))
    with pytest.raises(error, match=text):
        U.create_model(caller, **settings)
    assert vars(caller) == before


def test_create_model_writes_nothing_when_the_engine_refuses(monkeypatch):
    def refuse(**kwargs):
        raise ValueError("engine says no")
    monkeypatch.setattr(pm_ad_utils.zolt.forecasters, "hws", refuse)
    caller = detector()
    with pytest.raises(ValueError, match="engine says no"):
        U.create_model(caller, algorithm="hw")
    assert caller.all_args == {"algorithm": "hw"} and caller.model_name == "hw" and caller.model_id == "old"


@pytest.mark.parametrize("name, params, expected", [
    ("HW", {"algorithm_type": "Additive", "compute_seasonality": False, "use_full_error_history": False}, "st_1"),
    ("hw", {"algorithm_type": "additive", "compute_seasonality": 0, "use_full_error_history": 0.0,
            "is_season_length": False, "number_of_samples": 0}, "st_16"),
    ("hw", {"algorithm_type": "multiplicative", "compute_seasonality": False, "use_full_error_history": False},
     "st_"),
    ("bats", {"box_cox_transform": 0}, "st_3"),
    ("arima", {"use_full_error_history": 1, "force_model": True, "min_training_data": -1.0}, "st_4"),
    ("arma", {}, "st_"),
])
def test_model_id_compares_by_value(name, params, expected):
    assert U.get_model_id(name, **params) == expected


# ------------------------------------------------------- model generation


def test_fill_value_and_debug_lines(capsys, monkeypatch):
    assert U.get_anomaly_fill_val([1, 100, 3], [1, -1, 0]) == 2.0
    assert capsys.readouterr().out == ""
    monkeypatch.setattr(U, "debug", True)
    U.get_anomaly_fill_val([1, 100, 3], [1, -1, 0])
    lines = capsys.readouterr().out.splitlines()
    assert lines == ["Count= 1  sum= 1  value  1  AnomalyFlag= 1", "Count= 2  sum= 4  value  3  AnomalyFlag= 0",
                     "Mean Vaue ====== 2.0"]
    with pytest.raises(ZeroDivisionError, match="every value"):
        U.get_anomaly_fill_val([1, 2], [-1, -1])


@pytest.mark.parametrize("targets, ts_col, columns", [(-1, 0, [1, 2]), ([2, 0], 0, [0, 2]), (-1, -1, [0, 1, 2])])
def test_populate_data_selects_columns(targets, ts_col, columns):
    X = np.arange(12.0).reshape(4, 3)
    out = []
    U.populate_data(detector(target_column_indices=targets), X, ts_col, out)
    assert [list(v) for v in out] == [list(X[:, c]) for c in columns]


def test_populate_data_replaces_anomalies_without_touching_x():
    X = np.array([[1, 5], [100, 6], [3, 7]])
    labels = np.array([[1, 0], [-1, 1], [0, 1]])
    caller = detector(target_column_indices=[0, 1])
    out = []
    U.populate_data(caller, X, -1, out, labels)
    assert out[0].tolist() == [1, 2, 3] and out[1].tolist() == [5, 6, 7]
    assert X[1, 0] == 100 and caller.anomalies_replaced
    for caller in (detector(update_with_anomaly=True), detector()):
        U.populate_data(caller, X, -1, [], labels if caller.update_with_anomaly else None)
        assert caller.anomalies_replaced is False


@pytest.mark.parametrize("make", [U.populate_data, U.generate_ad_models])
def test_a_column_labelled_anomalous_throughout_divides_by_zero(make, monkeypatch):
    """No value is left to replace the anomalies with: the division by zero of
    the mean reaches the caller, and nothing is appended."""
    monkeypatch.setattr(U, "get_regular_season_periodicity", classmethod(lambda cls, X, *a, **k: (1, [])))
    X = np.array([[1.0, 5.0], [100.0, 6.0], [3.0, 7.0]])
    caller = detector(target_column_indices=[0, 1])
    out = []
    with pytest.raises(ZeroDivisionError, match="every value as an anomaly"):
        make(caller, X, -1, out, np.array([[1, -1], [-1, -1], [0, -1]]))
    assert out == [] and caller.anomalies_replaced is False


def test_fill_value_is_computed_once_per_column(monkeypatch):
    calls = []
    original = U.get_anomaly_fill_val.__func__
    monkeypatch.setattr(U, "get_anomaly_fill_val",
                        classmethod(lambda cls, vals, labels: calls.append(1) or original(cls, vals, labels)))
    X = np.array([[1.0, 9.0], [50.0, 60.0], [3.0, 70.0], [80.0, 11.0]])
    out = []
    U.populate_data(detector(), X, -1, out, np.array([[1, 1], [-1, -1], [1, -1], [-1, 1]]))
    assert len(calls) == 2
    assert out[0].tolist() == [1.0, 2.0, 3.0, 2.0] and out[1].tolist() == [9.0, 10.0, 10.0, 11.0]


@pytest.mark.parametrize("make", [U.populate_data, U.generate_ad_models])
def test_debug_lines_come_once_per_replaced_value(capsys, monkeypatch, make):
    monkeypatch.setattr(U, "debug", True)
    monkeypatch.setattr(U, "get_regular_season_periodicity", classmethod(lambda cls, X, *a, **k: (1, [])))
    X = np.array([[1.0], [100.0], [3.0], [200.0]])
    make(detector(), X, -1, [], np.array([[1], [-1], [0], [-1]]))
    block = ["Count= 1  sum= 1.0  value  1.0  AnomalyFlag= 1", "Count= 2  sum= 4.0  value  3.0  AnomalyFlag= 0",
             "Mean Vaue ====== 2.0"]
    assert capsys.readouterr().out.splitlines() == block * 2


def test_fill_value_adds_the_values_one_by_one():
    values = np.random.default_rng(0).random(1000) * 1e3
    labels = np.where(np.arange(1000) % 7 == 0, -1, 1)
    total = 0
    for value, label in zip(values, labels):
        if label != -1:
            total = total + value
    assert U.get_anomaly_fill_val(values, labels) == total / int(np.count_nonzero(labels != -1))
    small = np.array([1, 2, 3], dtype=np.int8)
    assert U.get_anomaly_fill_val(small, [1, 1, -1]) == 1.5


@pytest.mark.parametrize("algorithm", ["bats", "AutoForecaster", "arima", "hw"])
def test_each_column_asks_for_its_season_length(monkeypatch, algorithm):
    asked = []

    def periodicity(cls, X, *args, **kwargs):
        asked.append((type(X), len(X), args, kwargs))
        return 1, []
    monkeypatch.setattr(U, "get_regular_season_periodicity", classmethod(periodicity))
    X = np.column_stack([seasonal(60), seasonal(60, seed=1)])
    caller = detector(algorithm=algorithm, all_args={"algorithm": algorithm}, _totalsamples=60,
                      _timestamps=list(range(60)))
    U.generate_ad_models(caller, X, -1, [])
    # get_init_samples asks with a list; the sizing step asks with the column array
    steps = [a for a in asked if a[0] is np.ndarray]
    assert steps == [(np.ndarray, 60, (), {})] * 2


def test_the_first_failing_column_gives_the_error(monkeypatch):
    monkeypatch.setattr(U, "get_regular_season_periodicity", classmethod(lambda cls, X, *a, **k: (1, [])))
    monkeypatch.setattr(U, "create_model", classmethod(lambda cls, caller_self, **kw: (_ for _ in ()).throw(
        KeyError("engine"))))
    X = np.array([[1.0, 5.0], [100.0, 6.0], [3.0, 7.0]])
    caller = detector(target_column_indices=[0, 1])
    # column 0 fails in model creation before column 1's labels divide by zero
    with pytest.raises(Exception) as info:
        U.generate_ad_models(caller, X, -1, [], np.array([[1, -1], [-1, -1], [0, -1]]))
    assert type(info.value) is Exception and isinstance(info.value.__cause__, KeyError)


def test_generate_ad_models_sizes_and_appends():
    X = np.column_stack([np.arange(240.0), seasonal(240), seasonal(240, period=6, seed=1)])
    caller = detector(algorithm="bats", all_args={"algorithm": "bats", "error_history_length": 5},
                      _timestamps=X[:, 0], _totalsamples=240)
    vals = []
    U.generate_ad_models(caller, X, 0, vals)
    assert len(vals) == len(caller.model) == len(caller.scalers) == 2
    assert all(isinstance(s, MinMaxScaler) and not hasattr(s, "scale_") for s in caller.scalers)
    # The second column (season 6) was the last sized: four seasons.
    assert caller.all_args["min_training_data"] == caller.all_args["training_sample_size"] == 24
    assert caller.all_args["samples_per_season"] == 6 and caller.all_args["initial_training_seasons"] == 40
    assert caller.all_args["error_history_length"] == 5 and caller.all_args["error_horizon_length"] == 2
    for values, model in zip(vals, caller.model):
        model.update_model(np.arange(len(values)), values)
        assert model.is_initialized


@pytest.mark.parametrize("per, n, size", [(12, 30, 30), (12, 100, 48), (2.6, 100, 10), (1, 100, 100),
                                          (1, 5000, 2200)])
def test_initial_training_size(monkeypatch, per, n, size):
    monkeypatch.setattr(U, "get_regular_season_periodicity", classmethod(lambda cls, X, *a, **k: (per, [per])))
    caller = detector(algorithm="arima", all_args={"algorithm": "arima"}, _totalsamples=n)
    U.generate_ad_models(caller, np.ones((n, 1)), -1, [])
    assert caller.all_args["min_training_data"] == caller.all_args["training_sample_size"] == size


@pytest.mark.parametrize("given, season, seasons, size", [
    ({"samples_per_season": 7}, 7, 4, 28),
    ({"samples_per_season": 12.0}, 12, 4, 48),
    ({"samples_per_season": 0.1}, 10, 4, 40),  # a share of the 100 values
    ({"samples_per_season": 0.001}, 2, 4, 8),  # a share that comes to none
    ({"samples_per_season": 7, "initial_training_seasons": 3}, 7, 3, 28),
    ({"samples_per_season": 40}, 40, 2, 100),  # two seasons at least
])
def test_generate_ad_models_builds_holt_winters_on_a_given_season(given, season, seasons, size):
    caller = detector(all_args={"algorithm": "hw", **given})
    U.generate_ad_models(caller, seasonal(100, period=4)[:, None], -1, [])
    settings = caller.model[0].settings
    assert settings["samples_per_season"] == season and settings["initial_training_seasons"] == seasons
    assert not settings["sample_count_form"]
    assert caller.all_args["min_training_data"] == caller.all_args["training_sample_size"] == size
    assert caller.all_args["samples_per_season"] == given["samples_per_season"]


@pytest.mark.parametrize("value", [2.5, 0, -4, "7", True])
def test_generate_ad_models_refuses_a_season_length_that_is_no_count(value):
    caller = detector(all_args={"algorithm": "hw", "samples_per_season": value})
    with pytest.raises(Exception, match="samples_per_season must be a whole number"):
        U.generate_ad_models(caller, seasonal(100)[:, None], -1, [])


def test_generate_ad_models_commits_nothing_on_failure(monkeypatch):
    def fail_on_second(cls, caller_self, **kw):
        if caller_self.model_name == "second":
            raise KeyError("engine")
        caller_self.model_name = "second"
        return "model"
    monkeypatch.setattr(U, "create_model", classmethod(fail_on_second))
    monkeypatch.setattr(U, "get_regular_season_periodicity", classmethod(lambda cls, X, *a, **k: (1, [])))
    X = np.array([[1.0, 2.0], [100.0, 4.0], [3.0, 6.0]])
    caller = detector(all_args={"algorithm": "hw"}, model=["earlier"])
    vals = []
    with pytest.raises(Exception) as info:
        U.generate_ad_models(caller, X, -1, vals, np.array([[1, 1], [-1, 1], [1, 1]]))
    assert type(info.value) is Exception and isinstance(info.value.__cause__, KeyError)
    assert str(info.value) == str(KeyError("engine"))
    assert vals == [] and caller.model == ["earlier"] and caller.scalers == []
    assert caller.all_args == {"algorithm": "hw"} and caller.model_name == "hw"
    assert caller.anomalies_replaced is False and X[1, 0] == 100.0


def test_generate_ad_models_refuses_a_series_too_short_for_seasons(monkeypatch):
    monkeypatch.setattr(U, "get_regular_season_periodicity", classmethod(lambda cls, X, *a, **k: (-1, [-1])))
    with pytest.raises(Exception, match="too few values"):
        U.generate_ad_models(detector(), np.ones((5, 1)), -1, [])


@pytest.mark.parametrize("function", [U.populate_data, U.generate_ad_models])
@pytest.mark.parametrize("X, also", [
    ([[1.0, 2.0]], AttributeError),     # a list has no shape to count columns by
    ([[1.0], [1.0, 2.0]], AttributeError),
    (np.ones(3), IndexError),           # a 1-D shape holds no column count
    (np.float64(1.0), IndexError),
    (pd.DataFrame(np.ones((3, 2))), pd.errors.InvalidIndexError),  # a frame refuses X[:, i]
    (np.ones((2, 2, 2)), None),
])
def test_x_that_is_no_2d_array_is_named(function, X, also):
    caller = detector(all_args={"algorithm": "hw"})
    vals = []
    with pytest.raises(ValueError, match="X must be") as info:
        function(caller, X, -1, vals)
    if also is not None:
        assert isinstance(info.value, also)
    assert vals == [] and caller.model == []


def test_bad_inputs_are_named():
    for labels in (np.ones((2, 2)), np.ones((3, 1)), np.ones(3)):
        # reading a label column by position fails (IndexError) or reads other rows
        with pytest.raises(ValueError, match="labels must be") as info:
            U.populate_data(detector(), np.ones((3, 2)), -1, [], labels)
        assert isinstance(info.value, IndexError)


# ------------------------------------------------------- sizes and seasons


@pytest.mark.parametrize("n, seasons, expected", [
    (800, None, 800), (5000, None, 1000), (5000, [], 2200), (1500, [24], 1500), (5000, [24], 2200),
    (100000, [5000], 10000), (100000, [24, 168], 1000), (100000, [24, 5000], 2200), (2000000, [400000], 140048),
    (-1, None, -1), (-1, [24], -1),  # counts at or below the base are handed back as they are
])
def test_bats_init_samples(n, seasons, expected):
    assert U.get_bats_init_samples(n, seasons) == expected


def test_bats_init_samples_floor_only_where_the_base_is_greater():
    # The longest season, unconverted, ties the base: the season's value is kept.
    got = U.get_bats_init_samples(2300, [2200.0])
    assert got == 2200 and type(got) is float


@pytest.mark.parametrize("seasons, n, expected", [
    (None, 5000, (10, 5, 1000, 1)), ([], 5000, (10, 5, 2200, 1)), ([24], 5000, (48, 24, 2200, 24)),
    ([-1], 1000, (250, 125, 1000, -1)), ([-1], 100, (25, 12, 100, -1)), ([-1], 5, (10, 5, 8, -1)),
])
def test_init_samples(monkeypatch, seasons, n, expected):
    class Picker:
        def get_multi_season_length(self, num, y):
            return list(seasons) if seasons is not None else None
    monkeypatch.setattr(pm_ad_utils.zolt.forecasters, "season_picker", lambda delta: Picker())
    assert U.get_init_samples(list(range(n))) == expected


def test_season_detection_failure_is_a_warning(monkeypatch, caplog):
    def broken(delta):
        raise RuntimeError("no engine")
    monkeypatch.setattr(pm_ad_utils.zolt.forecasters, "season_picker", broken)
    with caplog.at_level(logging.WARNING):
        assert U.get_regular_season_periodicity(np.ones(50)) == (1, None)
    assert [(r.name, r.levelname, r.getMessage()) for r in caplog.records] == [
        (pm_ad_utils.__name__, "WARNING", "Cannot find seasons")]  # on the toolbox's own logger
    monkeypatch.undo()
    assert U.get_regular_season_periodicity(seasonal(120))[0] == 12  # the real picker


def test_interrupted_season_detection_warns_and_passes_the_interruption_on(monkeypatch, caplog):
    def interrupted(delta):
        raise KeyboardInterrupt
    monkeypatch.setattr(pm_ad_utils.zolt.forecasters, "season_picker", interrupted)
    with caplog.at_level(logging.WARNING), pytest.raises(KeyboardInterrupt):
        U.get_regular_season_periodicity(np.ones(50))
    assert [r.getMessage() for r in caplog.records] == ["Cannot find seasons"]


@pytest.mark.parametrize("n, sizes", [
    (1001, [1001, 751, 501, 251, -1, -250]),
    (400000, [300000, 200000, 100000, 0, -1, -200000]),
    (600000, [300000, 150000, 0, -150000, -1, -450000]),
    (0, [0, 0, 0, 0, -1, 0]),
    (-4, [-4, -3, -2, -1, -1, 1])])
def test_arima_init_size_steps_down_by_quarters_of_the_whole_length(n, sizes):
    """The cap bounds the first size only; the quarters are of the uncapped length,
    so long series reach sizes of 0 or below, handed to the caller as they are."""
    assert [U.get_arima_init_size(k, n) for k in range(6)] == sizes
    assert U.get_arima_init_size(4.0, n) == -1


# ----------------------------------------------------------------- scores


def test_pi_multiplier():
    assert U.compute_PI_multiplier() == pytest.approx(1.959964, abs=1e-6)
    assert U.compute_PI_multiplier(0) == 0.0 and U.compute_PI_multiplier(1) == INF


class _CentredAt11(np.ndarray):
    """An interval array whose own mean puts the centre at 11."""

    def mean(self, *args, **kwargs):
        return np.float64(11.0)


@pytest.mark.parametrize("interval, y, kwargs, expected", [
    ([8.0, 12.0], 10.0, {}, 0.0),
    # an array subclass keeps its own mean: centre 11, half-width 1
    (np.array([8.0, 12.0]).view(_CentredAt11), 11.0, {}, 0.0),
    (np.array([8.0, 12.0]).view(_CentredAt11), 12.0, {}, 1.959964),
    ([8.0, 12.0], 12.0, {}, 1.959964),
    ((12.0, 8.0), 8.0, {}, 1.959964),
    ([8.0, 12.0], 14.0, {}, 3.919928),
    ([8.0, 12.0], 12.0, {"conf_interval": 0.9}, 1.644854),
    ([5.0, 5.0], 5.5, {}, 10000000000),
    ([5.0, 5.0], NAN, {}, 10000000000),
    ([1.0, INF], 3.0, {}, 0),  # an infinite bound scores 0, whatever the length
    ([-INF, 1.0], 3.0, {}, 0),
    ([1.0, 2.0, -INF], 3.0, {}, 0),
    ([1.0, NAN], 1.0, {}, 0),  # a NaN last bound: sigma is NaN, the score 0
    ([NAN, NAN], 1.0, {}, 0),
    ([NAN, 2.0], 1.0, {}, NAN),  # a NaN first bound: no centre to measure from
    ([8.0, 12.0], NAN, {}, NAN),
])
def test_interval_score(interval, y, kwargs, expected):
    score = U.compute_score_from_interval(interval, y, **kwargs)
    np.testing.assert_allclose(score, expected, atol=1e-6)


def test_interval_score_kinds_and_errors():
    assert U.compute_score_from_interval([5.0, 5.0], 5.0) == 0 and \
        type(U.compute_score_from_interval([5.0, 5.0], 5.0)) is int
    assert type(U.compute_score_from_interval([5.0, 5.0], 6.0)) is int
    interval = [8.0, 12.0]
    U.compute_score_from_interval(interval, 1.0)
    assert interval == [8.0, 12.0]
    for bad in ([1.0, 2.0, 3.0], []):
        with pytest.raises(ValueError) as info:
            U.compute_score_from_interval(bad, 1.0)
        assert info.value.args[0] == "Prediction Interval array should be lenght 2, provided prediction_interval="
        np.testing.assert_array_equal(info.value.args[1], np.asarray(bad))
    assert U.compute_score_from_interval([1.0, INF], 3.0) == 0 and \
        type(U.compute_score_from_interval([1.0, INF], 3.0)) is int
    with pytest.raises(TypeError):
        U.compute_score_from_interval(3.0, 1.0)  # a single number is no interval
    for intervals in (np.ones((3, 2)), np.ones((2, 2, 2))):  # one interval at a time
        with pytest.raises(ValueError, match="ambiguous"):
            U.compute_score_from_interval(intervals, 1.0)


# ------------------------------------------------------------------ votes


@pytest.mark.parametrize("labels, expected", [
    ([], None), (None, None), ([1], [1]), ([0], [0]), ([-1], [-1]), ((1, -1), [-1]), ((-1, 1), [-1]),
    ((1, 0, -1), [-1]), ((1, 1, -1), [1]), ((1, 0), [1]), ((0, 1), [0]), ((1, 0, 0, 1), [0]),
    ((0, 1, 1, 0), [1]), (np.array([-1.0, 1.0, -1.0]), [-1]), ([True, False, False], [0]),
])
def test_majority_vote(labels, expected):
    result = U.majority_vote(labels)
    assert result == expected
    if result is not None:
        assert type(result[0]) is int


def test_majority_vote_matches_counting_one_by_one():
    def reference(labels):
        counts, top, winner = {-1: 0, 1: 0, 0: 0}, 0, None
        for label in labels:
            counts[label] += 1
            if counts[label] > top or (label == -1 and counts[label] == top):
                top, winner = counts[label], label
        return [winner]
    rng = np.random.default_rng(5)
    for _ in range(300):
        labels = rng.choice([-1, 0, 1], size=rng.integers(1, 9), p=rng.dirichlet([1, 1, 1]))
        assert U.majority_vote(labels) == reference(labels.tolist())


@pytest.mark.parametrize("labels, bad", [((1, 2), 2), ((2, -1), 2), ([1, "a"], "a"), (np.array([1.0, NAN]), NAN)])
def test_majority_vote_unknown_label(labels, bad):
    with pytest.raises(ValueError) as info:
        U.majority_vote(labels)
    first, value, last = info.value.args
    assert (first, last) == ("Unknown label label=", " in the input array")
    assert value == bad or (math.isnan(bad) and math.isnan(value))


@pytest.mark.parametrize("labels, kind", [
    ([1.0, 2], int), ((1, 2.5), float), (np.array([1, 2]), np.int64), (np.array([1.0, 3.0]), np.float64)])
def test_majority_vote_reports_the_unknown_label_as_the_input_holds_it(labels, kind):
    with pytest.raises(ValueError) as info:
        U.majority_vote(labels)
    assert type(info.value.args[1]) is kind


def test_subclass_votes_with_its_labels():
    class Other(U):
        ANOMALY, NON_ANOMALY = 5, 6
    assert Other.majority_vote([6, 5]) == [5]


def test_average_listoflists():
    assert U.average_listoflists([(1, 2, 3), (3, 4)]) == [2.0, 3.0]
    assert U.average_listoflists([(1, 2)]) == [1.0, 2.0]
    assert U.average_listoflists([]) == [] and U.average_listoflists([(1, 2), ()]) == []


# ------------------------------------------------------------ model state


@pytest.fixture
def trained():
    models = []
    for stop in (60, 40):
        m = pm_ad_utils.zolt.forecasters.hws(samples_per_season=4, initial_training_seasons=4)
        m.update_model(np.arange(0, stop, 2), seasonal(stop // 2, period=4))
        models.append(m)
    return models


def test_models_copy(trained, caplog):
    with caplog.at_level(logging.ERROR, logger=pm_ad_utils.__name__):
        assert U.get_models_copy(None) is None
        copies = U.get_models_copy(trained, verbose=True)
        assert copies == trained and all(c is not m for c, m in zip(copies, trained))
        copies[0].update_model(60, 99.0)
        assert trained[0].last_time_updated == 58
        assert U.get_models_copy(lambda: 0) is None
        with pytest.raises((pickle.PicklingError, AttributeError)):
            U.get_models_copy([lambda: 0])
    assert [r.getMessage() for r in caplog.records] == ["No model defined", "Model Copy failed"]


def test_last_updated_and_interval(trained):
    caller = detector(model=trained)
    assert pm_ad_utils.PelMoraADUtils.get_last_updated(caller) == 38  # the later model decides
    assert U.get_last_updated(caller, inmodle_array=trained[:1]) == 58
    assert U.get_last_updated(caller, inmodle_array=[]) == -1
    assert U.get_train_interval(caller) == 2.0
    fresh = pm_ad_utils.zolt.forecasters.hws(samples_per_season=4, initial_training_seasons=4)
    assert U.get_train_interval(detector(model=[fresh])) == -1
    exogenous = detector(model_name="arimax", _timestamps=[10, 20, 35], model=trained)
    assert U.get_last_updated(exogenous, inmodle_array=trained) == 35 and U.get_train_interval(exogenous) == 15
    bare = SimpleNamespace(model_name="hw", _timestamps=[10])
    assert U.get_last_updated(bare) == 10 and U.get_train_interval(bare) == -1


def test_model_readiness_is_asked_by_calling_it():
    asked = SimpleNamespace(is_initialized=lambda: True, last_time_updated=7, average_interval=3)
    assert U.get_last_updated(detector(model=[asked])) == 7 and U.get_train_interval(detector(model=[asked])) == 3
    flag = SimpleNamespace(is_initialized=True, last_time_updated=7, average_interval=3)
    for probe in (U.get_last_updated, U.get_train_interval):
        with pytest.raises(TypeError, match="not callable"):
            probe(detector(model=[flag]))


# ------------------------------------------------------------ time stamps


@pytest.mark.parametrize("value, expected", [(42, 42), (42.9, 42), (-2.5, -2), (True, 1), ("42", 42),
                                             ("1970-01-02 00:00:00", 86400)])
def test_unix_timestamp(value, expected):
    assert U.get_unixtimestamp(value) == expected


@pytest.mark.parametrize("value", ["42.5", "1970-01-02T00:00:00", "1970-01-02 00:00:00.5", "1970-01-02", None,
                                   NAN, pm_ad_utils.datetime.datetime(1970, 1, 2)])
def test_unix_timestamp_refusals(value):
    with pytest.raises(TypeError, match="Data format conversion not supported"):
        U.get_unixtimestamp(value)


# zone (POSIX form: hours west of UTC), seconds of 1970-01-02 00:00:00 there
@pytest.mark.parametrize("zone, expected", [("UTC0", 86400), ("EST5", 86400 + 5 * 3600),
                                            ("JST-9", 86400 - 9 * 3600)])
def test_date_texts_are_local_time_of_the_machine(monkeypatch, zone, expected):
    monkeypatch.setenv("TZ", zone)
    time.tzset()
    try:
        assert U.get_unixtimestamp("1970-01-02 00:00:00") == expected
        np.testing.assert_array_equal(U.get_vectorize_unixts()(["1970-01-02 00:00:00", "1970-01-03 00:00:00"]),
                                      [expected, expected + 86400])
    finally:
        monkeypatch.undo()
        time.tzset()
    assert U.get_vectorize_unixts()([]).shape == (0,)


def test_module_binds_the_names_of_its_imports():
    import datetime
    import logging
    import math
    import pickle

    from scipy.special import ndtri
    from sklearn.preprocessing import MinMaxScaler

    import tavori_ts_libs.deps.zolt as zolt

    bound = {name: getattr(pm_ad_utils, name, None) for name in
             ("math", "pickle", "logging", "np", "zolt", "datetime", "ndtri", "MinMaxScaler")}
    assert bound == dict(math=math, pickle=pickle, logging=logging, np=np, zolt=zolt, datetime=datetime,
                         ndtri=ndtri, MinMaxScaler=MinMaxScaler)
