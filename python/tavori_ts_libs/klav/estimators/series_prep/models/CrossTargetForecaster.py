"""Multi-target forecaster: one per-target regression forecaster per target column.

`CrossTargetForecaster` splits a problem with several target columns into one
single-target problem per target.  Each target gets a `T2RForecaster` that
is given its own column block of the data, the target column followed by the
exogenous columns (the feature columns that are not targets), and learns from
the target column alone: exogenous columns change no result.  The models are
fitted and queried one after another or as joblib tasks, one task per target,
under joblib's active backend.  Their forecasts, sliding-window and multi-step
predictions and prediction intervals are joined into one array, one column per
target in the order of ``target_columns``.
"""
import copy
from multiprocessing import cpu_count

import numpy as np
import pandas as pd
from joblib import Parallel, delayed
from sklearn.base import BaseEstimator, clone
from sklearn.exceptions import NotFittedError
from sklearn.utils.validation import check_array

from tavori_ts_libs.klav.estimators.series_prep.models.base import KLAVTimeSeriesForecaster
from tavori_ts_libs.klav.estimators.series_prep.models.T2RForecaster import T2RForecaster
from tavori_ts_libs.klav.estimators.utils.series_prep import get_optimized_n_jobs
from tavori_ts_libs.utils.arguments import is_whole_number
from tavori_ts_libs.utils.messages.messages import Messages
from tavori_ts_libs.utils.score import Score


class _NotFittedLookup(NotFittedError, IndexError):
    """A model was looked up before `fit` built any: both scikit-learn's
    not-fitted error and the index error of an empty model list."""


class _StepsTypeError(TypeError, ValueError):
    """A step count that is no integer: the type error of sizing the result by
    it, and the value error the per-target models give for it."""


def _is_lookback(value):
    # "auto" or a built-in integer (bool included); NumPy scalars are refused.
    return (isinstance(value, str) and value == "auto") or isinstance(value, int)


def _lookback_error():
    return Exception(Messages.get_message(message_id="TAVORITSLIBS0086E"))


