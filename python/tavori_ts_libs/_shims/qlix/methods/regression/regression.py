"""Linear-regression forecaster: each feature column's next value as a least-squares
linear function of the last ``lookback_window`` rows of all feature columns."""
import numpy as np

from qlix._lags import LagForecaster


class LinearRegression(LagForecaster):
    """Linear autoregression over the feature columns.

    Parameters
    ----------
    feature_columns : list of int or None, default None
        Columns forecast and used as inputs; None takes every column.
    lookback_window : int, default 5
    prediction_horizon : int, default 1
    fit_intercept : bool, default True

    Attributes
    ----------
    coef_ : ndarray (lookback_window * features [+ 1], features)
    """

    def __init__(self, feature_columns=None, lookback_window=5, prediction_horizon=1,
                 fit_intercept=True):
        self.feature_columns = feature_columns
        self.lookback_window = lookback_window
        self.prediction_horizon = prediction_horizon
        self.fit_intercept = fit_intercept

    def _design(self, rows):
        return np.hstack([rows, np.ones((len(rows), 1))]) if self.fit_intercept else rows

    def _fit_windows(self, rows, targets, series):
        self.coef_, *_ = np.linalg.lstsq(self._design(rows), targets, rcond=None)

    def _predict_window(self, window):
        return (self._design(window.reshape(1, -1)) @ self.coef_)[0]
