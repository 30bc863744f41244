"""SARIMAModel: its parameters, the model it builds, its three kinds of
prediction held to statsmodels directly, and forecasts of real series."""
import copy
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.utils.validation import check_is_fitted
from statsmodels.tsa.statespace.sarimax import SARIMAX

from tavori_ts_libs.deps.klav.series_prep.models import sarima
from tavori_ts_libs.deps.klav.series_prep.models.sarima import SARIMAModel


def _ar_series(n, seed, level=50.0):
    rng = np.random.default_rng(seed)
    y = np.zeros(n)
    for t in range(1, n):
        y[t] = 0.6 * y[t - 1] + rng.standard_normal()
    return level + y


@pytest.fixture(scope="module")
def series():
    """Training matrix (target in column 1) and five new rows."""
    y = _ar_series(125, 0)
    X = np.column_stack([np.arange(125.0), y, -y])
    return X[:120], X[120:]


@pytest.fixture(scope="module")
def fitted(series):
    return SARIMAModel(target_columns=[1], pred_win=2, p=1, q=0).fit(series[0])


def _reference(train, **fit_kwargs):
    """The same model fitted with statsmodels directly."""
    return SARIMAX(train.reshape(-1, 1), order=(1, 0, 0), seasonal_order=(0, 0, 0, 0),
                   trend="c").fit(method="lbfgs", maxiter=35, disp=0)


def test_defaults_and_parameters():
    m = SARIMAModel()
    assert m.get_params() == dict(
        time_column=[0], feature_columns=[0], target_columns=[0], pred_win=1, p=2, d=0, q=1,
        P=0, D=0, Q=0, s=0, trend="c", method="lbfgs", transparams=True, maxiter=35)
    assert m.target_columns is SARIMAModel().target_columns  # one shared default list
    m2 = clone(m.set_params(p=3, s=12))
    assert (m2.p, m2.s) == (3, 12) and not hasattr(m2, "model_")


def test_unfitted_model():
    m = SARIMAModel()
    with pytest.raises(Exception, match="^model is not fitted$") as info:
        m.predict(None)
    assert type(info.value) is Exception
    with pytest.raises(NotFittedError):
        check_is_fitted(m)


def test_more_than_one_target_is_refused(series):
    with pytest.raises(Exception, match="^Only supported univariate prediction$") as info:
        SARIMAModel(target_columns=[0, 1]).fit(series[0])
    assert type(info.value) is Exception


def test_fit_builds_model_with_constant(series, fitted):
    """The constant reaches the model: an intercept is estimated, and the
    forecasts far ahead return to the series' level instead of to 0."""
    train = series[0]
    assert fitted.model_.k_trend == 1 and "intercept" in fitted.model_.param_names
    ref = _reference(train[:, 1])
    np.testing.assert_allclose(fitted.fitted_model_.params, ref.params, rtol=1e-6)
    check_is_fitted(fitted)
    far = copy.deepcopy(fitted).set_params(pred_win=200).predict(None)[-1]
    assert abs(far - train[:, 1].mean()) < 1.0
    plain = SARIMAModel(target_columns=[1], p=1, q=0, trend="n").fit(train - train.mean(axis=0))
    assert plain.model_.k_trend == 0


def test_fit_keywords(monkeypatch, series):
    seen = {}

    class Spy(SARIMAX):
        def __init__(self, endog, **kwargs):
            seen["model"] = kwargs
            super().__init__(endog, **kwargs)

        def fit(self, **kwargs):
            seen["fit"] = kwargs
            return super().fit(**kwargs)

    monkeypatch.setattr(sarima, "SARIMAX", Spy)
    frame = pd.DataFrame(series[0], columns=["t", "y", "z"])
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no keyword the optimiser would ignore
        m = SARIMAModel(target_columns=[2], p=1, d=1, q=0, P=1, D=0, Q=1, s=4, trend="t",
                        transparams=False, maxiter=5).fit(frame)
    assert seen["model"] == dict(order=(1, 1, 0), seasonal_order=(1, 0, 1, 4), trend="t",
                                 enforce_stationarity=False, enforce_invertibility=False)
    assert seen["fit"] == dict(method="lbfgs", maxiter=5, full_output=0, disp=0)
    np.testing.assert_array_equal(m.model_.endog[:, 0], series[0][:, 2])  # third column


def test_forecast(series, fitted):
    train, new = series
    ref = _reference(train[:, 1])
    params = fitted.fitted_model_.params.copy()
    for X in (None, new[:0], pd.DataFrame(new[:0])):
        np.testing.assert_allclose(fitted.predict(X), ref.forecast(2), rtol=1e-6)
    after = fitted.predict(new)
    assert after.shape == (2,)
    np.testing.assert_allclose(after, ref.extend(new[:, 1:2]).forecast(2), rtol=1e-6)
    np.testing.assert_array_equal(fitted.predict(pd.DataFrame(new)), after)  # and again
    for other in ("forecast", "another", None):
        np.testing.assert_array_equal(fitted.predict(new, prediction_type=other), after)
    np.testing.assert_array_equal(fitted.fitted_model_.params, params)
    assert fitted.fitted_model_.nobs == len(train)


