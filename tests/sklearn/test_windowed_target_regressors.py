"""Windowed target regressor: forecasts of a real monthly series, rolling against
hand-unrolled one-step loops, the column roles, the prediction entry and its checks."""
import logging
import pickle
from concurrent.futures import ThreadPoolExecutor
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, TransformerMixin, clone
from sklearn.exceptions import NotFittedError
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from tavori_ts_libs.sklearn.small_data_standard_row_mean_center_transformers import MultiWindowOp
from tavori_ts_libs.sklearn.small_data_window_transformers import (
    SmallDataWindowTransformer,
    row_windows,
)
from tavori_ts_libs.sklearn.windowed_target_regressors import (
    TavoriWindowTransformedTargetRegressor as Regressor,
    get_future_exogenous_input,
)


class LookAheadWindow(TransformerMixin, BaseEstimator):
    """Window rows that also read the row after each row (look-ahead 1)."""

    lookahead_window = 1

    def __init__(self, lookback_window=2):
        self.lookback_window = lookback_window

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        L = self.lookback_window
        return row_windows(np.asarray(X, dtype=float), -(L - 1), L + 1)


class PlainWindow(SmallDataWindowTransformer):
    """The same windows, taken through the one-window-at-a-time path."""


def _pipeline(L, window=SmallDataWindowTransformer, model=None, scaler=False):
    steps = [("window", window(lookback_window=L)), ("impute", SimpleImputer())]
    if scaler:
        steps.append(("scale", StandardScaler()))
    steps.append(("model", model or LinearRegression()))
    return Pipeline(steps)


def _fitted(features, targets, L=3, H=1, window=SmallDataWindowTransformer, X=None):
    """An estimator on the house window pipeline, fitted on ``X`` (default `_series()`)."""
    est = Regressor(
        feature_columns=features, target_columns=targets, regressor=_pipeline(L, window),
        lookback_window=L, prediction_horizon=H,
    )
    return est.fit(_series() if X is None else X, None)


def _one_step(model=None):
    """The pipeline row-mean centring takes: its model alone."""
    return Pipeline([("model", model or LinearRegression())])


def _series(n=80):
    t = np.arange(n, dtype=float)
    return np.c_[np.sin(t / 5) + 0.02 * t, np.cos(t / 7), (t % 12) / 12.0]


@pytest.fixture(scope="module")
def co2_monthly():
    sm = pytest.importorskip("statsmodels.api")
    co2 = sm.datasets.co2.load_pandas().data["co2"].resample("MS").mean().interpolate()
    month = co2.index.month.values
    return np.c_[co2.values, np.sin(2 * np.pi * month / 12), np.cos(2 * np.pi * month / 12)][-240:]


def test_co2_forecast_with_calendar_columns_beats_naive_forecasts(co2_monthly):
    H = 12
    train, test = co2_monthly[:-H], co2_monthly[-H:]
    est = Regressor(
        feature_columns=[0, 1, 2], target_columns=[0], regressor=_pipeline(6),
        lookback_window=6, prediction_horizon=H,
    ).fit(train, None)
    forecast = est.predict(supporting_features=test[:, 1:])
    assert forecast.shape == (H, 1)
    error = np.abs(forecast[:, 0] - test[:, 0]).mean()
    naive = np.abs(train[-1, 0] - test[:, 0]).mean()
    seasonal_naive = np.abs(train[-12:, 0] - test[:, 0]).mean()
    assert error < 0.6 * min(naive, seasonal_naive)
    assert error < 1.0  # ppm, on a level near 360


@pytest.mark.parametrize("H", [1, 4])
def test_model_learns_only_from_rows_with_a_next_row(H):
    """An exact first-order recursion is learnt exactly: the last training row,
    whose next value is unknown, is no training example."""
    x = np.empty(40)
    x[0] = 0.0
    for t in range(1, 40):
        x[t] = 0.8 * x[t - 1] + 2.0
    est = Regressor(regressor=_pipeline(1), lookback_window=1, prediction_horizon=H)
    est.fit(x[:30].reshape(-1, 1), None)
    model = est.regressor_.steps[-1][1]
    np.testing.assert_allclose([model.coef_[0], model.intercept_], [0.8, 2.0], rtol=1e-9)
    np.testing.assert_allclose(est.forecasts_[:, 0], x[30:30 + H], rtol=1e-9)


class _OwnFitPipeline(Pipeline):
    """A pipeline whose fit is its own: it records the rows it learns from."""

    def fit(self, X, y=None, **params):
        self.rows_ = len(X)
        return super().fit(X, y, **params)


def test_a_pipeline_s_own_fit_is_called_on_every_row():
    steps = _pipeline(1).steps
    est = Regressor(regressor=_OwnFitPipeline(steps), lookback_window=1).fit(_series(30), None)
    assert est.regressor_.rows_ == 30
    assert est.forecasts_.shape == (1, 3)


@pytest.mark.parametrize("value, match", [
    (np.nan, "the target columns of X must hold finite values"),
    (np.inf, "the target columns of X must hold finite values"),
])
def test_unknown_target_values_are_refused_naming_the_target_columns(value, match):
    X = _series()
    X[10, 0] = value
    with pytest.raises(ValueError, match=match):
        _fitted([0, 1, 2], [0], X=X)


@pytest.mark.parametrize("bad", [np.inf, "n/a"])
def test_fit_reads_only_the_columns_of_the_roles(bad):
    """A value no role reads (an infinity, a text) does not stop the fit or change it."""
    X = _series()
    X_bad = np.c_[X, np.zeros(len(X))].astype(object)
    X_bad[[3, 70, 79], 3] = bad
    got = _fitted([0, 1, 2], [0], H=3, X=X_bad)
    want = _fitted([0, 1, 2], [0], H=3, X=X)
    np.testing.assert_allclose(got.forecasts_, want.forecasts_, rtol=1e-12)
    assert got.cached_last_window_train_set_[-1, 3] == bad


