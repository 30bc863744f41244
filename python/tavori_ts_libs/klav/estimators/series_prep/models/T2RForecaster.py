"""Trend-to-residual forecaster of one target series.

`T2RForecaster` splits a series into a trend and a residual series and models
the residuals with a linear autoregression:

- trend "Linear": ``y[t] = a + b t + z[t]``, the line fitted by least squares
  over the training rows;
- trend "Difference": ``y[t] = y[t-1] + mu + z[t]``, a random walk whose drift
  ``mu`` is the mean first difference;
- residual "Linear": ``z[t] = phi_1 z[t-1] + ... + phi_p z[t-p] + e[t]``, fitted by
  least squares on the look-back windows of ``z``.  With ``lookback_win`` "auto"
  the order ``p`` is the one with the smallest Akaike information criterion,
  every candidate order fitted on the same rows.

Forecasts iterate the autoregression and add the trend back.  The forecast
error h steps ahead has the variance ``sigma^2 (psi_0^2 + ... + psi_{h-1}^2)``,
``psi`` the moving-average weights of the autoregression (cumulated once more
for the "Difference" trend, whose errors add up), which gives prediction
intervals that widen with the horizon.

The rows given to ``predict``, ``predict_interval`` and the sliding-window
methods are the observations that follow the training rows; the model keeps
the last training values so that a window reaching back before those rows is
complete.  Every h-step forecast is a linear map of the look-back window, so all
windows are cut at once by the C++ window gather and forecast with one matrix
product.
"""
import numpy as np
from scipy.special import ndtri
from sklearn.base import BaseEstimator
from sklearn.utils.validation import check_array, check_is_fitted

from tavori_ts_libs._native import window as _window
from tavori_ts_libs.klav.estimators.series_prep.models.base import KLAVTimeSeriesForecaster
from tavori_ts_libs.utils.arguments import is_whole_number

_TRENDS = {"linear": "Linear", "difference": "Difference"}
_RESIDUALS = {"linear": "Linear"}
# Largest order tried by the automatic look-back; a quarter of the residual
# rows caps it further on short series.
_AUTO_MAX_LOOKBACK = 12
_INTERVAL_COVERAGE = 0.95
_Z = float(ndtri(0.5 + _INTERVAL_COVERAGE / 2.0))


def _option(value, choices, argument):
    """Canonical name of a string option (case-insensitive), or ValueError."""
    if isinstance(value, str) and value.lower() in choices:
        return choices[value.lower()]
    raise ValueError(
        f"{argument} must be one of {sorted(choices.values())}, got {value!r}"
    )


def _lag_windows(z, first, count, lookback):
    """Windows ``z[i - lookback .. i - 1]`` (oldest first) for the positions
    ``first .. first + count - 1``: a (count, lookback) array."""
    offsets, columns = _window.block_taps(-lookback, lookback, np.zeros(1, dtype=np.int64))
    return _window.gather(np.ascontiguousarray(z, dtype=np.float64).reshape(-1, 1),
                          first, count, offsets, columns)


def _step_weights(coef, steps):
    """(p, steps) matrix W: ``window @ W[:, h - 1]`` is the h-step forecast of an
    autoregression with window-ordered coefficients ``coef`` (oldest lag first)."""
    p = len(coef)
    forms = np.eye(p)
    weights = np.empty((p, steps))
    for h in range(steps):
        nxt = coef @ forms
        weights[:, h] = nxt
        forms = np.vstack([forms[1:], nxt])
    return weights


def _psi_weights(ar_coef, steps):
    """Moving-average weights psi_0 .. psi_{steps-1} of an autoregression whose
    coefficients ``ar_coef`` are given lag 1 first."""
    psi = np.zeros(steps)
    psi[0] = 1.0
    for j in range(1, steps):
        k = min(j, len(ar_coef))
        psi[j] = ar_coef[:k] @ psi[j - 1::-1][:k]
    return psi


def _least_squares(A, b):
    coef, *_ = np.linalg.lstsq(A, b, rcond=None)
    return coef


