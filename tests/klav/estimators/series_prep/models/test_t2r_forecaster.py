"""Trend-to-residual forecaster: held to a direct least-squares loop, to
statsmodels' order selection and moving-average weights, and to the
scikit-learn conventions."""
import pickle
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from scipy.special import ndtri
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from statsmodels.tsa.ar_model import ar_select_order
from statsmodels.tsa.arima_process import arma2ma

from tavori_ts_libs.klav.estimators.series_prep.models.T2RForecaster import T2RForecaster


def _ar_trend_series(n, seed, phi=(0.6, -0.3), slope=0.05):
    rng = np.random.default_rng(seed)
    e = rng.normal(size=n)
    z = np.zeros(n)
    for t in range(len(phi), n):
        z[t] = sum(p * z[t - j - 1] for j, p in enumerate(phi)) + e[t]
    return 1.0 + slope * np.arange(n) + z


def _reference(train, new, trend, p, steps):
    """Direct loop: trend by polyfit or differences, AR(p) by lstsq on an
    explicit lag matrix, recursive forecasts from every origin in ``new``."""
    n = len(train)
    if trend == "Linear":
        b, a = np.polyfit(np.arange(n), train, 1)
        z = train - (a + b * np.arange(n))
    else:
        mu = np.diff(train).mean()
        z = np.diff(train) - mu
    lags = np.array([[z[t - j] for j in range(1, p + 1)] for t in range(p, len(z))])
    phi = np.linalg.lstsq(lags, z[p:], rcond=None)[0]
    series = np.concatenate([train, new])
    out = []
    for origin in range(n, n + len(new) + 1):
        if trend == "Linear":
            zs = list(series[:origin] - (a + b * np.arange(origin)))
        else:
            zs = list(np.diff(series[:origin]) - mu)
        level, row = series[origin - 1], []
        for h in range(1, steps + 1):
            zn = sum(phi[j] * zs[-j - 1] for j in range(p))
            zs.append(zn)
            if trend == "Linear":
                row.append(a + b * (origin + h - 1) + zn)
            else:
                level = level + mu + zn
                row.append(level)
        out.append(row)
    return np.array(out), phi


@pytest.mark.parametrize("trend", ["Linear", "Difference"])
def test_forecasts_match_a_direct_loop(trend):
    y = _ar_trend_series(90, seed=1)
    train, new = y[:70], y[70:]
    model = T2RForecaster(trend=trend, lookback_win=3, prediction_win=4).fit(train[:, None])
    expected, phi = _reference(train, new, trend, 3, 4)
    np.testing.assert_allclose(model.ar_coef_, phi, rtol=1e-10)
    np.testing.assert_allclose(model.predict_multi_step_sliding_window(new[:, None], 4),
                               expected[:-1], rtol=1e-10)
    np.testing.assert_allclose(model.predict_sliding_window(new[:, None]), expected[:-1, 0],
                               rtol=1e-10)
    np.testing.assert_allclose(model.predict(X=new[:, None]), expected[-1], rtol=1e-10)
    np.testing.assert_allclose(model.predict(), _reference(train, new[:0], trend, 3, 4)[0][0],
                               rtol=1e-10)


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_auto_lookback_is_statsmodels_aic_order(seed):
    y = _ar_trend_series(160, seed)
    model = T2RForecaster().fit(y[:, None])
    t = np.arange(len(y))
    residuals = y - np.polyval(np.polyfit(t, y, 1), t)
    chosen = ar_select_order(residuals, 12, ic="aic", trend="n").ar_lags
    assert model.lookback_win_ == chosen[-1]
    assert model.i_lookback_win == chosen[-1]


@pytest.mark.parametrize("trend", ["Linear", "Difference"])
def test_intervals_widen_with_the_psi_weights(trend):
    y = _ar_trend_series(120, seed=3)
    model = T2RForecaster(trend=trend, lookback_win=2, prediction_win=6).fit(y[:, None])
    psi = arma2ma(np.r_[1.0, -model.ar_coef_], [1.0], lags=6)
    if trend == "Difference":
        psi = np.cumsum(psi)
    half = ndtri(0.975) * model.sigma_ * np.sqrt(np.cumsum(psi ** 2))
    bounds = model.predict_interval()
    centre = model.predict()
    np.testing.assert_allclose(bounds, np.column_stack([centre - half, centre + half]),
                               rtol=1e-10)
    assert np.all(np.diff(bounds[:, 1] - bounds[:, 0]) > 0)
    # The target column alone, 1-D, gives the intervals after those rows.
    new = y[-5:]
    np.testing.assert_allclose(model.predict_interval(new)[:, 0] + half,
                               model.predict(X=new[:, None]), rtol=1e-10)