@pytest.mark.parametrize("X, error", [
    (_series().tolist(), AttributeError),
    (pd.DataFrame(_series()), pd.errors.InvalidIndexError),
], ids=["list", "frame"])
def test_fit_takes_the_series_as_an_array(X, error):
    """The training matrix is used as given: its columns are selected by array indexing."""
    with pytest.raises(error):
        Regressor([0, 1, 2], [0], _pipeline(3), 3).fit(X, None)


@pytest.mark.parametrize("kwargs, X", [
    ({"lookback_window": 0}, _series()),
    ({"regressor": LinearRegression()}, _series()),
    ({}, _series()[:, 0]),
], ids=["window-0", "no-pipeline", "one-dimension"])
def test_fit_checks_that_only_one_column_role_is_given_first(kwargs, X):
    est = Regressor(feature_columns=[0, 1], regressor=_pipeline(3), lookback_window=3)
    with pytest.raises(ValueError, match="If one of feature or target columns is specified"):
        est.set_params(**kwargs).fit(X, None)


def test_one_row_is_too_short_to_learn_one_step_ahead():
    with pytest.raises(ValueError, match="at least 2 rows"):
        Regressor(regressor=_pipeline(1), lookback_window=1).fit(np.ones((1, 1)), None)


def test_first_step_of_log_gdp_is_not_pulled_towards_its_mean():
    sm = pytest.importorskip("statsmodels.api")
    gdp = np.log(sm.datasets.macrodata.load_pandas().data["realgdp"].to_numpy()).reshape(-1, 1)
    est = Regressor(regressor=_pipeline(4), lookback_window=4, prediction_horizon=8)
    forecast = est.fit(gdp[:-8], None).predict()
    assert abs(forecast[0, 0] - gdp[-8, 0]) < 0.003  # 0.3 %: a quarter's growth is about 0.7 %


def _unrolled(est_one_step, history, steps, future=None):
    """One-step forecasts, each fed back as the next row (with its future exogenous values)."""
    rows, out = np.empty((0, history.shape[1])), []
    for k in range(steps):
        step = est_one_step.predict_forecast(X=rows) if k else est_one_step.predict_forecast()
        row = np.zeros(history.shape[1])
        row[est_one_step.target_columns_] = step[0]
        if future is not None:
            exogenous = [c for c in est_one_step.feature_columns_ if c not in est_one_step.target_columns_]
            row[exogenous] = future[k]
        rows = np.vstack([rows, row])
        out.append(step[0])
    return np.array(out)


@pytest.mark.parametrize(
    "features, targets, kwargs",
    [
        ([0, 1], [0, 1], {}),
        ([0, 1], [1, 0], {}),
        ([0, 1], [0, 1], {"short_name": "SVR-like", "scaler": True}),
        ([0, 1, 2], [0], {}),
        ([0, 2, 1], [1, 0], {}),
        ([0, 1], [0, 1], {"row_mean_center": True}),
        ([1, 0], [0, 1], {"row_mean_center": True}),
    ],
)
def test_rolling_forecast_equals_hand_unrolled_one_step_loop(features, targets, kwargs):
    X = _series()
    kwargs = dict(kwargs)
    scaler = kwargs.pop("scaler", False)
    L = 4
    regressor = _one_step(Ridge(alpha=1e-3)) if kwargs.get("row_mean_center") else _pipeline(
        L, model=Ridge(alpha=1e-3), scaler=scaler
    )
    common = dict(
        feature_columns=features, target_columns=targets, regressor=regressor, lookback_window=L, **kwargs
    )
    future = X[:4, [c for c in features if c not in targets]]
    rolled = Regressor(prediction_horizon=4, **common).fit(X, None)
    one_step = Regressor(prediction_horizon=1, **common).fit(X, None)
    got = rolled.predict(supporting_features=future) if future.shape[1] else rolled.predict()
    want = _unrolled(one_step, X, 4, future if future.shape[1] else None)
    np.testing.assert_allclose(got, want, rtol=1e-10)


def test_model_outputs_follow_target_column_order():
    X = _series()
    a, b = _fitted([0, 1], [0, 1], H=3), _fitted([0, 1], [1, 0], H=3)
    np.testing.assert_allclose(b.forecasts_, a.forecasts_[:, ::-1], rtol=1e-10)
    rowwise = a.predict(X[:5], "rowwise")
    np.testing.assert_allclose(b.predict(X[:5], "rowwise"), rowwise[:, :, ::-1], rtol=1e-10)


def test_single_history_row_with_look_ahead_enters_its_window():
    X = _series()
    est = _fitted([0, 2], [0], L=2, window=LookAheadWindow, X=X)
    row, future = X[[40]][:, [0, 2]], np.array([[0.25]])
    got = est._predict_rolling_exog(row, supporting_features=future)
    # window slots: two empty, the history row, then the look-ahead row (future exogenous only)
    window = np.array([[np.nan, np.nan], [np.nan, np.nan], row[0], [np.nan, 0.25]])
    steps = est.regressor_.steps
    features = steps[1][1].transform(steps[0][1].transform(window))[[-2]]
    np.testing.assert_allclose(got, steps[-1][1].predict(features).reshape(-1, 1))


@pytest.mark.parametrize("window", [LookAheadWindow, SmallDataWindowTransformer, PlainWindow])
def test_one_step_exogenous_rolling_matches_the_pipeline_on_history(window):
    X = _series()
    est = _fitted([0, 1, 2], [0], window=window, X=X)
    features = X[:30]
    got = est._predict_rolling_exog(features, supporting_features=np.array([[0.1, 0.2]]))
    want = est.regressor_.predict(features).reshape(-1, 1)
    last = -1 if window is LookAheadWindow else None  # the last row's look-ahead row is future
    np.testing.assert_allclose(got[:last], want[:last], rtol=1e-10)