class CrossTargetForecaster(BaseEstimator, KLAVTimeSeriesForecaster):
    """Multi-step, multi-variate forecaster with one `T2RForecaster` per target.

    Parameters
    ----------
    time_column : int, default -1
        Index of the time-stamp column, -1 for none (not read by the forecaster).
    feature_columns : list of int or None, default None
        The targets plus the exogenous columns; None means each model is given
        its own target column only.  Each model reads its target column alone,
        so exogenous columns change no result.
    target_columns : list of int or None, default None
        Target columns; None becomes [0].
    trend : str, default "Linear"
        Trend model of every per-target model: "Linear" or "Difference".
    residual : str, default "Linear"
        Residual model of every per-target model: "Linear".
    lookback_win : "auto" or int, default "auto"
        Look-back of every per-target model; "auto" lets each model choose its own.
    prediction_win : int, default 12
        Steps predicted ahead.
    n_jobs : int, default -1
        Worker count, kept as given and resolved when work runs: -1 is one
        fewer than the processors of the machine running it, other values
        below 1 are 1, and never more than the number of targets.  Work runs
        in parallel when the resolved count is above 1.

    Attributes
    ----------
    trained_models : list of T2RForecaster
        Model k serves entry k of ``target_columns``; empty before `fit`.
    base_model : T2RForecaster
        Unfitted template of the per-target models without feature columns.
    ret_ans : list
        Per-target answers of the last sliding-window or multi-step prediction.
    """

    def __init__(self, time_column=-1, feature_columns=None, target_columns=None,
                 trend="Linear", residual="Linear", lookback_win="auto",
                 prediction_win=12, n_jobs=-1):
        if target_columns is None:
            target_columns = [0]
        self.time_column = time_column
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.trained_models = []
        self.trend = trend
        self.residual = residual
        if not _is_lookback(lookback_win):
            raise _lookback_error()
        self.lookback_window = lookback_win
        self.prediction_win = prediction_win
        self.base_model = self._template()
        self.n_jobs = n_jobs

    def _template(self):
        return T2RForecaster(trend=self.trend, residual=self.residual,
                             lookback_win=self._lookback_setting(),
                             prediction_win=self.prediction_win)

    def _adjust_indices(self, target_columns=None, feature_columns=None):
        """Replace both column lists of a non-exogenous forecaster (None gives [])."""
        if self.is_exogenous_pipeline_:
            raise RuntimeError("Should not call adjust_indices on an exogenous pipeline")
        self.target_columns = [] if target_columns is None else target_columns
        self.feature_columns = [] if feature_columns is None else feature_columns

    def __setstate__(self, state):
        super().__setstate__(state)
        if not hasattr(self, "feature_columns"):
            self.feature_columns = None
        if not hasattr(self, "time_column"):
            self.time_column = -1

    def _check_meta_data(self):
        if not set(self.target_columns).issubset(set(self.feature_columns)):
            raise Exception("1 or more `target_col_index` are not present in `feature_col_index`")

    # ------------------------------------------------------------------
    # Settings
    # ------------------------------------------------------------------
    @property
    def lookback_win(self):
        """The look-back: the setting, or after fitting with "auto" the largest
        look-back of the per-target models."""
        return self.lookback_window

    @property
    def lookback_window(self):
        self._lookback_setting()
        if self.is_auto_lookback_win_:
            if len(self.trained_models) > 0:
                return max(model.i_lookback_win for model in self.trained_models)
            return self.lookback_window_
        if isinstance(self.lookback_window_, int):
            return self.lookback_window_
        raise _lookback_error()

    @lookback_window.setter
    def lookback_window(self, value):
        self.is_auto_lookback_win_ = value == "auto"
        self.lookback_window_ = value

    def _lookback_setting(self):
        """The look-back as set ("auto" or an integer), upgrading older state."""
        if not hasattr(self, "lookback_window_"):
            self.lookback_window_ = "auto"
            self.is_auto_lookback_win_ = True
        return self.lookback_window_

    def get_params(self, deep=True):
        """Parameters by name; ``lookback_win`` as set ("auto" stays "auto" after a
        fit, where the `lookback_win` property gives the look-back it resolved), so
        that a clone of a fitted forecaster fits as the original did."""
        params = super().get_params(deep=deep)
        params["lookback_win"] = self._lookback_setting()
        return params

    def set_params(self, **params):
        """Set parameters; ``lookback_win`` is checked as in the constructor.
        Every setting takes effect at the next `fit`."""
        if "lookback_win" in params:
            lookback = params.pop("lookback_win")
            if not _is_lookback(lookback):
                raise _lookback_error()
            self.lookback_window = lookback
        return super().set_params(**params)

    def name(self):
        return "CrossTargetForecaster"

    def _resolved_n_jobs(self):
        """Worker count on this machine, for the current targets; at least 1, also
        without targets."""
        n_jobs = cpu_count() - 1 if self.n_jobs == -1 else self.n_jobs
        return max(1, get_optimized_n_jobs(n_jobs, len(self.target_columns)))

    @property
    def is_exogenous_pipeline_(self):
        return (self.feature_columns is not None
                and len(self.feature_columns) != len(self.target_columns)
                and set(self.target_columns).issubset(set(self.feature_columns)))

    @property
    def is_future_exogenous_pipeline_(self):
        return self.is_exogenous_pipeline_

    def _get_exogenous_cols(self):
        return [c for c in self.feature_columns if c not in self.target_columns]

    def _exogenous_or_empty(self):
        return self._get_exogenous_cols() if self.feature_columns is not None else []

    def _model(self, idx):
        if len(self.trained_models) == 0:
            raise _NotFittedLookup("This CrossTargetForecaster is not fitted yet; call "
                                   "fit before predicting.")
        return self.trained_models[idx]

    # ------------------------------------------------------------------
    # Fitting
    # ------------------------------------------------------------------
    def _fit_single_model(self, X, idx, i):
        model = self.trained_models[idx]
        model.fit(X[:, i])
        return model

    def _parallel_fit(self, X, y=None):
        exogenous = self._exogenous_or_empty()
        self.trained_models = Parallel(n_jobs=self._resolved_n_jobs())(
            delayed(self._fit_single_model)(X, k, [t] + exogenous)
            for k, t in enumerate(self.target_columns))

    def _sequential_fit(self, X, y=None):
        exogenous = self._exogenous_or_empty()
        for k, t in enumerate(self.target_columns):
            self.trained_models[k].fit(X[:, [t] + exogenous])

    def fit(self, X, y=None):
        """Build one new `T2RForecaster` per target column and fit each on its
        column block of X (the target column, then the exogenous columns; the
        model learns from the target column alone).

        X is a series matrix (a 2-D array; columns are taken by position, as
        given).  Every `fit` builds the models anew from the
        current settings; they replace the earlier models only when all of
        them fitted, so a fit that fails leaves the forecaster as it was.
        ``y`` is ignored.  Returns the forecaster.
        """
        lookback = self._lookback_setting()
        # The new models are fitted on a copy of the forecaster and installed
        # only when every fit succeeded: a failed fit leaves the fitted ones.
        staged = copy.copy(self)
        if self.feature_columns is not None:
            self._check_meta_data()
            n_exogenous = len(self._get_exogenous_cols())
            local_features = list(range(n_exogenous + 1))
            staged.trained_models = [
                T2RForecaster(trend=self.trend, target_columns=[0], feature_columns=local_features,
                              residual=self.residual, lookback_win=lookback,
                              prediction_win=self.prediction_win)
                for _ in self.target_columns]
        else:
            staged.base_model = self._template()
            staged.trained_models = [clone(staged.base_model) for _ in self.target_columns]
        if staged._resolved_n_jobs() > 1:
            staged._parallel_fit(X)
        else:
            staged._sequential_fit(X)
        self.base_model, self.trained_models = staged.base_model, staged.trained_models
        return self

    # ------------------------------------------------------------------
    # Forecasting
    # ------------------------------------------------------------------
    def _forwarded(self, supporting_features):
        if self.feature_columns is not None:
            return {"supporting_features": supporting_features}
        return {}

    def _assemble(self, predictions):
        result = None
        n_models = len(self.trained_models)
        for k, prediction in enumerate(predictions):
            if n_models > 1:
                column = np.asarray(prediction).reshape(-1, 1)
                result = column if k == 0 else np.hstack((result, column))
            else:
                result = prediction
        if result is None:
            raise ValueError("CrossTargetForecaster has no target columns to forecast")
        return np.asarray(result).flatten().reshape(-1, n_models)

    def _sequential_predict(self, X=None, supporting_features=None):
        exogenous = self._exogenous_or_empty()
        pred_args = self._forwarded(supporting_features)
        predictions = []
        for k, t in enumerate(self.target_columns):
            if X is None:
                predictions.append(self._model(k).predict(**pred_args))
                continue
            try:
                prediction = self._model(k).predict(X=X[:, [t] + exogenous], **pred_args)
            except Exception as err:
                raise Exception(Messages.get_message(str(err), message_id="TAVORITSLIBS0055E")) \
                    from err
            predictions.append(prediction)
        return self._assemble(predictions)

    def _predict(self, X, idx, index, supporting_features=None):
        pred_args = self._forwarded(supporting_features)
        if X is None:
            return self._model(idx).predict(**pred_args)
        return self._model(idx).predict(X=X[:, index], **pred_args)

    def _parallel_predict(self, X=None, supporting_features=None):
        exogenous = self._exogenous_or_empty()
        pred_args = self._forwarded(supporting_features)
        ret_preds = Parallel(n_jobs=self._resolved_n_jobs())(
            delayed(self._predict)(X, k, [t] + exogenous, **pred_args)
            for k, t in enumerate(self.target_columns))
        return self._assemble(ret_preds)

    def predict(self, X=None, supporting_features=None, prediction_type=None):
        """Forecast every target, or predict on sliding windows of X.

        Parameters
        ----------
        X : array-like or None
            Rows that follow the training rows; None forecasts from the end of
            the training rows.
        supporting_features : any
            Handed to every per-target model when feature columns are set;
            the models ignore it.
        prediction_type : str or None
            None or "forecast" (any case): the ``prediction_win`` steps ahead,
            shape (steps, targets).  "sliding_window": `predict_sliding_window`
            when ``prediction_win`` is 1, `predict_multi_step_sliding_window`
            when it is larger.

        Raises
        ------
        Exception
            TAVORITSLIBS0067E for NaN in X, TAVORITSLIBS0046E for another
            prediction type, TAVORITSLIBS0055E when a target's forecast fails
            on the sequential path with data.
        AttributeError
            For a ``prediction_type`` that has no lower-case form (no text).
        """
        if X is not None:
            X = check_array(X, dtype=np.float64, force_all_finite=False, ensure_2d=False,
                            ensure_min_samples=0)
            if np.isnan(X).sum() > 0:
                raise Exception(Messages.get_message(message_id="TAVORITSLIBS0067E"))
        if prediction_type is not None:
            if not hasattr(prediction_type, "lower"):
                # the error a missing lower() gives, with the argument named
                raise AttributeError(
                    f"prediction_type must be a text, not {type(prediction_type).__name__}")
            kind = prediction_type.lower()
            if kind == Score.PREDICT_SLIDING_WINDOW:
                if self.prediction_win == 1:
                    return self.predict_sliding_window(X)
                if self.prediction_win > 1:
                    return self.predict_multi_step_sliding_window(X, self.prediction_win)
                raise Exception(Messages.get_message(prediction_type,
                                                     message_id="TAVORITSLIBS0046E"))
            if kind != Score.PREDICT_FORECAST:
                raise Exception(Messages.get_message(prediction_type,
                                                     message_id="TAVORITSLIBS0046E"))
        pred_args = self._forwarded(supporting_features)
        if self._resolved_n_jobs() > 1:
            return self._parallel_predict(X, **pred_args)
        return self._sequential_predict(X, **pred_args)

    # ------------------------------------------------------------------
    # Sliding-window predictions
    # ------------------------------------------------------------------
    def _predict_single_model(self, X, idx, i):
        return self._model(idx).predict_sliding_window(X[:, i])

    def _parallel_predict_sliding_window(self, X):
        exogenous = self._exogenous_or_empty()
        answers = Parallel(n_jobs=self._resolved_n_jobs())(
            delayed(self._predict_single_model)(X, k, [t] + exogenous)
            for k, t in enumerate(self.target_columns))
        self.ret_ans = answers
        return pd.DataFrame(answers).T.values

    def predict_sliding_window(self, X):
        """One-step prediction of every row of X for every target: (rows, targets)."""
        return self._parallel_predict_sliding_window(X).reshape(-1, len(self.trained_models))

    def _predict_single_multi_step_model(self, X, idx, i, prediction_win):
        return self._model(idx).predict_multi_step_sliding_window(X[:, i], prediction_win)

    def _parallel_predict_multi_step_sliding_window(self, X, prediction_win):
        exogenous = self._exogenous_or_empty()
        answers = Parallel(n_jobs=self._resolved_n_jobs())(
            delayed(self._predict_single_multi_step_model)(X, k, [t] + exogenous,
                                                           prediction_win)
            for k, t in enumerate(self.target_columns))
        self.ret_ans = answers
        n_rows = np.shape(answers[0])[0]
        n_models = len(self.trained_models)
        result = np.empty((n_rows, prediction_win * n_models), dtype=np.float64)
        by_step = result.reshape(n_rows, prediction_win, n_models)
        for dim_i, answer in enumerate(answers):
            answer = np.asarray(answer)
            if answer.shape[0] < n_rows or answer.shape[1] < prediction_win:
                raise IndexError(
                    f"the model of target {dim_i} answered shape {answer.shape}; at least "
                    f"{n_rows} rows and {prediction_win} steps are needed")
            by_step[:, :, dim_i] = answer[:n_rows, :prediction_win]
        return result

    def predict_multi_step_sliding_window(self, X, prediction_win):
        """Predictions 1 to ``prediction_win`` steps ahead at every window of X:
        shape (windows * prediction_win, targets), window by window and step by step.

        Raises
        ------
        TypeError
            For a ``prediction_win`` that is no integer (a bool counts as its
            integer); the error is also a ValueError.
        IndexError
            Before `fit` (no model to ask), whatever ``prediction_win`` is.
        """
        if not self.trained_models and self.target_columns is not None:
            self._model(0)  # an unfitted forecaster fails at the model lookup first
        if not (is_whole_number(prediction_win) or isinstance(prediction_win, (bool, np.bool_))):
            raise _StepsTypeError(
                f"prediction_win must be an integer number of steps, not {prediction_win!r}")
        result = self._parallel_predict_multi_step_sliding_window(X, int(prediction_win))
        return result.reshape(-1, len(self.trained_models))

    # ------------------------------------------------------------------
    # Prediction intervals
    # ------------------------------------------------------------------
    @staticmethod
    def _stack_blocks(blocks):
        result = None
        for k, block in enumerate(blocks):
            result = block if k == 0 else np.hstack((result, block))
        if result is None:
            raise ValueError("CrossTargetForecaster has no target columns")
        return result

    def predict_proba(self, X=None):
        """Prediction intervals of every target: shape (steps, targets, 2), the
        last axis holding (lower, upper)."""
        if self._resolved_n_jobs() > 1:
            return self._parallel_predict_proba(X)
        return self._sequential_predict_proba(X)

    def _sequential_predict_proba(self, X=None):
        return self._stack_blocks(
            np.asarray(self._predict_proba(X, k, t)).reshape(-1, 1, 2)
            for k, t in enumerate(self.target_columns))

    def _predict_proba(self, X, idx, index):
        if X is None:
            return self._model(idx).predict_interval()
        return self._model(idx).predict_interval(X[:, index])

    def _parallel_predict_proba(self, X=None):
        answers = Parallel(n_jobs=self._resolved_n_jobs())(
            delayed(self._predict_proba)(X, k, t) for k, t in enumerate(self.target_columns))
        return self._stack_blocks(np.asarray(a).reshape(-1, 1, 2) for a in answers)