def test_exogenous_columns_are_carried_and_target_is_read():
    y = _ar_trend_series(80, seed=4)
    X = np.column_stack([np.sin(np.arange(80)), y])
    model = T2RForecaster(target_columns=[1], feature_columns=[0, 1], lookback_win=2)
    model.fit(X)
    alone = T2RForecaster(lookback_win=2).fit(y[:, None])
    assert model.n_features_in_ == 2
    np.testing.assert_allclose(model.predict(supporting_features=None), alone.predict())
    np.testing.assert_allclose(model.predict_sliding_window(X[-6:]),
                               alone.predict_sliding_window(y[-6:, None]))
    with pytest.raises(ValueError, match="2 columns"):
        model.predict(X=X[:, :1].reshape(-1, 1).repeat(3, axis=1))


@pytest.mark.parametrize("settings, X, match", [
    ({"trend": "Cubic"}, None, "trend must be one of"),
    ({"residual": "Tree"}, None, "residual must be one of"),
    ({"lookback_win": "AUTO"}, None, "lookback_win"),
    ({"lookback_win": 0}, None, "lookback_win"),
    ({"lookback_win": 2.0}, None, "lookback_win"),
    ({"target_columns": [0, 1]}, None, "target_columns"),
    ({"target_columns": [True]}, None, "target_columns"),
    ({"target_columns": 0}, None, "target_columns"),
    ({"target_columns": [1.0]}, None, "target_columns"),
    ({"lookback_win": 10}, np.arange(15.0)[:, None], "at least 21 rows"),
    ({}, np.r_[np.arange(20.0), np.nan][:, None], "NaN"),
])
def test_bad_settings_and_data_are_refused(settings, X, match):
    X = np.arange(40.0)[:, None] if X is None else X
    with pytest.raises(ValueError, match=match):
        T2RForecaster(**settings).fit(X)


@pytest.mark.parametrize("call", [
    lambda m: m.predict(),
    lambda m: m.predict_interval(),
    lambda m: m.predict_sliding_window(np.ones((3, 1))),
    lambda m: m.predict_multi_step_sliding_window(np.ones((3, 1)), 2),
])
def test_not_fitted(call):
    with pytest.raises(NotFittedError):
        call(T2RForecaster())


@pytest.mark.parametrize("lookback, before", [("auto", 1), (5, 5), (True, 1)])
def test_i_lookback_win_is_readable_from_construction(lookback, before):
    model = T2RForecaster(lookback_win=lookback)
    assert model.i_lookback_win == before
    model.fit(_ar_trend_series(60, seed=5)[:, None])
    assert model.i_lookback_win == model.lookback_win_


def test_clone_pickle_and_set_params():
    y = _ar_trend_series(80, seed=6)[:, None]
    model = T2RForecaster(lookback_win=2, prediction_win=5).fit(y)
    copy = clone(model)
    assert copy.get_params() == model.get_params() and not hasattr(copy, "lookback_win_")
    restored = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(restored.predict(), model.predict())
    before = model.predict()
    model.set_params(trend="Difference", prediction_win=3)
    np.testing.assert_array_equal(model.predict()[:3], before[:3])  # until the next fit
    assert model.fit(y).predict().shape == (3,) and model.trend_ == "Difference"


def test_predicts_from_several_threads():
    y = _ar_trend_series(100, seed=7)
    model = T2RForecaster().fit(y[:70, None])
    new = y[70:, None]
    expected = [model.predict_multi_step_sliding_window(new[:k], 3) for k in range(1, 30)]
    with ThreadPoolExecutor(4) as pool:
        got = list(pool.map(lambda k: model.predict_multi_step_sliding_window(new[:k], 3),
                            range(1, 30)))
    for a, b in zip(expected, got):
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("call", [
    lambda m: m.set_params(prediction_win=0).predict(),
    lambda m: m.set_params(prediction_win=2.0).predict_interval(),
    lambda m: m.predict_multi_step_sliding_window(np.ones((3, 1)), 0),
])
def test_bad_horizon_is_refused_when_used(call):
    model = T2RForecaster().fit(_ar_trend_series(40, seed=8)[:, None])
    with pytest.raises(ValueError, match="prediction_win must be an integer"):
        call(model)