def test_batched_and_one_window_paths_agree_over_several_steps():
    X = _series()
    fast = _fitted([0, 1, 2], [0, 1], H=3, X=X)
    slow = _fitted([0, 1, 2], [0, 1], H=3, window=PlainWindow, X=X)
    np.testing.assert_allclose(fast.predict(X[:6], "rowwise"), slow.predict(X[:6], "rowwise"), rtol=1e-10)


class BatchMeanImputer(SimpleImputer):
    """Fills a missing value with the mean of its column over the rows of the batch."""

    def transform(self, X):
        X = np.array(X, dtype=float)
        means = np.nanmean(np.where(np.isnan(X).all(axis=0), 0.0, X), axis=0)
        return np.where(np.isnan(X), means, X)


def test_batched_path_steps_aside_for_an_imputer_that_reads_its_batch():
    X = _series()
    fitted = []
    for window in (SmallDataWindowTransformer, PlainWindow):
        est = Regressor(feature_columns=[0, 1, 2], target_columns=[0, 1], lookback_window=3,
                        prediction_horizon=3, regressor=Pipeline(
                            [("window", window(lookback_window=3)), ("impute", BatchMeanImputer()),
                             ("model", LinearRegression())]))
        fitted.append(est.fit(X, None))
    fast, slow = fitted
    # the first rows' windows reach before the history: their missing values are imputed
    np.testing.assert_allclose(fast._predict_rolling_exog(X[:8]), slow._predict_rolling_exog(X[:8]),
                               rtol=1e-10)


def test_a_window_transform_set_on_the_object_cuts_every_window():
    X = _series()
    est = _fitted([0, 1, 2], [0, 1], H=3, X=X)
    window = est.regressor_.steps[0][1]
    calls = []

    def transform(rows, own=window.transform):
        calls.append(len(rows))
        return own(rows)

    window.transform = transform
    est._predict_rolling_exog(X[:8])
    # all rows once, then the segment of each of the 8 rows at each of the 3 steps
    assert len(calls) == 1 + 8 * 3 and calls[0] == 8


class BatchScaler(StandardScaler):
    """Centres every column on its mean over the rows given to transform."""

    def transform(self, X, copy=None):
        X = np.array(X, dtype=float)
        return X - X.mean(axis=0)


def _batch_fitted(window, imputer, scaler, X):
    steps = [("window", window(lookback_window=4)), ("impute", imputer())]
    if scaler is not None:
        steps.append(("scale", scaler()))
    steps.append(("model", Ridge(alpha=1e-3)))
    return Regressor(
        feature_columns=[0, 1, 2], target_columns=[0, 1], regressor=Pipeline(steps),
        lookback_window=4, prediction_horizon=3, short_name="SVR" if scaler else "",
    ).fit(X, None)


@pytest.mark.parametrize("imputer, scaler", [(BatchMeanImputer, None), (SimpleImputer, BatchScaler)])
def test_steps_that_depend_on_their_batch_see_one_window_at_a_time(imputer, scaler):
    """All windows go through the imputer and scaler at once only where those act row by row,
    also over several steps and with gaps in the history."""
    X = _series()
    X[[5, 11, 37], 2] = np.nan
    fast = _batch_fitted(SmallDataWindowTransformer, imputer, scaler, X[:40])
    per_window = _batch_fitted(PlainWindow, imputer, scaler, X[:40])
    np.testing.assert_allclose(fast.forecasts_, per_window.forecasts_, rtol=1e-12)
    np.testing.assert_allclose(
        fast.predict(X[40:46], "rowwise"), per_window.predict(X[40:46], "rowwise"), rtol=1e-12
    )


@pytest.mark.parametrize("step", [0, 1, 2], ids=["window", "imputer", "scaler"])
def test_a_transform_set_on_a_step_is_called_on_every_window(step):
    """The windows go through a step whose transform is set on the object one at a time, as
    the rolling prediction calls it: once per window and step, after once on the history."""
    X = _series()
    est = _batch_fitted(SmallDataWindowTransformer, SimpleImputer, StandardScaler, X[:40])
    expected = _batch_fitted(PlainWindow, SimpleImputer, StandardScaler, X[:40])._predict_rolling_exog(X[:8])
    part = est.regressor_.steps[step][1]
    rows, own = [], part.transform

    def transform(Z, *args, **kwargs):
        rows.append(len(Z))
        return own(Z, *args, **kwargs)
    part.transform = transform
    np.testing.assert_allclose(est._predict_rolling_exog(X[:8]), expected, rtol=1e-12)
    assert rows == [8] + [5] * (8 * 3)  # maxwin = lookback_window + 1 rows a window


class LoggedPipeline(Pipeline):
    """A pipeline class whose fit records the rows it is given."""

    def fit(self, X, y=None, **params):
        self.fitted_rows_ = len(X)
        return super().fit(X, y, **params)


def test_a_pipeline_class_with_a_fit_of_its_own_is_fitted_by_it():
    X = _series()
    pipeline = LoggedPipeline(_pipeline(3).steps)
    est = Regressor(feature_columns=[0, 1, 2], target_columns=[0, 1], regressor=pipeline, lookback_window=3,
                    prediction_horizon=2).fit(X, None)
    assert est.regressor_.fitted_rows_ == len(X)
    assert est.predict().shape == (2, 2)


@pytest.mark.parametrize("window", [SmallDataWindowTransformer, PlainWindow])
def test_a_scaler_with_frame_output_fails_on_either_path(window):
    """A window's newest feature row is read by position, which a frame refuses."""
    scaler = lambda: StandardScaler().set_output(transform="pandas")  # noqa: E731
    with pytest.raises(KeyError):
        _batch_fitted(window, SimpleImputer, scaler, _series()[:40])


