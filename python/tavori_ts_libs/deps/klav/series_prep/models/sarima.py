"""Seasonal ARIMA forecaster behind the scikit-learn estimator conventions."""
import copy

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator
from statsmodels.tsa.statespace.sarimax import SARIMAX

from tavori_ts_libs.deps.klav.series_prep.models.base import StateSpaceEstimator


class _TargetColumnError(IndexError, ValueError):
    """The target columns select no column of X (X is no 2-D matrix, or a
    position lies outside it)."""


class _NotAMatrixError(TypeError, ValueError):
    """X or ``target_columns`` cannot be indexed as a matrix and a column list."""


_MATRIX = "X must be a 2-D matrix (NumPy array or DataFrame) laid out like the training matrix"


def _target_count(target_columns):
    """Number of target columns; a setting without a length is refused naming it."""
    try:
        return len(target_columns)
    except TypeError:
        raise _NotAMatrixError(
            f"target_columns must be a list of column positions, got {target_columns!r}") from None


def _target_rows(X, target_columns):
    """All rows of ``X`` at the ``target_columns`` positions, as floats.

    Raises IndexError (also a ValueError) when X is not 2-D or a position lies
    outside it, as NumPy's indexing does, and TypeError (also a ValueError) for
    an X that cannot be indexed so, such as None or a list.
    """
    try:
        return X[:, target_columns].astype(float)
    except IndexError as err:
        raise _TargetColumnError(
            f"{_MATRIX}, and target_columns column positions of it; got target_columns "
            f"{target_columns!r} for X of shape {np.shape(X)} ({err})") from None
    except TypeError as err:
        raise _NotAMatrixError(
            f"{_MATRIX}, and target_columns a list of its column positions; got X of type "
            f"{type(X).__name__} and target_columns {target_columns!r} ({err})") from None


def _training_series(X, target_columns):
    """The target column of the training matrix: at least one row, one column."""
    endog = _target_rows(X, target_columns)
    if endog.ndim != 2 or endog.shape[0] < 1 or endog.shape[1] != 1:
        raise ValueError(
            "X must hold at least one training row and target_columns one column position; "
            f"got a target of shape {endog.shape}")
    return endog


class SARIMAModel(StateSpaceEstimator, BaseEstimator):
    """Univariate seasonal ARIMA model of one target column (statsmodels' SARIMAX).

    Parameters
    ----------
    time_column : list of int, default [0]
        Stored only.
    feature_columns : list of int, default [0]
        Stored only.
    target_columns : list of int, default [0]
        Position of the target column in the input matrix; at most one.
    pred_win : int, default 1
        Forecast horizon: number of steps in every forecast.
    p, d, q : int, default 2, 0, 1
        Non-seasonal autoregressive, differencing and moving-average orders.
    P, D, Q : int, default 0, 0, 0
        Seasonal autoregressive, differencing and moving-average orders.
    s : int, default 0
        Season length (periodicity).
    trend : str, default "c"
        Deterministic trend of the model: "n" none, "c" a constant, "t" a
        linear trend, "ct" both (SARIMAX's ``trend``).
    method : str, default "lbfgs"
        Optimiser of the likelihood fit.
    transparams : bool, default True
        Whether the fit keeps the autoregressive parts stationary and the
        moving-average parts invertible (SARIMAX's ``enforce_stationarity``
        and ``enforce_invertibility``).
    maxiter : int, default 35
        Iteration limit of the optimiser.

    Attributes
    ----------
    model_ : SARIMAX
        The model built on the training target.
    fitted_model_ : SARIMAXResults
        The fitted results; ``predict`` works from it and never changes it.
    """

    def __init__(self, time_column=[0], feature_columns=[0], target_columns=[0], pred_win=1,
                 p=2, d=0, q=1, P=0, D=0, Q=0, s=0, trend="c", method="lbfgs",
                 transparams=True, maxiter=35):
        self.time_column = time_column
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.pred_win = pred_win
        self.p = p
        self.d = d
        self.q = q
        self.P = P
        self.D = D
        self.Q = Q
        self.s = s
        self.trend = trend
        self.method = method
        self.transparams = transparams
        self.maxiter = maxiter

    def fit(self, X, y=None):
        """Fit the model on the target column of X.

        Parameters
        ----------
        X : pandas.DataFrame or numpy.ndarray of shape (n_samples, n_columns)
            Training rows in time order.
        y : ignored

        Returns
        -------
        self

        Raises
        ------
        Exception
            "Only supported univariate prediction" when more than one target
            column is given.
        IndexError
            For an ``X`` that is not 2-D, and for ``target_columns`` that
            names no column of ``X`` (also a ValueError).
        TypeError
            For an ``X`` that is no matrix, such as None, and for
            ``target_columns`` without a length (also a ValueError).
        ValueError
            For an ``X`` without rows, and for an empty ``target_columns``.
        """
        if isinstance(X, pd.DataFrame):
            X = X.values
        if _target_count(self.target_columns) > 1:
            raise Exception("Only supported univariate prediction")
        endog = _training_series(X, self.target_columns)
        self.model_ = SARIMAX(endog, order=(self.p, self.d, self.q),
                              seasonal_order=(self.P, self.D, self.Q, self.s), trend=self.trend,
                              enforce_stationarity=self.transparams,
                              enforce_invertibility=self.transparams)
        self.fitted_model_ = self.model_.fit(method=self.method, maxiter=self.maxiter,
                                             full_output=0, disp=0)
        return self

    def predict(self, X, prediction_type="forecast"):
        """Predict from the fitted model.

        Parameters
        ----------
        X : pandas.DataFrame, numpy.ndarray of shape (n_rows, n_columns) or None
            New observations that follow the training rows, laid out like the
            training matrix.
        prediction_type : str, default "forecast"
            "training": the in-sample one-step-ahead predictions over the
            training rows (X plays no part).
            "sliding": ``len(X) - pred_win + 1`` forecasts of ``pred_win``
            steps, forecast i made after rows 0 ... i - 1 of X were appended to
            the training series; shape (len(X) - pred_win + 1, pred_win).
            Any other value: the ``pred_win`` steps after the last row of X
            (after the training series when X is None or has no rows).

        Returns
        -------
        numpy.ndarray

        Raises
        ------
        Exception
            "model is not fitted" before ``fit``.
        IndexError
            For an ``X`` that is not 2-D, or whose columns do not hold the
            target positions (also a ValueError), whatever the prediction type.
        TypeError
            For an ``X`` that is no matrix, and for the "sliding" prediction
            without X.
        """
        fitted_model = self.fitted_model_
        if fitted_model is None:
            raise Exception("model is not fitted")
        if isinstance(X, pd.DataFrame):
            X = X.values
        if X is not None:
            X = _target_rows(X, self.target_columns)
        if prediction_type == "training":
            return fitted_model.predict(dynamic=False)
        if X is None and prediction_type == "sliding":
            # the error that taking the length of None gives, with the argument named
            raise TypeError("X must be a 2-D matrix of new rows for the sliding prediction; got None")
        if prediction_type == "sliding":
            model = copy.deepcopy(fitted_model)
            forecasts = []
            for item_index in range(len(X) - self.pred_win + 1):
                forecasts.append(model.forecast(self.pred_win))
                model = model.extend(X[item_index].reshape(-1, len(self.target_columns)))
            return np.array(forecasts)
        if X is None or X.shape[0] == 0:
            return np.array(fitted_model.forecast(self.pred_win))
        model = copy.deepcopy(fitted_model).extend(X)
        return np.array(model.forecast(self.pred_win))
