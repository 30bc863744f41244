"""Windowed forecasting pipeline: settings resolution, window forecasts held to
a direct lag-matrix fit, and the windowed forecaster as a single step."""
import numpy as np
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression

from tavori_ts_libs.deps.klav.series_prep.pipeline import Forecaster
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import FlatWindowEnsembler
from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import Flatten

QUICK = dict(total_execution_time=0.005, execution_time_per_pipeline=0.0025,
             dag_granularity="tiny", n_jobs=1, n_leaders_for_ensemble=1,
             n_estimators_for_pred_interval=1, execution_platform="single_node_random_search")


def _series(n=80, columns=2, seed=5):
    rng = np.random.default_rng(seed)
    t = np.arange(n).reshape(-1, 1)
    return np.sin(t / (4.0 + np.arange(columns))) + 0.1 * rng.normal(size=(n, columns))


def _lag_reference(X, targets, lookback, pred_win, fit_rows):
    """Least squares on an explicit lag matrix (oldest lag first, all columns of a
    row together), predicting the pred_win next target rows step by step."""
    def rows(Z):
        n = Z.shape[0] - lookback - pred_win + 1
        lags = np.array([Z[t:t + lookback].ravel() for t in range(n)])
        ahead = np.array([Z[t + lookback:t + lookback + pred_win][:, targets].ravel()
                          for t in range(n)])
        return lags, ahead
    A, b = rows(fit_rows)
    model = LinearRegression().fit(A, b)
    return model.predict(rows(X)[0])


@pytest.mark.parametrize("targets, pred_win", [([0, 1], 1), ([1], 2), ([0, 1], 3)])
def test_window_forecasts_match_a_lag_matrix_fit(targets, pred_win):
    X = _series()
    forecaster = Forecaster([("lr", LinearRegression())], feature_columns=[0, 1],
                            target_columns=targets, lookback_win=4, pred_win=pred_win).fit(X)
    forecasts = forecaster.predict(X, prediction_type="training")
    assert forecasts.shape == (80 - 4 - pred_win + 1, len(targets) * pred_win)
    np.testing.assert_allclose(forecasts, _lag_reference(X, targets, 4, pred_win, X), atol=1e-8)


def test_sliding_forecasts_start_at_the_first_new_row_with_the_stored_history():
    X = _series()
    forecaster = Forecaster([("lr", LinearRegression())], lookback_win=4,
                            store_lookback_history=True).fit(X[:60])
    sliding = forecaster.predict(X[60:], prediction_type="sliding")
    assert sliding.shape == (20, 2)
    np.testing.assert_allclose(sliding, forecaster.predict(X, prediction_type="training")[-20:])
    without = Forecaster([("lr", LinearRegression())], lookback_win=4).fit(X[:60])
    assert without.predict(X[60:], prediction_type="sliding").shape == (16, 2)


def test_settings_left_out_come_from_the_steps_or_the_series():
    X = np.column_stack([np.arange(50.0), _series(50)])  # a time column first
    forecaster = Forecaster([("lr", LinearRegression())], time_column=0).fit(X)
    assert forecaster.target_columns_ == [1, 2] and forecaster.feature_columns_ == [1, 2]
    assert forecaster.lookback_win_ == 5
    flatten = Flatten(feature_col_index=[0], target_col_index=[0], lookback_win=7)
    forecaster = Forecaster([("window", flatten), ("lr", LinearRegression())],
                            target_columns=[1]).fit(X)
    assert forecaster.lookback_win_ == 7
    assert forecaster.model_.steps[0][1].target_col_index == [1]
    assert flatten.target_col_index == [0]  # the steps given are not changed


def test_a_windowed_forecaster_step_is_used_with_the_settings_set_here():
    X = _series()
    step = FlatWindowEnsembler([0, 1], [0, 1], 6, 1, **QUICK)
    forecaster = Forecaster([("fwe", step)], target_columns=[0], pred_win=2).fit(X)
    assert forecaster.lookback_win_ == 6 and forecaster.feature_columns_ == [0, 1]
    assert isinstance(forecaster.model_, FlatWindowEnsembler) and forecaster.model_ is not step
    assert forecaster.predict(X, prediction_type="training").shape == (80 - 6 - 1, 2)
    assert forecaster.predict(X, prediction_type="forecast").shape == (2, 1)


@pytest.mark.parametrize("steps, settings, message", [
    ([], {}, "steps"),
    ([LinearRegression()], {}, "steps"),
    ([("lr", LinearRegression())], {"target_columns": [5]}, "target_columns"),
    ([("lr", LinearRegression())], {"feature_columns": []}, "feature_columns"),
])
def test_bad_steps_and_columns_are_refused_by_name(steps, settings, message):
    with pytest.raises(ValueError, match=message):
        Forecaster(steps, **settings).fit(_series())


def test_unfitted_and_unknown_prediction_types():
    forecaster = Forecaster([("lr", LinearRegression())])
    with pytest.raises(NotFittedError):
        forecaster.predict(_series(), prediction_type="training")
    forecaster.fit(_series())
    with pytest.raises(Exception, match="TAVORITSLIBS0046E"):
        forecaster.predict(_series(), prediction_type="rolling")