def _exogenous_estimator(H=3):
    return _fitted([0, 1, 2], [0], H=H)


@pytest.mark.parametrize("exogenous, shape", [
    ([1, 2], (4, 2)), ([1, 2], (2, 2)), ([1, 2], (3, 3)), ([1, 2], (3, 1)), ([2], (2, 1)),
    ([1, 2], (2, 2, 1)), ([1, 2], (3, 3, 1)),
])
def test_future_rows_of_another_shape_are_logged_once_and_not_used(caplog, exogenous, shape):
    est = _fitted([0] + exogenous, [0], H=3)
    X = _series()
    future = np.full(shape, 7.0)
    with caplog.at_level(logging.WARNING):
        forecast = est.predict(supporting_features=future)
        from_rows = est.predict(X[:5], supporting_features=future)
        rowwise = est.predict(X[:5], "rowwise", supporting_features=future)
    warnings = [r for r in caplog.records if "TAVORITSLIBS0008W" in r.getMessage()]
    assert len(warnings) == 3  # one per call
    assert "3 rows" in warnings[0].getMessage() and f"{len(exogenous)} columns" in warnings[0].getMessage()
    np.testing.assert_array_equal(forecast, est.forecasts_)
    np.testing.assert_array_equal(from_rows, est.predict(X[:5]))
    np.testing.assert_array_equal(rowwise, est.predict(X[:5], "rowwise"))
    assert est._check_future_exogenous(future) is False
    assert est._check_future_exogenous(np.zeros((3, len(exogenous)))) is True


@pytest.mark.parametrize("future, error", [
    (np.zeros(3), IndexError),          # as many rows as steps: its column count is read
    (np.array(1.0), IndexError),        # no rows at all
    (np.zeros((3, 2, 1)), ValueError),
])
def test_future_rows_that_are_not_2d_are_refused(future, error):
    with pytest.raises(error, match="supporting_features must be a 2-D array") as err:
        _exogenous_estimator().predict(supporting_features=future)
    assert isinstance(err.value, ValueError)
    if future.ndim < 2:
        with pytest.raises(IndexError):
            get_future_exogenous_input(SimpleImputer().fit(np.zeros((2, 2))), future,
                                       np.zeros((2, 3)), [1, 2], 3)


def test_one_dimensional_future_rows_of_another_length_are_logged_and_not_used(caplog):
    est = _exogenous_estimator()
    with caplog.at_level(logging.WARNING):
        forecast = est.predict(supporting_features=np.zeros(2))
    assert any("TAVORITSLIBS0008W" in r.getMessage() for r in caplog.records)
    np.testing.assert_array_equal(forecast, est.forecasts_)


def test_future_exogenous_input_pads_cuts_and_refuses():
    imputer = SimpleImputer().fit(np.array([[1.0, 10.0], [3.0, 30.0]]))
    X = np.array([[5.0, 1.0, 50.0], [7.0, np.nan, 70.0]])
    got = get_future_exogenous_input(imputer, np.array([[np.nan, 4.0]]), X, [0, 2], 3)
    np.testing.assert_allclose(got, [[2.0, 4.0], [2.0, 20.0], [2.0, 20.0]])
    cut = get_future_exogenous_input(imputer, np.ones((5, 2)), X, [0, 2], 2)
    np.testing.assert_allclose(cut, np.ones((2, 2)))
    with pytest.raises(AssertionError, match=r"supporting_features provided, but "
                       r"supporting_features\.shape\[1\] is incorrect"):
        get_future_exogenous_input(imputer, np.ones((2, 3)), X, [0, 2], 2)
    with pytest.raises(ValueError, match="prediction_horizon must be an integer of at least 1"):
        get_future_exogenous_input(imputer, None, X, [0, 2], 0)


@pytest.mark.parametrize("history, error", [
    (np.ones((4, 3)).tolist(), TypeError),
    (pd.DataFrame(np.ones((4, 3))), pd.errors.InvalidIndexError),
], ids=["list", "frame"])
def test_future_exogenous_input_takes_the_history_as_an_array(history, error):
    with pytest.raises(error):
        get_future_exogenous_input(SimpleImputer().fit(np.ones((2, 2))), None, history, [0, 2], 2)


@pytest.mark.parametrize("future, horizon, error", [
    (np.ones((2, 3)), 0, AssertionError),      # the column count is checked first
    (np.ones((2, 3, 1)), 2, AssertionError),
    (np.ones((2, 2, 1)), 2, ValueError),
    (np.ones((2, 2)), 0, ValueError),
])
def test_future_exogenous_input_checks_its_columns_first(future, horizon, error):
    imputer = SimpleImputer().fit(np.ones((2, 2)))
    with pytest.raises(error) as caught:
        get_future_exogenous_input(imputer, future, np.ones((4, 3)), [0, 2], horizon)
    assert isinstance(caught.value, AssertionError) == (error is AssertionError)


def test_column_defaults_recomputed_at_each_fit_and_exogenous_flag_follows_settings():
    X = _series()
    est = Regressor(regressor=_pipeline(3), lookback_window=3).fit(X[:, :2], None)
    assert est.feature_columns_ == est.target_columns_ == [0, 1]
    assert est.feature_columns_ is est.target_columns_  # one list for both roles
    assert est.feature_columns is None and est.target_columns is None
    est.fit(X, None)
    assert est.feature_columns_ == [0, 1, 2] and est.forecasts_.shape == (1, 3)
    est.set_params(feature_columns=[0, 2], target_columns=[0]).fit(X, None)
    assert est.is_exogenous_pipeline_ and est.exogenous_imputer is not None
    est.set_params(feature_columns=[0], target_columns=[0]).fit(X, None)
    assert not est.is_exogenous_pipeline_ and est.exogenous_imputer is None


