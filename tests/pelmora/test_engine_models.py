"""Engine models by algorithm name: factory settings and model identifiers."""
import pytest

from tavori_ts_libs.deps.zolt import forecasters
from tavori_ts_libs.pelmora import _engine_models as em
from tavori_ts_libs.pelmora.pelmora_forecasters import PelMoraForecaster

FORECASTER = em.Rules(unknown_algorithm=lambda: ValueError("unknown"))
# The anomaly toolbox's variant of the factory.
TOOLBOX = em.Rules(unknown_algorithm=lambda: ValueError("Unknown Algorithm"), hw_type_if_true=False,
                   hw_type_from_caller=True, hw_name_from_model_name=True, auto_default=lambda total: total,
                   interpolator=True)


def plan(settings, total=100, all_args=None, rules=FORECASTER, algorithm="hw", model_name="hw",
         algorithm_type="additive", strict=True):
    all_args = {} if all_args is None else all_args
    return em.plan_model(settings, total=total, all_args=all_args, algorithm=algorithm, model_name=model_name,
                         rules=rules, algorithm_type=algorithm_type,
                         get_model_id=lambda name, **p: em.model_id(name, p, strict=strict))


@pytest.mark.parametrize("name, params, expected", [
    ("HW", {"algorithm_type": "Additive", "compute_seasonality": False, "use_full_error_history": False}, "st_1"),
    ("hw", {"algorithm_type": "additive", "compute_seasonality": 0, "use_full_error_history": False}, "st_"),
    ("hw", {"algorithm_type": "multiplicative", "compute_seasonality": False}, "st_2"),
    ("hw", {"algorithm_type": "multiplicative", "compute_seasonality": False, "use_full_error_history": False},
     "st_"),
    ("hw", {"algorithm_type": "additive", "is_season_length": False, "number_of_samples": 50,
            "compute_seasonality": False, "use_full_error_history": False}, "st_16"),
    ("hw", {"algorithm_type": "additive", "is_season_length": False, "number_of_samples": None}, "st_"),
    ("arima", {"use_full_error_history": True, "force_model": True, "min_training_data": -1.0}, "st_4"),
    ("arima", {"use_full_error_history": True, "force_model": True}, "st_"),
    ("bats", {}, "st_"),
    ("bats", {"box_cox_transform": False}, "st_3"),
    ("bats", {"box_cox_transform": 0}, "st_"),
    ("AutoForecaster", {}, "st_5"),
    ("arma", {"box_cox_transform": False}, "st_"),
    ("arimax", {}, "st_"),
])
def test_model_id(name, params, expected):
    assert PelMoraForecaster.get_model_id(name, **params) == expected


@pytest.mark.parametrize("name, params", [
    (b"hw", {"algorithm_type": "additive"}),  # bytes lower-case too; they name no preset
    ("hw", {"algorithm_type": b"additive", "compute_seasonality": False, "use_full_error_history": False}),
])
def test_model_id_of_bytes_names_no_preset(name, params):
    assert PelMoraForecaster.get_model_id(name, **params) == "st_"


def test_model_id_equality_form_and_errors():
    assert em.model_id("bats", {"box_cox_transform": 0}, strict=False) == "st_3"
    with pytest.raises(AttributeError, match="algorithm_type"):
        PelMoraForecaster.get_model_id("hw")
    assert PelMoraForecaster.get_model_id("arima") == "st_"
    with pytest.raises(AttributeError, match="algorithm_name"):
        PelMoraForecaster.get_model_id(3)


@pytest.mark.parametrize("settings, total, factory, kwargs", [
    # Holt-Winters with a training size: fractions of the total, capped at a million.
    ({"algorithm": "hw", "min_training_data": 0.995}, 200, "hws",
     {"is_season_length": False, "number_of_samples": 200, "algorithm_type": "additive"}),
    ({"algorithm": "hw", "min_training_data": 0.5}, 200, "hws",
     {"is_season_length": False, "number_of_samples": 100, "algorithm_type": "additive"}),
    ({"algorithm": "hw", "min_training_data": 0.29}, 100, "hws",
     {"is_season_length": False, "number_of_samples": 28, "algorithm_type": "additive"}),
    ({"algorithm": "hw", "min_training_data": 5e6}, 200, "hws",
     {"is_season_length": False, "number_of_samples": 1000000, "algorithm_type": "additive"}),
    ({"algorithm": "hw", "min_training_data": 12.7, "algorithm_type": None}, 200, "hws",
     {"is_season_length": False, "number_of_samples": 12, "algorithm_type": "additive"}),
    ({"algorithm": "hw", "min_training_data": 0.5, "algorithm_type": ""}, 200, "hws",
     {"is_season_length": False, "number_of_samples": 100, "algorithm_type": "additive"}),
    # Holt-Winters by seasons.
    ({"algorithm": "hw", "algorithm_type": "additive"}, 100, "hws",
     {"algorithm_type": "additive", "samples_per_season": 25, "initial_training_seasons": 4}),
    ({"algorithm": "hw"}, 100, "hws",
     {"samples_per_season": 25, "initial_training_seasons": 4, "algorithm_type": "additive"}),
    ({"algorithm": "hw", "samples_per_season": 0.8}, 100, "hws",
     {"samples_per_season": 50, "initial_training_seasons": 2, "algorithm_type": "additive"}),
    ({"algorithm": "hw", "samples_per_season": 0.29}, 100, "hws",
     {"samples_per_season": 29, "initial_training_seasons": 3, "algorithm_type": "additive"}),
    ({"algorithm": "hw", "samples_per_season": 0.001}, 100, "hws",
     {"samples_per_season": 2, "initial_training_seasons": 50, "algorithm_type": "additive"}),
    ({"algorithm": "hw", "samples_per_season": 0.3}, None, "hws",
     {"samples_per_season": 0.3, "initial_training_seasons": 2, "algorithm_type": "additive"}),
    # ARIMA, ARMA, BATS, automatic.
    ({"algorithm": "Arima"}, 100, "arima", {"min_training_data": 99}),
    ({"algorithm": "arima", "min_training_data": -1}, 100, "arima", {"min_training_data": -1}),
    ({"algorithm": "arima", "error_horizon_length": 0.001}, 100, "arima",
     {"error_horizon_length": 2, "min_training_data": 99}),
    ({"algorithm": "arima", "force_model": True}, 100, "arima", {"force_model": True, "min_training_data": 99}),
    ({"algorithm": "arma", "p_max": 2}, 1000, "arma", {"min_training_data": 999, "p_max": 2}),
    ({"algorithm": "bats"}, 100, "bats", {"training_sample_size": 99}),
    ({"algorithm": "bats", "training_sample_size": None}, 100, "bats", {"training_sample_size": 100}),
    ({"algorithm": "bats", "training_sample_size": None}, None, "bats", {"training_sample_size": 8}),
    ({"algorithm": "autoforecaster"}, 5, "auto", {"min_training_data": 8}),
    ({"algorithm": "autoforecaster"}, 100, "auto", {"min_training_data": 99}),
])
def test_factory_settings(settings, total, factory, kwargs):
    result = plan(settings, total=total)
    assert result.factory == factory
    assert result.kwargs == kwargs
    assert list(result.kwargs) == list(kwargs)