class T2RForecaster(BaseEstimator, KLAVTimeSeriesForecaster):
    """Single-target forecaster: a linear or differenced trend plus a linear
    autoregression on the residuals.

    Parameters
    ----------
    trend : str, default "Linear"
        "Linear" (a fitted line) or "Difference" (a random walk with drift);
        case-insensitive.
    residual : str, default "Linear"
        Residual model; "Linear" (a least-squares autoregression) is the only one.
    lookback_win : "auto" or int, default "auto"
        Order of the autoregression, at least 1; "auto" chooses it from the data
        by the Akaike information criterion.
    prediction_win : int, default 12
        Steps forecast by `predict` and `predict_interval`.
    target_columns : list of int or None, default None
        One-element list naming the target column of the data; None means column 0.
    feature_columns : list of int or None, default None
        Columns the caller counts as features (the target and exogenous
        columns).  The model reads the target column only; the other columns
        are accepted so that every method takes the same column layout.

    Attributes
    ----------
    lookback_win_ : int
        Order of the fitted autoregression.
    ar_coef_ : ndarray of shape (lookback_win_,)
        Autoregression coefficients, lag 1 first.
    trend_coef_ : ndarray
        (intercept, slope) of the "Linear" trend, (drift,) of the "Difference" trend.
    sigma_ : float
        Standard deviation of the one-step residual errors.
    n_obs_ : int
        Number of training rows.
    history_ : ndarray
        The last ``lookback_win_ + 1`` (or fewer) training values of the target.
    n_features_in_ : int
        Number of columns of the training data.
    """

    def __init__(self, trend="Linear", residual="Linear", lookback_win="auto",
                 prediction_win=12, target_columns=None, feature_columns=None):
        self.trend = trend
        self.residual = residual
        self.lookback_win = lookback_win
        self.prediction_win = prediction_win
        self.target_columns = target_columns
        self.feature_columns = feature_columns

    # ------------------------------------------------------------------
    # Settings
    # ------------------------------------------------------------------
    @property
    def i_lookback_win(self):
        """Order of the autoregression: the fitted one, else the integer setting;
        1 (the smallest order) for an unfitted automatic look-back."""
        if hasattr(self, "lookback_win_"):
            return self.lookback_win_
        if self.lookback_win != "auto" and isinstance(self.lookback_win, (int, np.integer)):
            return int(self.lookback_win)
        return 1

    def _requested_lookback(self):
        """None for "auto", else the integer order; ValueError otherwise."""
        if isinstance(self.lookback_win, str) and self.lookback_win == "auto":
            return None
        if isinstance(self.lookback_win, (int, np.integer)) and self.lookback_win >= 1:
            return int(self.lookback_win)
        raise ValueError(f"lookback_win must be 'auto' or an integer of at least 1, "
                         f"got {self.lookback_win!r}")

    def _steps(self, value, argument="prediction_win"):
        # a bool is the integer it stands for, as for the look-back
        if (is_whole_number(value) or isinstance(value, (bool, np.bool_))) and value >= 1:
            return int(value)
        raise ValueError(f"{argument} must be an integer of at least 1, got {value!r}")

    def _target_index(self, n_columns):
        try:
            columns = [0] if self.target_columns is None else list(self.target_columns)
        except TypeError:  # a bare index rather than a list of one
            columns = []
        # A bool is an int to Python but a mask to NumPy: refuse it as a column.
        if len(columns) != 1 or not is_whole_number(columns[0]):
            raise ValueError("target_columns must name exactly one column, "
                             f"got {self.target_columns!r}")
        if not -n_columns <= columns[0] < n_columns:
            raise ValueError(f"target column {columns[0]} is outside the {n_columns} "
                             "columns of X")
        return columns[0]

    # ------------------------------------------------------------------
    # Fitting
    # ------------------------------------------------------------------
    def fit(self, X, y=None):
        """Fit the trend and the residual autoregression on the target column of X.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns)
            Rows in time order; the target column is ``target_columns[0]`` (0 by default).
        y : ignored

        Returns
        -------
        self

        Raises
        ------
        ValueError
            For an unknown option, a bad look-back, missing or infinite
            values, or too few rows for the look-back.  ``prediction_win`` is
            checked when `predict` or `predict_interval` uses it.
        """
        trend = _option(self.trend, _TRENDS, "trend")
        _option(self.residual, _RESIDUALS, "residual")
        requested = self._requested_lookback()
        X = check_array(X, dtype=np.float64, ensure_min_samples=1)
        series = X[:, self._target_index(X.shape[1])]
        n = len(series)

        if trend == "Linear":
            design = np.column_stack([np.ones(n), np.arange(n, dtype=np.float64)])
            trend_coef = _least_squares(design, series)
            z = series - design @ trend_coef
        else:
            steps = np.diff(series)
            trend_coef = np.array([steps.mean() if len(steps) else 0.0])
            z = steps - trend_coef[0]

        if requested is None:
            lookback = self._choose_lookback(z, n)
        else:
            lookback = requested
            self._check_rows(len(z), lookback, n)
        windows = _lag_windows(z, lookback, len(z) - lookback, lookback)
        targets = z[lookback:]
        coef = _least_squares(windows, targets)
        errors = targets - windows @ coef
        dof = max(len(targets) - lookback, 1)

        self.trend_ = trend
        self.trend_coef_ = trend_coef
        self.lookback_win_ = lookback
        self.ar_coef_ = coef[::-1].copy()
        self.sigma_ = float(np.sqrt(errors @ errors / dof))
        self.n_obs_ = n
        self.history_ = series[-(lookback + 1):].copy()
        self.n_features_in_ = X.shape[1]
        return self

    def _check_rows(self, n_residuals, lookback, n_rows):
        # Least squares needs more windows than coefficients.
        if n_residuals - lookback < lookback + 1:
            needed = 2 * lookback + 1 + (n_rows - n_residuals)
            raise ValueError(f"T2RForecaster needs at least {needed} rows of X for a "
                             f"look-back of {lookback}; got {n_rows}")

    def _choose_lookback(self, z, n_rows):
        """Order with the smallest AIC among 1 .. p_max, all fitted on the rows
        after the first p_max residuals."""
        p_max = min(_AUTO_MAX_LOOKBACK, max(1, len(z) // 4))
        self._check_rows(len(z), p_max, n_rows)
        windows = _lag_windows(z, p_max, len(z) - p_max, p_max)
        targets = z[p_max:]
        m = len(targets)
        best, best_aic = 1, np.inf
        for p in range(1, p_max + 1):
            A = windows[:, p_max - p:]
            errors = targets - A @ _least_squares(A, targets)
            rss = max(errors @ errors, np.finfo(float).tiny)
            aic = m * np.log(rss / m) + 2 * p
            if aic < best_aic:
                best, best_aic = p, aic
        return best

    # ------------------------------------------------------------------
    # Prediction
    # ------------------------------------------------------------------
    def _new_values(self, X):
        """Target values of the rows that follow the training rows (may be empty)."""
        check_is_fitted(self, "lookback_win_")
        if X is None:
            return np.zeros(0)
        X = check_array(X, dtype=np.float64, ensure_2d=False, ensure_min_samples=0,
                        force_all_finite=True)
        if X.ndim == 1:
            return X
        if X.ndim != 2 or X.shape[1] != self.n_features_in_:
            raise ValueError(f"X must be 1-D (the target column) or 2-D with "
                             f"{self.n_features_in_} columns, got shape {X.shape}")
        return X[:, self._target_index(X.shape[1])]

    def _paths(self, new, first_new, count, steps):
        """Forecasts 1 .. ``steps`` ahead from the origins ``first_new .. first_new
        + count - 1`` (positions among ``new``; an origin predicts that row and
        the ones after it): a (count, steps) array."""
        y = np.concatenate([self.history_, new])
        t0 = self.n_obs_ - len(self.history_)
        p = self.lookback_win_
        first = len(self.history_) + first_new
        if self.trend_ == "Linear":
            a, b = self.trend_coef_
            z = y - (a + b * (t0 + np.arange(len(y))))
        else:
            z = np.empty_like(y)
            z[0] = np.nan  # never read: a window starts at least one row in
            z[1:] = np.diff(y) - self.trend_coef_[0]
        windows = _lag_windows(z, first, count, p)
        resid = windows @ _step_weights(self.ar_coef_[::-1], steps)
        origins = first + np.arange(count)
        h = np.arange(1, steps + 1)
        if self.trend_ == "Linear":
            return a + b * (t0 + origins[:, None] + h[None, :] - 1) + resid
        return (y[origins - 1][:, None] + self.trend_coef_[0] * h[None, :]
                + np.cumsum(resid, axis=1))

    def predict(self, X=None, supporting_features=None):
        """Forecast the ``prediction_win`` steps after the training rows and X.

        Parameters
        ----------
        X : array-like or None
            Rows that follow the training rows, in the training layout (or the
            target column alone, 1-D); None or no rows forecasts from the end
            of the training rows.
        supporting_features : ignored
            Accepted for the forecaster interface; the model uses no exogenous input.

        Returns
        -------
        ndarray of shape (prediction_win,)
        """
        new = self._new_values(X)
        steps = self._steps(self.prediction_win)
        return self._paths(new, len(new), 1, steps)[0]

    def predict_interval(self, X=None):
        """Prediction intervals of the `predict` forecasts.

        Returns
        -------
        ndarray of shape (prediction_win, 2)
            Lower and upper bound of the 95 % interval of each step, from the
            residual spread grown by the autoregression's moving-average weights.
        """
        new = self._new_values(X)
        steps = self._steps(self.prediction_win)
        centre = self._paths(new, len(new), 1, steps)[0]
        psi = _psi_weights(self.ar_coef_, steps)
        if self.trend_ == "Difference":
            psi = np.cumsum(psi)
        half = _Z * self.sigma_ * np.sqrt(np.cumsum(psi ** 2))
        return np.column_stack([centre - half, centre + half])

    def predict_sliding_window(self, X):
        """One-step prediction of every row of X from the rows before it.

        Returns
        -------
        ndarray of shape (n_rows,)
        """
        new = self._new_values(X)
        return self._paths(new, 0, len(new), 1)[:, 0]

    def predict_multi_step_sliding_window(self, X, prediction_win):
        """Forecasts 1 to ``prediction_win`` steps ahead from every row of X.

        Row i holds the forecasts of rows i, i + 1, ... made from the rows
        before row i (steps past the end of X included).

        Returns
        -------
        ndarray of shape (n_rows, prediction_win)
        """
        new = self._new_values(X)
        steps = self._steps(prediction_win)
        return self._paths(new, 0, len(new), steps)
