"""Factories of the forecasting facade and the contracts of the models they make."""
import copy
import pickle
import warnings

import numpy as np
import pytest

from tavori_ts_libs.deps.zolt import forecasters


def seasonal(n, period=4, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return 20 + 0.1 * t + 3 * np.sin(2 * np.pi * t / period) + rng.normal(0, 0.3, n)


@pytest.mark.parametrize("factory, kwargs, error", [
    (forecasters.hws, {"season": 4}, TypeError),
    (forecasters.hws, {"number_of_samples": 20, "samples_per_season": 4}, TypeError),
    (forecasters.hws, {"is_season_length": True}, TypeError),
    (forecasters.hws, {"algorithm_type": "cubic"}, ValueError),
    (forecasters.hws, {"initial_training_seasons": 1}, ValueError),
    (forecasters.hws, {"samples_per_season": 0.3}, ValueError),
    (forecasters.hws, {"number_of_samples": -4, "is_season_length": False}, ValueError),
    (forecasters.hws, {"samples_per_season": "4"}, TypeError),
    (forecasters.hws, {"compute_seasonality": "yes"}, TypeError),
    (forecasters.hws, {"interpolator": "linear"}, TypeError),
    (forecasters.arima, {"p_max": 9}, ValueError),
    (forecasters.arima, {"q_min": 2, "q_max": 1}, ValueError),
    (forecasters.arima, {"d": 3}, ValueError),
    (forecasters.arima, {"samples_per_season": 4}, TypeError),
    (forecasters.arima, {"min_training_data": float("nan")}, ValueError),
    (forecasters.arma, {"d": 1}, TypeError),
    (forecasters.arma, {"force_model": True}, TypeError),
    (forecasters.bats, {"min_training_data": 10}, TypeError),
    (forecasters.bats, {"box_cox_transform": "yes"}, TypeError),
    (forecasters.auto, {"min_training_data": 0}, ValueError),
    (forecasters.auto, {"error_history_length": 0}, ValueError),
    (forecasters.auto, {"training_sample_size": 10}, TypeError),
    (forecasters.arimax, {"p_max": 2}, TypeError),
    (forecasters.arimax_rar, {"diff_eta": "no"}, TypeError),
    (forecasters.season_picker, {"sub_season_percent_delta": -1.0}, ValueError),
    (forecasters.season_picker, {"sub_season_percent_delta": "5"}, TypeError),
])
def test_factories_refuse_bad_keywords(factory, kwargs, error):
    with pytest.raises(error):
        factory(**kwargs)


@pytest.mark.parametrize("keywords", [
    forecasters._HWS_SEASON_FORM, forecasters._HWS_SAMPLE_FORM, forecasters._ARIMA_KEYS, forecasters._ARMA_KEYS,
    forecasters._BATS_KEYS, forecasters._AUTO_KEYS, forecasters._ARIMAX_KEYS,
])
def test_factory_keywords_name_engine_settings(keywords):
    names = forecasters._setting_types()
    assert all(key == "algorithm_type" or forecasters._RENAMED.get(key, key) in names for key in keywords)


def fill(model, y, t0=0):
    for i, v in enumerate(y):
        model.update_model(t0 + i, float(v))


@pytest.mark.parametrize("make, n_train", [
    (lambda: forecasters.hws(samples_per_season=4, initial_training_seasons=3), 12),
    (lambda: forecasters.hws(samples_per_season=4.9, initial_training_seasons=3.0,
                             algorithm_type="Multiplicative", error_history_length=2,
                             use_full_error_history=False, compute_seasonality=False), 12),
    (lambda: forecasters.hws(is_season_length=True, number_of_samples=5, algorithm_type=None), 10),
    (lambda: forecasters.hws(is_season_length=False, number_of_samples=24, algorithm_type="additive",
                             interpolator=forecasters.interpolators.linear(2, 2)), 24),
    (lambda: forecasters.arima(min_training_data=30, error_horizon_length=2, use_full_error_history=True,
                               force_model=False, p_min=0, p_max=3, d=1, q_min=0, q_max=1), 30),
    # Non-positive min_training_data: derived as max(20, 10 + 3 (p_max + q_max + d)).
    (lambda: forecasters.arima(min_training_data=-1, p_max=4, q_max=1, d=1), 28),
    # An automatic p_max asks for no more than the floor: the search lowers it.
    (forecasters.arima, 20),
    (lambda: forecasters.arma(min_training_data=25.7, p_max=2, q_max=None), 25),
    (lambda: forecasters.bats(training_sample_size=30, box_cox_transform=None), 30),
    # Fewer than 8 (the engine's least) and 0, as a total of one sample gives.
    (lambda: forecasters.bats(training_sample_size=0), 8),
    (lambda: forecasters.auto(min_training_data=24, error_history_length=5,
                              interpolator=forecasters.interpolators.linear(2, 2)), 24),
    (lambda: forecasters.auto(), 20),
])
def test_models_initialise_at_their_training_size(make, n_train):
    model = make()
    y = seasonal(n_train + 5)
    fill(model, y[: n_train - 1])
    assert not model.is_initialized and model.is_initialized() is False
    assert np.isnan(model.forecast_at(n_train + 3))
    model.update_model(n_train - 1, float(y[n_train - 1]))
    assert model.is_initialized and model.is_initialized() is True
    assert model.last_time_updated == n_train - 1
    assert model.average_interval == 1.0
    assert np.isfinite(model.forecast_at(n_train + 3))


@pytest.fixture
def fitted():
    model = forecasters.hws(samples_per_season=4, initial_training_seasons=6)
    model.update_model(np.arange(0, 60, 3), seasonal(20))
    model.update_model(list(range(60, 90, 3)), list(seasonal(30)[20:]))
    return model


def test_forecasts_at_past_and_future_times(fitted):
    assert fitted.last_time_updated == 87 and fitted.average_interval == 3.0
    ahead = fitted.forecast_at(np.array([90.0, 93.0, 96.0]))
    assert ahead.shape == (3,) and np.all(np.isfinite(ahead))
    assert fitted.forecast_at(90) == ahead[0]
    # A past time answers the one-step forecast the model had made for it.
    copy_before = copy.deepcopy(fitted)
    expected = copy_before.forecast_at(90)
    fitted.update_model(90, 50.0)
    assert fitted.forecast_at(90) == expected
    assert fitted.forecast_at(89) == fitted.forecast_at(87)  # the latest update at or before 89


def test_bounds_widen_with_the_horizon(fitted):
    lower, upper = fitted.bounds_at(np.arange(90, 90 + 3 * 8, 3), 0.95)
    width = upper - lower
    assert np.all(np.diff(width) > 0)
    centre = fitted.forecast_at(np.arange(90, 90 + 3 * 8, 3))
    np.testing.assert_allclose((lower + upper) / 2, centre)
    lo90, hi90 = fitted.bounds_at(90, confidence=0.9)
    assert hi90 - lo90 < width[0]
    with pytest.raises(ValueError):
        fitted.bounds_at(90, 1.5)


def test_pickle_and_copies_are_equal_and_independent(fitted):
    for clone in (pickle.loads(pickle.dumps(fitted)), copy.copy(fitted), copy.deepcopy(fitted)):
        assert clone == fitted and clone is not fitted
        assert clone.forecast_at(93) == fitted.forecast_at(93)
        clone.update_model(90, 99.0)
        assert clone != fitted and fitted.last_time_updated == 87
    restored = pickle.loads(pickle.dumps(forecasters.arima(interpolator=forecasters.interpolators.linear(2, 2))))
    assert restored.settings["interpolator"] == forecasters.interpolators.linear(2, 2)


def test_reset_and_update_errors(fitted):
    with pytest.raises(ValueError, match="not after"):
        fitted.update_model(87, 1.0)
    with pytest.raises(ValueError):
        fitted.update_model([90, 93], [1.0])
    n = fitted.observations
    fitted.update_model(90, float("nan"))  # skipped
    assert fitted.observations == n and fitted.last_time_updated == 87
    fitted.reset_model()
    assert not fitted.is_initialized and fitted.last_time_updated == -1
    assert fitted.settings["samples_per_season"] == 4


def test_holt_winters_matches_statsmodels_fit():
    """Least one-step squared error: ours reaches statsmodels' optimum (or better)."""
    from statsmodels.tsa.holtwinters import ExponentialSmoothing

    y = seasonal(96, period=12, seed=3)
    model = forecasters.hws(samples_per_season=12, initial_training_seasons=8)
    model.update_model(np.arange(96), y)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference = ExponentialSmoothing(y, trend="add", seasonal="add", seasonal_periods=12).fit()
    # The in-sample one-step forecasts stay on record (error_variance is the
    # innovation variance, corrected for the parameters spent).
    in_sample = model.forecast_at(np.arange(96))
    assert np.sum((y - in_sample) ** 2) <= reference.sse * 1.02
    assert model.error_variance * 96 > np.sum((y - in_sample) ** 2)
    steps = np.arange(96, 108)
    np.testing.assert_allclose(model.forecast_at(steps), reference.forecast(12), rtol=0.02)


def test_arima_recovers_simulated_coefficients():
    """AR(2) with drift-free differencing: coefficients near the truth and near statsmodels."""
    from statsmodels.tsa.arima.model import ARIMA

    rng = np.random.default_rng(7)
    e = rng.normal(size=800)
    w = np.zeros(800)
    for t in range(2, 800):
        w[t] = 0.5 * w[t - 1] - 0.3 * w[t - 2] + e[t]
    y = np.cumsum(w)
    model = forecasters.arima(min_training_data=800, p_max=4, d=1)
    model.update_model(np.arange(800), y)
    params = model.parameters
    assert (params["p"], params["d"], params["q"]) == (2, 1, 0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference = ARIMA(y, order=(2, 1, 0), trend="n" if params["constant"] == 0 else "t").fit()
    ours = np.array([params["phi_1"], params["phi_2"]])
    np.testing.assert_allclose(ours, [0.5, -0.3], atol=0.08)
    np.testing.assert_allclose(ours, reference.params[-3:-1], atol=0.02)
    np.testing.assert_allclose(params["sigma2"], 1.0, atol=0.12)


@pytest.mark.parametrize("n, min_training_data, initialised", [(30, -1, True), (34, 35, False), (35, 35, True)])
def test_default_arima_fits_a_short_yearly_series(n, min_training_data, initialised):
    """The order search lowers its maximum orders to what a short block supports; a
    given min_training_data still holds."""
    rng = np.random.default_rng(11)
    y = np.cumsum(0.5 + rng.normal(0, 1, n))  # a random walk with drift
    model = forecasters.arima(min_training_data=min_training_data)
    model.update_model(np.arange(n), y)
    assert model.is_initialized() is initialised
    if initialised:
        forecast = model.forecast_at(np.arange(n, n + 5))
        assert np.all(np.isfinite(forecast)) and np.all(np.abs(forecast - y[-1]) < 10)


LINEAR = forecasters.interpolators.linear(2, 2)


@pytest.mark.parametrize("factory, kwargs, kind", [
    # Sample-count Holt-Winters as the estimators build it (algorithm type None means additive).
    (forecasters.hws, {"is_season_length": False, "number_of_samples": 150, "algorithm_type": None,
                       "interpolator": LINEAR}, "holt_winters"),
    (forecasters.hws, {"samples_per_season": 25, "initial_training_seasons": 4, "algorithm_type": "multiplicative",
                       "compute_seasonality": False, "error_history_length": 2, "use_full_error_history": False,
                       "interpolator": LINEAR}, "holt_winters"),
    (forecasters.arima, {"error_horizon_length": 2, "use_full_error_history": True, "force_model": True,
                         "min_training_data": -1, "p_min": 0, "p_max": -1, "d": -1, "q_min": 0, "q_max": 0,
                         "interpolator": LINEAR}, "arima"),
    (forecasters.arma, {"min_training_data": 999.0, "p_min": 0, "p_max": -1, "q_min": 0, "q_max": 0}, "arma"),
    (forecasters.bats, {"training_sample_size": 0, "interpolator": LINEAR, "box_cox_transform": True}, "bats"),
    (forecasters.auto, {"min_training_data": None, "interpolator": LINEAR, "error_history_length": 2}, "auto"),
    (forecasters.arimax_dmlr, {"disable_difference": None, "difference_all_data": None, "diff_eta": None},
     "arimax_dmlr"),
])
def test_factories_take_the_keyword_sets_estimators_pass(factory, kwargs, kind):
    model = factory(**kwargs)
    assert model.kind == kind and not model.is_initialized and model.last_time_updated == -1


def test_models_answer_the_query_forms_of_the_estimators():
    y = seasonal(40)
    model = forecasters.auto(min_training_data=12, interpolator=LINEAR)
    model.update_model(list(range(30)), list(y[:30]))
    for t in range(30, 40):  # numpy scalars, as read from arrays
        model.update_model(np.int64(t), np.float64(y[t]))
    assert model.is_initialized()
    last, interval = model.last_time_updated, model.average_interval
    # Forecast times are built as last + h * interval: floats and numpy numbers.
    steps = [model.forecast_at(last + h * interval) for h in (1, 2, 3)]
    np.testing.assert_allclose(steps, [model.forecast_at(np.int64(last + h)) for h in (1, 2, 3)])
    np.testing.assert_allclose(steps, [model.forecast_ahead(h, None) for h in (1, 2, 3)])
    # Nested pickles, one per model, give independent models in the same state.
    dumps = [pickle.dumps(m) for m in (model, copy.copy(model))]
    restored = [pickle.loads(b) for b in dumps]
    assert all(r == model for r in restored)
    restored[0].update_model(last + 1, 100.0)
    assert model.last_time_updated == last and restored[1].last_time_updated == last
    restored[1].reset_model()
    assert not restored[1].is_initialized and model.is_initialized


def test_seasonal_arima_on_monthly_co2_has_honest_bounds():
    """The default ARIMA on the whole CO2 history: a seasonal model whose 90 % bounds hold the held-out values."""
    from statsmodels import datasets

    y = datasets.co2.load_pandas().data["co2"].resample("MS").mean().interpolate().to_numpy()
    train, test = y[:-24], y[-24:]
    model = forecasters.arima()
    model.update_model(np.arange(len(train)), train)
    params = model.parameters
    assert (params["season"], params["D"]) == (12, 1)
    lower, upper = model.bounds_at(np.arange(len(train), len(y), dtype=float), 0.9)
    assert np.mean((lower <= test) & (test <= upper)) >= 0.75