@pytest.mark.parametrize("features", [[0, 1], [0, 1, 2]])
def test_prediction_reads_the_current_horizon(features):
    X = _series(120)[80:90]
    est = _fitted(features, [0, 1], H=1)
    est.set_params(prediction_horizon=3)
    refit = _fitted(features, [0, 1], H=3)
    np.testing.assert_allclose(est.predict_rowwise_2d(X), refit.predict_rowwise_2d(X))
    assert est.predict_rowwise_2d(X).shape == (10, 6)
    np.testing.assert_allclose(est.predict(X), refit.predict(X))
    assert est.set_params(prediction_horizon=0).predict_rowwise_2d(X) is None


# features, targets, supporting features, horizon: the plain rolling runs no step
@pytest.mark.parametrize("features, targets, future, H", [
    ([0, 1], [0, 1], None, -1),
    ([0, 1], [0, 1], np.ones((2, 1)), -3),
    ([0, 1, 2], [0, 1], None, 0),
    ([0, 1, 2], [0, 1], None, -2),
    ([0, 1, 2], [0, 1], np.ones((3, 1)), -1),
])
def test_rolling_over_no_step_gives_none(features, targets, future, H):
    X = _series(120)[80:90]
    est = _fitted(features, targets).set_params(prediction_horizon=H)
    assert est._predict_rolling(X[:, features], supporting_features=future) is None


# the exogenous rolling, in the same layout, runs no step either
@pytest.mark.parametrize("future, H", [(None, 0), (None, -2), (np.ones((3, 1)), -1)])
def test_exogenous_rolling_over_no_step_gives_none(future, H):
    X = _series(120)[80:90]
    est = _fitted([0, 1, 2], [0, 1]).set_params(prediction_horizon=H)
    assert est._predict_rolling_exog(X[:, [0, 1, 2]], supporting_features=future) is None


def test_row_mean_windows_keep_the_fitted_look_back():
    X = _series(120)
    est = Regressor([0, 1], [0, 1], _one_step(), lookback_window=4,
                    row_mean_center=True).fit(X[:80], None)
    before = est.predict_rowwise_2d(X[80:90])
    est.set_params(lookback_window=6, prediction_horizon=3)
    after = est.predict_rowwise_2d(X[80:90])  # the model reads windows of 4 rows
    assert after.shape == (10, 6)
    np.testing.assert_allclose(after[:, :2], before)
    est.fit(X[:80], None)
    assert est.predict_rowwise_2d(X[80:90]).shape == (10, 6)
    assert est.regressor_.steps[-1][1].coef_.shape == (2, 12)


@pytest.mark.parametrize("look_back", [1, 2, -2])
def test_row_mean_forecast_from_new_rows_keeps_the_fitted_look_back(look_back):
    X = _series(90)
    est = Regressor([0, 1], [0, 1], _one_step(), lookback_window=4, prediction_horizon=2,
                    row_mean_center=True).fit(X[:80], None)
    want = est.predict_forecast(X[80:83])
    est.set_params(lookback_window=look_back)
    np.testing.assert_allclose(est.predict_forecast(X[80:83]), want)


@pytest.mark.parametrize("remaining, steps", [
    (2.0, 2), (np.float64(3.0), 3), (Decimal(2), 2), (Fraction(5, 2), 3),
])
def test_row_mean_rolling_counts_remaining_steps_of_any_number_type(remaining, steps):
    X = _series(60)
    est = Regressor([0, 1], [0, 1], _one_step(), lookback_window=4, prediction_horizon=3,
                    row_mean_center=True).fit(X, None)
    windows = est.predict_rowwise_2d(X[-10:])  # three steps of both series
    rows = MultiWindowOp(lookback_window=4).fit_transform(X[-10:, :2])[0]
    rolled = est._predict_rolling_recursive(X=rows, model=est.regressor_,
                                            remaining_prediction_horizon=remaining)
    np.testing.assert_allclose(rolled, windows[:, :2 * steps])


class ShiftedRolling(Regressor):
    """Row-mean rolling whose every call is recorded and adds 10 to what it returns."""

    def _predict_rolling_recursive(self, X, model=None, remaining_prediction_horizon=0):
        self.calls.append(remaining_prediction_horizon)
        return super()._predict_rolling_recursive(X, model, remaining_prediction_horizon) + 10


@pytest.mark.parametrize("H, calls", [(1, [1]), (3, [3, 2, 1])])
def test_an_override_of_the_row_mean_rolling_is_called_for_every_step(H, calls):
    X = _series(60)[:, :2]
    settings = dict(regressor=_one_step(), lookback_window=4, prediction_horizon=H,
                    row_mean_center=True)
    plain = Regressor(**settings).fit(X, None)
    shifted = ShiftedRolling(**settings)
    shifted.calls = []
    shifted.fit(X, None)
    assert shifted.calls == calls
    # the call for step s returns steps s..H, so step s gains 10 from s calls
    np.testing.assert_allclose(shifted.forecasts_,
                               plain.forecasts_ + 10 * np.arange(1, H + 1)[:, None])


def test_future_rows_of_another_shape_still_ask_an_exogenous_pipeline_for_a_new_forecast():
    est = _exogenous_estimator(H=3).set_params(prediction_horizon=2)
    forecast = est.predict_forecast(supporting_features=np.zeros((3, 2)))  # 2 rows expected: unused
    assert forecast is not est.forecasts_ and forecast.shape == (2, 1)


