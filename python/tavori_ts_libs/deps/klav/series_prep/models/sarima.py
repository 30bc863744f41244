"""Seasonal ARIMA forecaster behind the scikit-learn estimator conventions."""
import copy

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator
from statsmodels.tsa.statespace.sarimax import SARIMAX

from tavori_ts_libs.deps.klav.series_prep.models.base import StateSpaceEstimator
from tavori_ts_libs.utils.arguments import is_whole_number


def _is_list(value):
    return isinstance(value, (list, tuple, np.ndarray))


def _training_matrix(X):
    """``X`` as a 2-D array of at least one row, or a ValueError naming it."""
    shape = getattr(X, "shape", None)
    if X is None or shape is None or len(shape) != 2 or shape[0] < 1 or shape[1] < 1:
        got = "None" if X is None else (f"shape {shape}" if shape is not None else type(X).__name__)
        raise ValueError(
            "X must be a 2-D matrix (NumPy array or DataFrame) of training rows in time order, "
            f"with at least one row and one column; got {got}"
        )
    return X


def _check_target_column(target_columns, n_columns):
    """Refuse a target column list that names no column of a matrix of ``n_columns``."""
    if (not _is_list(target_columns) or len(target_columns) != 1
            or not is_whole_number(target_columns[0])
            or not -n_columns <= target_columns[0] < n_columns):
        raise ValueError(
            "target_columns must hold one integer column position from "
            f"{-n_columns} to {n_columns - 1} (X has {n_columns} columns); got {target_columns!r}"
        )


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
        ValueError
            For an ``X`` that is not a 2-D matrix with at least one row, and
            for ``target_columns`` that names no column of ``X``.
        """
        if isinstance(X, pd.DataFrame):
            X = X.values
        if _is_list(self.target_columns) and len(self.target_columns) > 1:
            raise Exception("Only supported univariate prediction")
        X = _training_matrix(X)
        _check_target_column(self.target_columns, X.shape[1])
        endog = X[:, self.target_columns].astype(float)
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
        TypeError
            For the "sliding" prediction without X.
        """
        fitted_model = self.fitted_model_
        if fitted_model is None:
            raise Exception("model is not fitted")
        if isinstance(X, pd.DataFrame):
            X = X.values
        if prediction_type == "training":
            return fitted_model.predict(dynamic=False)
        if X is None and prediction_type == "sliding":
            # the error that taking the length of None gives, with the argument named
            raise TypeError("X must be a 2-D matrix of new rows for the sliding prediction; got None")
        if X is not None:
            shape = getattr(X, "shape", None)
            if shape is None or len(shape) != 2:
                raise ValueError(
                    "X must be None or a 2-D matrix (NumPy array or DataFrame) of new rows laid "
                    "out like the training matrix; got "
                    + (f"shape {shape}" if shape is not None else type(X).__name__)
                )
            if shape[0] > 0:
                _check_target_column(self.target_columns, shape[1])
                X = X[:, self.target_columns].astype(float)
            else:
                X = np.empty((0, 1))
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
