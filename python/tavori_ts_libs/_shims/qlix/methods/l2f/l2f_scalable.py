"""Normalised L2F forecaster: every window is scaled by its own mean and standard
deviation, a ridge map learns the scaled next row from the scaled window, and
forecasts are scaled back, so one model serves series of any level and spread."""
import numpy as np

from qlix._lags import LagForecaster


class NormedL2F(LagForecaster):
    """Window-normalised ridge forecaster of the feature columns.

    Parameters
    ----------
    feature_columns : list of int or None, default None
    lookback_window : int, default 8
    prediction_horizon : int, default 1
    alpha : float, default 1e-3
        Ridge penalty.
    """

    def __init__(self, feature_columns=None, lookback_window=8, prediction_horizon=1, alpha=1e-3):
        self.feature_columns = feature_columns
        self.lookback_window = lookback_window
        self.prediction_horizon = prediction_horizon
        self.alpha = alpha

    @staticmethod
    def _scale(windows):
        # windows: (W, L, F); per window and column
        mean = windows.mean(axis=1, keepdims=True)
        sd = windows.std(axis=1, keepdims=True)
        return mean, np.where(sd > 0, sd, 1.0)

    def _fit_windows(self, rows, targets, series):
        if not (np.isfinite(self.alpha) and self.alpha >= 0):
            raise ValueError(f"alpha must be zero or positive, got {self.alpha!r}")
        F = series.shape[1]
        windows = rows.reshape(len(rows), self.lookback_window, F)
        mean, sd = self._scale(windows)
        Z = ((windows - mean) / sd).reshape(len(rows), -1)
        T = (targets - mean[:, 0, :]) / sd[:, 0, :]
        A = Z.T @ Z + self.alpha * np.eye(Z.shape[1])
        self.coef_ = np.linalg.solve(A, Z.T @ T)

    def _predict_window(self, window):
        mean, sd = self._scale(window[None])
        z = ((window[None] - mean) / sd).reshape(1, -1)
        return (z @ self.coef_)[0] * sd[0, 0] + mean[0, 0]