def test_forecast_without_rows_is_the_stored_one_and_a_horizon_below_one_is_refused():
    est = _exogenous_estimator()
    assert est.predict() is est.forecasts_
    assert est.predict_forecast() is est.forecasts_
    with pytest.raises(ValueError, match="prediction_horizon must be an integer of at least 1"):
        est.set_params(prediction_horizon=0).fit(_series(), None)


def test_construction_checks_and_defaults():
    est = Regressor()
    assert (est.is_exogenous_pipeline_, est.debug, est.use_target_columns_) == (False, False, True)
    assert est.forecasts_ is None and est.exogenous_imputer is None and repr(est) == "None"
    assert est.get_estimators == [None]
    assert Regressor(feature_columns=[0, 1, 2], target_columns=[0]).is_exogenous_pipeline_
    assert not Regressor(feature_columns=[1, 0], target_columns=[0, 1]).is_exogenous_pipeline_
    with pytest.raises(RuntimeError, match="Row mean center is not supported"):
        Regressor(feature_columns=[0, 1], target_columns=[0], row_mean_center=True)
    with pytest.raises(Exception, match="TAVORITSLIBS0058E"):
        Regressor(time_column=0, feature_columns=[0, 1], target_columns=[0], row_mean_center=True)


@pytest.mark.parametrize(
    "kwargs, error, text",
    [
        ({"feature_columns": [0, 1]}, ValueError, "they must both be specified"),
        ({"feature_columns": [0, 5], "target_columns": [0]}, ValueError, "feature_columns holds 5"),
        ({"regressor": LinearRegression()}, ValueError, "regressor must be a pipeline"),
        # row-mean centring reads the one step of its pipeline
        ({"row_mean_center": True, "regressor": LinearRegression()}, AttributeError,
         "must be a pipeline of one step"),
        ({"row_mean_center": True, "regressor": None}, AttributeError, "must be a pipeline of one step"),
        ({"row_mean_center": True, "regressor": _pipeline(3)}, ValueError, "TAVORITSLIBS0013E"),
        # windows of the look-back's length are cut by the exogenous and row-mean rolling
        ({"lookback_window": 0, "feature_columns": [0, 1, 2], "target_columns": [0]}, ValueError,
         "lookback_window must be an integer of at least 1"),
        ({"lookback_window": -1, "feature_columns": [0, 1], "target_columns": [1]}, ValueError,
         "lookback_window must be an integer of at least 1"),
        ({"lookback_window": 0, "row_mean_center": True, "regressor": _one_step()}, ValueError,
         "lookback_window must be an integer of at least 1"),
    ],
)
def test_fit_refuses_unusable_settings(kwargs, error, text):
    kwargs = {"regressor": _pipeline(3), "lookback_window": 3, **kwargs}
    with pytest.raises(error, match=text):
        Regressor(**kwargs).fit(_series(), None)


@pytest.mark.parametrize("features, targets", [(None, None), ([0, 1], [1, 0])])
@pytest.mark.parametrize("look_back, cached_rows", [(0, 60), (False, 60), (-2, 58)])
def test_a_plain_pipeline_keeps_the_rows_a_look_back_below_one_slices(features, targets,
                                                                      look_back, cached_rows):
    """The pipeline cuts its own windows: the look-back only slices the rows kept from the end."""
    X = _series(80)
    kwargs = dict(regressor=_pipeline(3), prediction_horizon=3)
    est = Regressor(features, targets, lookback_window=look_back, **kwargs).fit(X[:60], None)
    whole = Regressor(features, targets, lookback_window=60, **kwargs).fit(X[:60], None)
    np.testing.assert_array_equal(est.cached_last_window_train_set_, X[60 - cached_rows : 60])
    np.testing.assert_allclose(est.forecasts_, whole.forecasts_)
    for kind in ("forecast", "rowwise"):
        np.testing.assert_allclose(est.predict(X[60:70], kind), whole.predict(X[60:70], kind))


# refusals that are also the error the regressor's own steps meet: selecting a column
# that X lacks (IndexError), making a method name of a prediction type (TypeError)
@pytest.mark.parametrize("call, error", [
    (lambda: Regressor([0, 5], [0], _pipeline(3), 3).fit(_series(), None), IndexError),
    (lambda: Regressor([0, 1.0], [0], _pipeline(3), 3).fit(_series(), None), IndexError),
    (lambda: Regressor([0, 1], [7], _pipeline(3), 3).fit(_series(), None), IndexError),
    (lambda: Regressor([0, -4], [0], _pipeline(3), 3).fit(_series(), None), IndexError),
    (lambda: _exogenous_estimator().predict(prediction_type=5), TypeError),
    (lambda: _exogenous_estimator().predict(prediction_type=b"forecast"), TypeError),
    (lambda: Regressor(regressor=_pipeline(3), lookback_window=3).fit(_series()[:, 0], None), IndexError),
    (lambda: Regressor([0], [0], _pipeline(3), 3).fit(_series()[:, 0], None), IndexError),
    # rolling prediction at the end of the fit reads the pipeline's steps
    (lambda: Regressor(regressor=LinearRegression(), lookback_window=3).fit(_series(), None),
     AttributeError),
    (lambda: Regressor(lookback_window=3).fit(_series(), None), AttributeError),
], ids=["feature-5", "feature-1.0", "target-7", "feature--4", "type-int", "type-bytes", "series-1d", "series-1d-columns",
        "bare-model", "no-regressor"])
def test_refusals_are_also_the_error_of_the_step_they_spare(call, error):
    with pytest.raises(error) as caught:
        call()
    assert isinstance(caught.value, ValueError)


