"""The forecasting toolkit's linear-regression and L2F forecasters."""
import numpy as np
import pytest

import tavori_ts_libs  # noqa: F401  (puts the toolkit stand-ins on the path)
from qlix.methods.l2f.l2f_scalable import NormedL2F
from qlix.methods.regression.regression import LinearRegression
from sklearn.linear_model import LinearRegression as SklearnLinearRegression


def test_linear_regression_matches_least_squares_on_lags():
    rng = np.random.default_rng(1)
    X = np.cumsum(rng.normal(size=(60, 2)), axis=0)
    model = LinearRegression(feature_columns=[1, 0], lookback_window=3).fit(X)
    S = X[:, [1, 0]]
    rows = np.stack([S[i:i + 3].ravel() for i in range(len(S) - 3)])
    direct = SklearnLinearRegression().fit(rows, S[3:])
    np.testing.assert_allclose(model.predict(X)[0], direct.predict(S[-3:].ravel()[None])[0])


@pytest.mark.parametrize("level, slope", [(0.0, 1.0), (1000.0, -0.5)])
def test_l2f_continues_a_line_at_any_level(level, slope):
    line = level + slope * np.arange(40.0)
    forecast = NormedL2F(lookback_window=5, prediction_horizon=3).fit(line).predict(line)
    np.testing.assert_allclose(forecast[:, 0], level + slope * np.arange(40, 43), rtol=1e-4, atol=1e-3)


@pytest.mark.parametrize("cls, settings, message", [
    (LinearRegression, {"lookback_window": 0}, "lookback_window"),
    (NormedL2F, {"feature_columns": [3]}, "feature_columns"),
    (NormedL2F, {"lookback_window": 50}, "more than lookback_window"),
    (LinearRegression, {"lookback_window": True}, "lookback_window"),
    (NormedL2F, {"prediction_horizon": True}, "prediction_horizon"),
    (LinearRegression, {"feature_columns": [0.5]}, "feature_columns"),
    (NormedL2F, {"feature_columns": ["a"]}, "feature_columns"),
])
def test_bad_settings_name_the_argument(cls, settings, message):
    with pytest.raises(ValueError, match=message):
        cls(**settings).fit(np.ones((20, 2)))


@pytest.mark.parametrize("cls", [LinearRegression, NormedL2F])
def test_predict_on_another_number_of_columns_names_x(cls):
    model = cls(lookback_window=3).fit(np.cumsum(np.ones((20, 2)), axis=0))
    with pytest.raises(ValueError, match="X has 1 feature column.*fitted on 2"):
        model.predict(np.arange(10.0))