def test_records_and_written_defaults():
    all_args = {}
    result = plan({"algorithm": "hw", "algorithm_type": "additive"}, all_args=all_args)
    assert all_args == {"samples_per_season": 25, "initial_training_seasons": 4}
    assert result.model_name == "hw_additive" and result.model_id == "st_"
    assert result.model_description == \
        "hw_{'algorithm_type': 'additive', 'samples_per_season': 25, 'initial_training_seasons': 4}"
    result = plan({"algorithm": "hw", "min_training_data": 0.5}, total=50)
    assert result.model_id == "st_6"
    assert result.model_description == \
        "hw_{'algorithm_type': 'additive', 'number_of_samples': 25, 'min_training_data': 0.5, " \
        "'is_season_length': False}"
    assert plan({"algorithm": "arima", "force_model": True}, algorithm="arima").model_description == \
        "arima_{'force_model': True, 'min_training_data': 99}"
    all_args = {}
    assert plan({"algorithm": "autoforecaster", "min_training_data": None}, all_args=all_args).kwargs == \
        {"min_training_data": 8}
    assert all_args == {"min_training_data": 8}


def test_arimax_takes_only_the_differencing_flags():
    settings = {"algorithm": "arimax", "diff_eta": None, "p_max": 3}
    result = plan(settings, rules=FORECASTER)
    assert result.kwargs == {"disable_difference": False, "difference_all_data": False, "diff_eta": None}
    result = em.plan_model(settings, total=10, all_args={}, algorithm="arimax", model_name="arimax",
                           rules=FORECASTER, get_model_id=None,
                           differencing={"difference_all_data": True, "disable_difference": False, "diff_eta": True})
    assert list(result.kwargs.items()) == [("disable_difference", False), ("difference_all_data", True),
                                           ("diff_eta", None)]
    assert result.model_id is None and result.model_name is None


@pytest.mark.parametrize("total", [0, 3])
def test_season_length_from_too_few_samples_divides_by_zero(total):
    all_args = {}
    with pytest.raises(ZeroDivisionError, match="season length of 0"):
        plan({"algorithm": "hw"}, total=total, all_args=all_args)
    assert all_args == {"samples_per_season": 0}  # written before the division
    given = plan({"algorithm": "hw", "initial_training_seasons": 2}, total=total, all_args={})
    assert given.kwargs["samples_per_season"] == 0  # no division: nothing refused


@pytest.mark.parametrize("name", ["sarima", "hws", "auto"])
def test_unknown_algorithm(name):
    all_args = {"kept": 1}
    with pytest.raises(ValueError, match="unknown"):
        plan({"algorithm": name}, all_args=all_args)
    assert all_args == {"kept": 1}


def test_toolbox_rules():
    all_args = {}
    result = plan({"algorithm": "hw", "algorithm_type": "multiplicative"}, all_args=all_args, rules=TOOLBOX,
                  algorithm_type="additive", model_name="hw_additive")
    assert result.kwargs["algorithm_type"] == "additive"
    assert result.model_name == "hw_additive_additive"  # the caller's algorithm "hw" has no "_"
    assert plan({"algorithm": "hw"}, rules=TOOLBOX, model_name="hw").model_name == "hw_additive"
    assert plan({"algorithm": "autoforecaster", "min_training_data": None}, total=5, rules=TOOLBOX).kwargs == \
        {"min_training_data": 5}
    model = plan({"algorithm": "arima"}, rules=TOOLBOX).build(forecasters)
    assert model.settings["interpolator"] is not None
    assert plan({"algorithm": "bats", "box_cox_transform": 0}, rules=TOOLBOX, strict=False).model_id == "st_3"
