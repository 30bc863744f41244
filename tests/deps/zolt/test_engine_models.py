"""BATS, the automatic model and the ARIMAX family through the forecasting facade."""
import pickle
import warnings

import numpy as np
import pytest

from tavori_ts_libs.deps.zolt import forecasters

ARIMAX = ["arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr"]


def monthly(n, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return 50 + 0.1 * t + 5 * np.sin(2 * np.pi * t / 12) + rng.normal(0, 0.5, n)


@pytest.fixture(scope="module")
def regression_data():
    """y = 3 + 2 x1 - x2 + iid noise, x1 a random walk, x2 white noise."""
    rng = np.random.default_rng(4)
    x = np.column_stack([np.cumsum(rng.normal(size=300)), rng.normal(size=300)])
    y = 3 + 2 * x[:, 0] - x[:, 1] + rng.normal(0, 0.5, 300)
    return y, x


def test_bats_fits_at_least_as_well_as_statsmodels_exponential_smoothing():
    from statsmodels.tsa.holtwinters import ExponentialSmoothing

    y = monthly(144, seed=1)
    model = forecasters.bats(training_sample_size=144)
    model.update_model(np.arange(144), y)
    assert model.is_initialized and model.parameters["season_1"] == 12
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference = ExponentialSmoothing(y, trend="add", seasonal="add", seasonal_periods=12).fit()
    assert np.sum((y - model.forecast_at(np.arange(144))) ** 2) <= reference.sse * 1.05
    np.testing.assert_allclose(model.forecast_at(np.arange(144, 156)), reference.forecast(12), atol=1.0)


def test_auto_forecasts_with_the_member_best_on_held_back_values_and_survives_pickling():
    y = monthly(200, seed=2)
    model = forecasters.auto(min_training_data=120, error_history_length=24)
    model.update_model(np.arange(200), y)
    params = model.parameters
    held_back = [params[f"{kind}_holdout_error"] for kind in ("holt_winters", "arima", "bats")]
    assert held_back[int(params["member"])] == min(held_back)
    restored = pickle.loads(pickle.dumps(model))
    assert restored == model and restored.forecast_at(210) == model.forecast_at(210)


@pytest.fixture(scope="module")
def co2_monthly():
    """statsmodels' weekly CO2 as monthly means: (training values, last 24 held out)."""
    from statsmodels import datasets

    y = datasets.co2.load_pandas().data["co2"].resample("MS").mean().interpolate().to_numpy()
    return y[:-24], y[-24:]


@pytest.mark.parametrize("make", [
    lambda: forecasters.hws(samples_per_season=12, initial_training_seasons=4),
    forecasters.arima,
    forecasters.bats,
    forecasters.auto,
], ids=["hws", "arima", "bats", "auto"])
def test_default_models_forecast_co2_about_as_well_as_statsmodels(make, co2_monthly):
    from statsmodels.tsa.holtwinters import ExponentialSmoothing

    train, test = co2_monthly
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference = ExponentialSmoothing(train, trend="add", seasonal="add", seasonal_periods=12).fit()
    reference_mae = np.mean(np.abs(reference.forecast(24) - test))
    model = make()
    model.update_model(np.arange(len(train)), train)
    forecast = np.asarray(model.forecast_at(np.arange(len(train), len(train) + 24)))
    assert np.mean(np.abs(forecast - test)) <= 1.5 * reference_mae


@pytest.mark.parametrize("kind", ARIMAX)
def test_arimax_takes_values_with_exogenous_rows(kind, regression_data):
    y, x = regression_data
    model = getattr(forecasters, kind)(disable_difference=True, difference_all_data=None, diff_eta=False)
    assert model.takes_exogenous
    model.update_model(list(y[:250]), x[:250].tolist())
    assert model.is_initialized and model.last_time_updated == 249 and model.average_interval == 1.0
    # Forecasts several steps past the end, each with the row of its step.
    ahead = np.array([model.forecast_ahead(6 + i, x[255 + i]) for i in range(3)])
    assert np.all(np.isfinite(ahead))
    if kind != "arimax_palr":  # ARMA first takes the integrated column in
        np.testing.assert_allclose(ahead, y[255:258], atol=2.5)
    copy = pickle.loads(pickle.dumps(model))
    assert copy.forecast_ahead(6, x[255]) == ahead[0]
    with pytest.raises(ValueError):
        model.forecast_ahead(1, x[255, :1])
    with pytest.raises(ValueError):
        model.update_model(250, 1.0)


def test_two_stage_arimax_on_white_noise_errors_is_least_squares(regression_data):
    y, x = regression_data
    model = forecasters.arimax_rsar(disable_difference=True)
    model.update_model(y, x)
    params = model.parameters
    assert (params["p"], params["q"]) == (0, 0)
    design = np.column_stack([np.ones(len(y)), x])
    reference = np.linalg.lstsq(design, y, rcond=None)[0]
    np.testing.assert_allclose([params["constant"], params["beta_1"], params["beta_2"]], reference, rtol=1e-8)
    np.testing.assert_allclose(model.forecast_ahead(1, [1.0, 2.0]), reference @ [1.0, 1.0, 2.0], rtol=1e-8)


def test_arimax_without_exogenous_columns_takes_an_empty_list():
    y = monthly(80)
    model = forecasters.arimax(disable_difference=False, difference_all_data=True, diff_eta=None)
    model.update_model(list(y), [])
    assert model.is_initialized
    assert np.isfinite(model.forecast_ahead(3, []))
    assert model.forecast_ahead(3, []) == model.forecast_ahead(3, None)


def test_holt_winters_fitted_on_few_seasons_keeps_its_one_step_errors_bounded():
    """Twelve seasons of elec_equip: the best in-sample smoothing parameters within the
    usual bounds give a filter whose errors grow once it runs on; the fit must refuse them."""
    from statsmodels.datasets import elec_equip
    from statsmodels.tsa.holtwinters import ExponentialSmoothing

    y = np.asarray(elec_equip.load().data.iloc[:, 0], float)
    start, end = 9, 153
    model = forecasters.hws(samples_per_season=12, initial_training_seasons=12, algorithm_type="additive")
    model.update_model(np.arange(start, end), y[start:end])
    errors = np.empty(len(y) - end)
    for i, t in enumerate(range(end, len(y))):
        errors[i] = y[t] - model.forecast_at(t)
        model.update_model(t, y[t])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fit = ExponentialSmoothing(y[start:end], trend="add", seasonal="add", seasonal_periods=12).fit()
        p = fit.params
        walk = ExponentialSmoothing(
            y[start:], trend="add", seasonal="add", seasonal_periods=12, initialization_method="known",
            initial_level=p["initial_level"], initial_trend=p["initial_trend"],
            initial_seasonal=p["initial_seasons"],
        ).fit(smoothing_level=p["smoothing_level"], smoothing_trend=p["smoothing_trend"],
              smoothing_seasonal=p["smoothing_seasonal"], optimized=False)
    reference = y[end:] - np.asarray(walk.fittedvalues)[end - start:]
    assert np.abs(errors).mean() <= 1.25 * np.abs(reference).mean()
    assert np.abs(errors[-24:]).mean() <= 1.5 * np.abs(reference[-24:]).mean()


@pytest.mark.parametrize("kind", ARIMAX)
def test_arimax_with_a_duplicated_column_forecasts_as_with_one(kind, regression_data):
    """Collinear columns share their effect instead of cancelling out with huge coefficients."""
    y, x = regression_data
    one = getattr(forecasters, kind)(disable_difference=True)
    one.update_model(y[:250], x[:250, :1])
    twice = getattr(forecasters, kind)(disable_difference=True)
    twice.update_model(y[:250], np.column_stack([x[:250, 0], x[:250, 0]]))
    betas = [v for k, v in twice.parameters.items() if k.startswith("beta")]
    assert max(abs(b) for b in betas) < 10
    for steps in (1, 5):
        row = x[249 + steps, :1]
        np.testing.assert_allclose(twice.forecast_ahead(steps, np.r_[row, row]), one.forecast_ahead(steps, row),
                                   rtol=1e-6)


@pytest.mark.parametrize("kind", ["arima", "arma"])
@pytest.mark.parametrize("cut", [20, 100, 190])
@pytest.mark.parametrize("at_once", [True, False])
def test_one_long_gap_in_regular_times_leaves_forecasts_in_the_data_range(kind, cut, at_once):
    """Values between 9 and 13 at regular times but for one gap of 1,000 steps."""
    y = np.random.default_rng(2).uniform(9, 13, 200)
    times = np.arange(200)
    times[cut:] += 1000
    model = getattr(forecasters, kind)()
    if at_once:
        model.update_model(times, y)
    else:
        for t, v in zip(times, y):
            model.update_model(int(t), float(v))
    ahead = model.forecast_at(times[-1] + np.arange(1, 25))
    assert np.all((ahead >= 9) & (ahead <= 13)), ahead


def test_a_model_learns_from_the_history_after_its_first_block():
    """BATS trains on 8 values first, too few to see a season of 12; it re-estimates as the
    history grows, and the one-step forecasts made before stay as they were made."""
    y = monthly(240, seed=5)
    model = forecasters.bats()
    made = []
    for t, v in enumerate(y):
        made.append(model.forecast_at(t))
        model.update_model(t, float(v))
    assert model.parameters["season_1"] == 12
    np.testing.assert_array_equal(model.forecast_at(np.arange(8, 240)), made[8:])
    at_once = forecasters.bats()
    at_once.update_model(np.arange(240), y)
    assert at_once.parameters["season_1"] == 12