@pytest.mark.parametrize("features, targets, positions, row_mean", [
    ([0, -1], [-1], ([0, 2], [2]), False),
    ([-3, -2, -1], [-2], ([0, 1, 2], [1]), False),
    ([0, -2], [-2, 0], ([0, 1], [1, 0]), False),
    ([-1, 0], [0, -1], ([2, 0], [0, 2]), True),
])
def test_negative_column_indices_count_from_the_end(features, targets, positions, row_mean):
    X = _series()
    kwargs = dict(lookback_window=3, prediction_horizon=3, row_mean_center=row_mean,
                  regressor=_one_step() if row_mean else _pipeline(3))
    est = Regressor(features, targets, **kwargs).fit(X[:60], None)
    want = Regressor(*positions, **kwargs).fit(X[:60], None)
    assert (est.feature_columns_, est.target_columns_) == (features, targets)
    assert est.is_exogenous_pipeline_ == want.is_exogenous_pipeline_
    np.testing.assert_allclose(est.forecasts_, want.forecasts_, rtol=1e-12)
    for kind in ("forecast", "rowwise"):
        np.testing.assert_allclose(est.predict(X[60:70], kind), want.predict(X[60:70], kind), rtol=1e-12)


# the roles are compared by index value: -1 and the last position would be two columns
@pytest.mark.parametrize("features, targets, pair", [
    ([0, 2], [-1], "target_columns holds -1 and feature_columns holds 2"),
    ([0, -1], [2], "target_columns holds 2 and feature_columns holds -1"),
    ([2, 0, -1], [2, -1], "feature_columns holds -1 and feature_columns holds 2"),
])
def test_a_negative_index_and_its_twin_are_refused(features, targets, pair):
    with pytest.raises(IndexError, match=pair) as caught:
        Regressor(features, targets, _pipeline(3), 3).fit(_series(), None)
    assert isinstance(caught.value, ValueError)


@pytest.mark.parametrize("look_back", [0, False, -2])
@pytest.mark.parametrize("kind", ["forecast", "rowwise", "rowwise_2d"])
def test_an_exogenous_pipeline_refuses_a_look_back_below_one_at_prediction(look_back, kind):
    """The exogenous rolling cuts windows of the look-back read at each prediction."""
    X = _series()
    est = Regressor([0, 1, 2], [0], _pipeline(3), lookback_window=3, prediction_horizon=3).fit(X[:60], None)
    est.set_params(lookback_window=look_back)
    with pytest.raises(ValueError, match="lookback_window must be an integer of at least 1"):
        est.predict(X[60:70], kind)


def test_a_regressor_that_is_no_estimator_fails_as_copying_it_does():
    with pytest.raises(TypeError, match="Cannot clone object"):
        Regressor(regressor="model", lookback_window=3).fit(_series(), None)


class _TextForm:
    """A prediction type that is no str but formats as one."""

    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


@pytest.mark.parametrize("kind", ["forecast", "rowwise"])
def test_prediction_type_is_taken_by_its_text_form(kind):
    est = _exogenous_estimator()
    X = _series()[:5]
    np.testing.assert_array_equal(est.predict(X, prediction_type=_TextForm(kind)),
                                  est.predict(X, prediction_type=kind))


def test_prediction_entry_checks():
    est = _exogenous_estimator()
    with pytest.raises(ValueError, match="TAVORITSLIBS0090E"):
        est.predict(supporting_features=[[0.0, 0.0]] * 3)
    X = _series()[:4].copy()
    X[1, 0] = np.nan
    with pytest.raises(Exception, match="TAVORITSLIBS0067E"):
        est.predict(X, prediction_type="nothing")
    with pytest.raises(ValueError, match="TAVORITSLIBS0011E"):
        est.predict(prediction_type="sliding_window")
    with pytest.raises(ValueError, match="TAVORITSLIBS0012E"):
        est.predict(prediction_type="rowwise")
    with pytest.raises(Exception, match="TAVORITSLIBS0055E.*3 columns"):
        est.predict(np.zeros((2, 2)))


def _row_mean_estimator():
    return Regressor(regressor=_one_step(), lookback_window=3, row_mean_center=True).fit(
        _series()[:, :2], None)


@pytest.mark.parametrize("call, text", [
    pytest.param(lambda: _fitted([0, 1], [0, 1], L=3, H=1).predict(None, "rowwise_2d"), "not subscriptable",
                 id="predict"),
    pytest.param(lambda: _fitted([0, 1], [0, 1], L=3, H=1).predict_rowwise_2d(None), "not subscriptable",
                 id="method"),
    pytest.param(lambda: _exogenous_estimator().predict(None, "rowwise_2d"), "not subscriptable",
                 id="exogenous"),
    # a direct call takes X as given: the columns of a list are not selected
    pytest.param(lambda: _exogenous_estimator().predict_rowwise_2d(_series(10).tolist()), "list indices",
                 id="list-exogenous"),
    pytest.param(lambda: _row_mean_estimator().predict_rowwise_2d(_series(10)[:, :2].tolist()), "list indices",
                 id="list-row-mean"),
])
def test_rowwise_2d_selects_columns_of_the_rows_as_given(call, text):
    with pytest.raises(TypeError, match=text):
        call()


def test_predictions_through_the_entry_take_rows_as_lists():
    est = _exogenous_estimator()
    X = _series(10)
    for kind in ("forecast", "rowwise", "rowwise_2d"):
        np.testing.assert_array_equal(est.predict(X.tolist(), kind), est.predict(X, kind))


@pytest.mark.parametrize("call", [
    pytest.param(lambda est: est.predict_rowwise_2d(_series()[:5].tolist()), id="list"),
    pytest.param(lambda est: Regressor(feature_columns=[0, 1], target_columns=[0, 1],
                                       regressor=_pipeline(3), lookback_window=3)
                 .predict_rowwise_2d(None), id="unfitted-None"),
])
def test_rowwise_2d_selects_the_feature_columns_of_x_as_given(call):
    # the feature columns are selected from X itself before the fitted pipeline is read
    with pytest.raises(TypeError, match="list indices|not subscriptable"):
        call(_fitted([0, 1], [0, 1], L=3, H=1))


