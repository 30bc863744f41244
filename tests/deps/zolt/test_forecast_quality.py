"""Forecast quality of the engine's models with their default settings on a real series."""
import warnings

import numpy as np
import pytest

from tavori_ts_libs.deps.zolt import forecasters

HELD_OUT = 24


@pytest.fixture(scope="module")
def co2_monthly():
    """statsmodels' weekly CO2 as monthly means (missing months interpolated):
    the training part, the held-out last 24 months, and the mean absolute error
    of statsmodels' fitted additive Holt-Winters on them."""
    from statsmodels.datasets import co2
    from statsmodels.tsa.holtwinters import ExponentialSmoothing

    y = co2.load().data["co2"].resample("MS").mean().interpolate().to_numpy()
    train, test = y[:-HELD_OUT], y[-HELD_OUT:]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference = ExponentialSmoothing(train, trend="add", seasonal="add", seasonal_periods=12).fit()
    return train, test, np.abs(reference.forecast(HELD_OUT) - test).mean()


@pytest.mark.parametrize("make", [
    lambda: forecasters.hws(samples_per_season=12, initial_training_seasons=4),
    forecasters.arima,
    forecasters.bats,
    forecasters.auto,
], ids=["hws", "arima", "bats", "auto"])
def test_default_models_given_the_whole_history_forecast_co2_well(make, co2_monthly):
    train, test, reference_mae = co2_monthly
    model = make()
    model.update_model(np.arange(len(train)), train)  # the whole history in one call
    forecast = model.forecast_at(np.arange(len(train), len(train) + HELD_OUT))
    assert np.abs(forecast - test).mean() <= 1.5 * reference_mae


def test_bats_on_a_short_yearly_series_forecasts_like_exponential_smoothing():
    """US fertility, 37 yearly values: the damped trend (slope at its bound, damping
    0.8) fits best, as statsmodels finds; BATS must reach it rather than keep a full
    trend that extrapolates the last slope."""
    from statsmodels import datasets
    from statsmodels.tsa.holtwinters import ExponentialSmoothing

    world = datasets.fertility.load_pandas().data.set_index("Country Code")
    y = world.loc["USA"].iloc[3:].astype(float).dropna().to_numpy()[:47]
    train, test = y[:-10], y[-10:]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference = ExponentialSmoothing(train, trend="add", damped_trend=True).fit()
    model = forecasters.bats()
    model.update_model(np.arange(len(train)), train)
    forecast = model.forecast_at(np.arange(len(train), len(y)))
    assert np.abs(forecast - test).mean() <= 1.2 * np.abs(reference.forecast(10) - test).mean()
