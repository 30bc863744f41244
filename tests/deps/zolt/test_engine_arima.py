"""Seasonal ARIMA through the forecasting facade: the seasonal difference of a dominant season, the logarithm of a
proportional one."""
import pickle

import numpy as np
import pytest

from tavori_ts_libs.deps.zolt import forecasters


def gas_like(n=108, seed=3):
    """Quarterly, winter peaks widening faster than the level grows (about 160 to 1,000)."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    profile = np.array([0.55, -0.15, -0.6, 0.2])
    return 150 * np.exp(0.012 * t + np.linspace(0.5, 1.5, n) * profile[t % 4] + rng.normal(0, 0.04, n))


def earnings_like(n=84, seed=4):
    """Quarterly, a level compounding about 20-fold under a proportional season."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    profile = np.array([0.05, 0.12, 0.08, -0.25])
    return 0.6 * np.exp(0.036 * t + np.linspace(1, 2, n) * profile[t % 4] + rng.normal(0, 0.05, n))


@pytest.mark.parametrize("series, train", [
    (gas_like(), 92), (gas_like(), 100), (earnings_like(), 76), (earnings_like(), 68),
], ids=["gas-92", "gas-100", "earnings-76", "earnings-68"])
def test_a_season_whose_swing_grows_with_the_level_is_differenced(series, train):
    model = forecasters.arima()
    model.update_model(np.arange(train), series[:train])
    params = model.parameters
    assert (params["season"], params["D"]) == (4, 1), params
    # The season is kept in the forecasts: closer than the last season repeated.
    ahead = np.arange(train, train + 8)
    test = series[train:train + 8]
    last_season = np.resize(series[train - 4:train], 8)
    forecast = np.asarray(model.forecast_at(ahead))
    assert np.mean(np.abs(forecast - test[:len(ahead)])) < np.mean(np.abs(last_season - test[:len(ahead)]))


def constant_swing(n=108, seed=5):
    """Quarterly, the same seasonal swing (about +-40) around a level rising from 500 to 800."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    profile = np.array([40.0, -10.0, -40.0, 10.0])
    return 500 + 3 * t + profile[t % 4] + rng.normal(0, 4, n)


@pytest.mark.parametrize("series, train, log_scale", [
    (gas_like(), 100, 1), (earnings_like(), 76, 1), (constant_swing(), 100, 0),
], ids=["gas", "earnings", "constant-swing"])
def test_a_season_regular_only_in_the_logarithm_is_modelled_on_the_logarithm(series, train, log_scale):
    model = forecasters.arima()
    model.update_model(np.arange(train), series[:train])
    params = model.parameters
    assert params["log_scale"] == log_scale, params
    ahead = np.arange(train, len(series))
    forecast = np.asarray(model.forecast_at(ahead))
    lower, upper = model.bounds_at(ahead, 0.95)
    assert np.all(np.isfinite(forecast)) and np.all(np.asarray(lower) < forecast) and np.all(forecast < np.asarray(upper))
    # Within a tenth of the values on average, and the copy from its state forecasts alike.
    assert np.mean(np.abs(forecast / series[train:] - 1)) < 0.1
    restored = pickle.loads(pickle.dumps(model))
    assert restored.parameters["log_scale"] == log_scale
    assert restored.forecast_at(train + 3) == model.forecast_at(train + 3)


def test_a_value_that_is_not_positive_after_a_fit_on_the_logarithm_leaves_forecasts_finite():
    series = gas_like()
    model = forecasters.arima()
    model.update_model(np.arange(100), series[:100])
    assert model.parameters["log_scale"] == 1
    model.update_model(100, 0.0)
    model.update_model(101, series[101])
    assert np.all(np.isfinite(model.forecast_at(np.arange(102, 110))))