@pytest.mark.parametrize("rows,count", [(5, 4), (2, 1), (1, 0)])
def test_sliding(series, fitted, rows, count):
    new = series[1][:rows]
    got = fitted.predict(new, prediction_type="sliding")
    assert len(got) == count
    for i in range(count):  # forecast i is made after rows 0 .. i - 1
        np.testing.assert_allclose(got[i], fitted.predict(new[:i]), rtol=1e-9)


def test_training_predictions_ignore_X(series, fitted):
    got = fitted.predict(series[1], prediction_type="training")
    np.testing.assert_array_equal(got, fitted.fitted_model_.predict(dynamic=False))
    np.testing.assert_array_equal(got, fitted.predict(None, prediction_type="training"))
    assert got.shape == (len(series[0]),)


def test_pickle_round_trip(series, fitted):
    again = pickle.loads(pickle.dumps(fitted))
    np.testing.assert_array_equal(again.predict(series[1]), fitted.predict(series[1]))


# ---- real series ---------------------------------------------------------------------

def test_monthly_co2_held_out_two_years():
    """With the season from guess_period and a drift constant, the two held-out
    years are forecast far better than by repeating the last year."""
    from statsmodels import datasets

    from tavori_ts_libs.deps.klav.series_prep.utils.cycle_finder import guess_period

    co2 = datasets.co2.load_pandas().data["co2"].interpolate().resample("MS").mean().to_numpy()
    train, test = co2[-120:-24], co2[-24:]
    s = guess_period(train)
    assert s == 12
    m = SARIMAModel(pred_win=24, p=1, d=0, q=0, P=1, D=1, Q=1, s=s).fit(train.reshape(-1, 1))
    error = np.abs(m.predict(None) - test).mean()
    naive = np.abs(np.tile(train[-12:], 2) - test).mean()
    assert error < 0.25 * naive


def test_sunspots_one_year_ahead():
    """Walk-forward one-year-ahead forecasts of the last twenty years beat the
    last year's value."""
    from statsmodels import datasets

    y = datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy()
    train, test = y[:-20].reshape(-1, 1), y[-20:].reshape(-1, 1)
    m = SARIMAModel(p=2, q=1).fit(train)
    got = m.predict(test, prediction_type="sliding")[:, 0]
    naive = np.concatenate([train[-1:, 0], test[:-1, 0]])
    assert np.abs(got - test[:, 0]).mean() < 0.7 * np.abs(naive - test[:, 0]).mean()


# X, target_columns, error, message: the type NumPy's indexing or len() gives
# (the clearer error is also a ValueError), and the refusals of no rows or columns
@pytest.mark.parametrize("X, targets, error, match", [
    (np.arange(10.0), [0], IndexError, r"X must be a 2-D matrix .*shape \(10,\)"),
    (np.ones((20, 2)), [2], IndexError, r"target_columns \[2\] for X of shape \(20, 2\)"),
    (np.ones((20, 2)), [0.0], IndexError, r"target_columns \[0\.0\]"),
    (None, [0], TypeError, "X must be a 2-D matrix .*got X of type NoneType"),
    ([[1.0], [2.0]], [0], TypeError, "got X of type list"),
    (np.ones((20, 2)), 0, TypeError, "target_columns must be a list of column positions, got 0"),
    (np.ones((20, 2)), None, TypeError, "target_columns must be a list of column positions, got None"),
    (np.empty((0, 3)), [1], ValueError, r"at least one training row .*shape \(0, 1\)"),
    (pd.DataFrame(), [0], ValueError, r"at least one training row .*shape \(0, 1\)"),
    (np.ones((20, 2)), [], ValueError, r"one column position; got a target of shape \(20, 0\)"),
])
def test_fit_refuses_bad_input_with_the_indexing_error_type(X, targets, error, match):
    with pytest.raises(error, match=match) as raised:
        SARIMAModel(target_columns=targets).fit(X)
    assert isinstance(raised.value, ValueError)


def test_predict_refuses_bad_rows_with_the_indexing_error_type(series, fitted):
    with pytest.raises(TypeError, match="for the sliding prediction; got None"):
        fitted.predict(None, prediction_type="sliding")
    for X, prediction_type in [(series[1][:, 1], "forecast"), (series[1][:, 1], "training"),
                               (series[1][:, :1], "sliding")]:
        with pytest.raises(IndexError, match="target_columns") as raised:
            fitted.predict(X, prediction_type=prediction_type)
        assert isinstance(raised.value, ValueError)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # NumPy: a column index on no rows
        np.testing.assert_array_equal(fitted.predict(np.empty((0, 0))), fitted.predict(None))
    assert fitted.predict(np.empty((0, 3)), prediction_type="sliding").shape == (0,)