def test_forecast_from_new_rows_uses_only_the_last_window():
    est = _exogenous_estimator()
    X = _series(120)[80:]
    np.testing.assert_allclose(est.predict(X), est.predict(X[-3:]))
    rowwise = est.predict(X[:5], prediction_type="rowwise")
    assert rowwise.shape == (5, 3, 1)
    # inside the history the windows roll on with the real exogenous values
    np.testing.assert_allclose(rowwise[0], est.predict(X[:1], supporting_features=X[1:4, 1:]))


def test_before_fit():
    est = Regressor(regressor=_pipeline(3), lookback_window=3)
    assert est.predict() is None
    with pytest.raises(NotFittedError):
        est.predict(_series()[:3], prediction_type="rowwise")
    with pytest.raises(Exception, match="TAVORITSLIBS0055E"):
        est.predict(_series()[:3])


def test_adjust_indices_takes_the_given_lists_and_none_passes_arrays_through():
    est = _fitted([0, 1], [0, 1])
    targets, features = [1, 0], [0, 1]
    est._adjust_indices(targets, features)
    assert est.target_columns is targets and est.feature_columns is features
    X = _series(5)
    assert np.array_equal(est._output_data_transformation(X), X[:, [1, 0]])
    est._adjust_indices()
    assert est.target_columns == est.feature_columns == []
    assert est._input_data_transformation(X) is X and est._output_data_transformation(X) is X


def test_clone_pickle_and_concurrent_predictions():
    est = _exogenous_estimator()
    twin = clone(est)
    assert twin.get_params()["feature_columns"] == [0, 1, 2] and not hasattr(twin, "regressor_")
    restored = pickle.loads(pickle.dumps(est))
    X = _series(120)[80:]
    np.testing.assert_allclose(restored.predict(X), est.predict(X))
    jobs = [X[i : i + 10] for i in range(0, 30, 3)]
    want = [est.predict(x, prediction_type="rowwise") for x in jobs]
    with ThreadPoolExecutor(max_workers=4) as pool:
        got = list(pool.map(lambda x: est.predict(x, prediction_type="rowwise"), jobs * 3))
    for g, w in zip(got, want * 3):
        np.testing.assert_allclose(g, w)


def test_old_pickle_without_debug_attribute_predicts():
    est = _exogenous_estimator()
    state = est.__dict__.copy()
    del state["debug"]
    restored = Regressor.__new__(Regressor)
    restored.__setstate__(state)
    np.testing.assert_allclose(restored.predict(), est.forecasts_)


def test_row_mean_centring_reads_data_of_either_byte_order():
    X = _series()[:, :2]
    common = dict(regressor=_one_step(Ridge(alpha=1e-3)), lookback_window=4, prediction_horizon=2,
                  row_mean_center=True)
    native = Regressor(**common).fit(X, None)
    swapped = Regressor(**common).fit(X.astype(X.dtype.newbyteorder()), None)
    np.testing.assert_allclose(swapped.forecasts_, native.forecasts_, rtol=1e-12)


@pytest.mark.parametrize("features, targets", [
    (np.array([0, 1, 2]), np.array([0])), (pd.Index([0, 1, 2]), pd.Index([0])),
])
def test_column_roles_take_any_list_form(features, targets):
    est = Regressor(feature_columns=features, target_columns=targets, regressor=_pipeline(3),
                    lookback_window=3, prediction_horizon=2)
    assert est.is_exogenous_pipeline_
    assert est.fit(_series(), None).forecasts_.shape == (2, 1)
    assert est.feature_columns_ == [0, 1, 2] and est.target_columns_ == [0]


@pytest.mark.parametrize("call", [
    pytest.param(lambda: Regressor(regressor=_pipeline(3), lookback_window=3.0).fit(_series(), None),
                 id="fit-float-look-back"),
    pytest.param(lambda: Regressor([0, 1, 2], [0], _pipeline(3), lookback_window=3.0).fit(_series(), None),
                 id="fit-float-look-back-exogenous"),
    pytest.param(lambda: Regressor(regressor=_pipeline(3), prediction_horizon=2.0).fit(_series(), None),
                 id="fit-float-horizon"),
    pytest.param(lambda: get_future_exogenous_input(SimpleImputer().fit(np.ones((2, 1))), None,
                                                    np.ones((2, 1)), [0], 2.0), id="future-rows-float-horizon"),
])
def test_window_lengths_that_are_no_integers_raise_type_errors(call):
    with pytest.raises(TypeError, match="must be an integer") as caught:
        call()
    assert isinstance(caught.value, ValueError)


def test_a_bool_window_length_or_horizon_counts_as_its_integer():
    est = Regressor(regressor=_pipeline(1), lookback_window=True, prediction_horizon=True).fit(_series(), None)
    assert est.forecasts_.shape == (1, 3) and est.cached_last_window_train_set_.shape == (1, 3)
    future = get_future_exogenous_input(SimpleImputer().fit(np.ones((2, 1))), None, np.ones((2, 1)), [0], True)
    assert future.shape == (1, 1)
    with pytest.raises(ValueError, match="prediction_horizon must be an integer of at least 1"):
        Regressor(regressor=_pipeline(1), prediction_horizon=False).fit(_series(), None)


@pytest.mark.parametrize("horizon", [0, -1, False])
def test_fit_over_no_step_is_the_type_error_of_a_forecast_of_none(horizon):
    with pytest.raises(TypeError, match="prediction_horizon must be an integer of at least 1") as caught:
        Regressor(regressor=_pipeline(3), lookback_window=3, prediction_horizon=horizon).fit(_series(), None)
    assert isinstance(caught.value, ValueError)
