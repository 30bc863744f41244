"""Statistical-engine forecaster: one forecasting-engine model per target column.

``PelMoraForecaster`` builds, trains, copies, pickles and queries the online
models of the data library's forecasting facade (``zolt.forecasters``):
Holt-Winters (additive and multiplicative), ARIMA, ARMA, BATS, the automatic
forecaster and five ARIMAX variants.  Loading the module sets
``ZOLT_LAZY_JVM`` to "true" before it imports the data library, and survives
a failing import with a printed line.

Training hands each target's whole history to its model in one batch, in
threads when ``n_jobs`` asks; ``predict_proba`` gives the engine's prediction
intervals of a forecast.
"""
import contextlib
import logging
import numbers
import pickle
import os
import threading

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator
from sklearn.utils.validation import check_array, check_is_fitted

from tavori_ts_libs.pelmora.pelmora_utils import PelMoraUtils
from tavori_ts_libs.utils.arguments import is_whole_number
import tavori_ts_libs.utils.imputer_helper as imputer_helper  # noqa: F401  (loaded with the module)
from tavori_ts_libs.utils.messages.messages import Messages
from tavori_ts_libs.utils.overrides import is_own_method
from tavori_ts_libs.utils.score import Score
from concurrent.futures import ThreadPoolExecutor
from joblib import effective_n_jobs
from scipy import sparse
from tavori_ts_libs.pelmora import _engine_models
from tavori_ts_libs.pelmora import _fit_turns
from tavori_ts_libs.pelmora._target_training import TRAINING_METHODS, target_training_view
from tavori_ts_libs.pelmora import _checks, _forecasting, _settings, _time_columns, _training
# The private helpers, bound here under their names as before they moved to the sibling modules
# (the imports above that this module no longer uses stay too: they are its bindings).
from tavori_ts_libs.pelmora._checks import (  # noqa: F401
    _AlgorithmTextError, _MissingAlgorithmError, _SparseRowsError, _check_algorithm, _n_rows, _refuse_sparse)
from tavori_ts_libs.pelmora._forecasting import (  # noqa: F401
    _check_finite_forecasts, _finite_or_nan, _grid_step, _inverse_log)
from tavori_ts_libs.pelmora._no_model_reasons import (  # noqa: F401
    _IMPLAUSIBLE_START, _no_model_reason, _no_model_text, _training_reasons)
from tavori_ts_libs.pelmora._settings import _ENGINE_SETTINGS, _NO_RETRAINING_SETTINGS, _same_setting  # noqa: F401
from tavori_ts_libs.pelmora._time_columns import (  # noqa: F401
    _COLUMN_LISTS, _TimeColumnPositionError, _TimeColumnSettingError, _checked_time_column, _integer_times,
    _is_default_column, _is_unset, _names_time_column, _setting_time_position, _time_position)
from tavori_ts_libs.pelmora._training import (  # noqa: F401
    _ARIMA_ATTEMPTS, _ARIMA_LADDER_ROWS, _HW_MULTIPLICATIVE_FRACTIONS, _kept_settings, _restore_settings)
from tavori_ts_libs.pelmora._working_copies import (  # noqa: F401
    _call_copies, _copies_of_call, _hand_to_waiting_update, _running_call, _waiting_updates)

logger = logging.getLogger(__name__)
logger.setLevel("WARNING")

try:
    import os
    os.environ["ZOLT_LAZY_JVM"] = "true"
    import tavori_ts_libs.deps.zolt as zolt
    from tavori_ts_libs.pelmora.pelmora_utils import PelMoraUtils
    import tavori_ts_libs.utils.pelmora as pm
except Exception:
    print("Exception importing zolt")
    try:
        os.environ["ZOLT_LAZY_JVM"] = "true"
        import tavori_ts_libs.deps.zolt as zolt
        from tavori_ts_libs.pelmora.pelmora_utils import PelMoraUtils
        import tavori_ts_libs.utils.pelmora as pm
    except Exception:
        print("Exception importing zolt twice")

EXOGENOUS_MODELS = {"arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr"}

_RULES = _engine_models.Rules(
    unknown_algorithm=lambda: ValueError(Messages.get_message(message_id="TAVORITSLIBS0004E")))


def _is_exogenous(name):
    """Whether an algorithm name (any letter case) is one of ``EXOGENOUS_MODELS``."""
    return isinstance(name, str) and name.lower() in EXOGENOUS_MODELS


class PelMoraForecaster(BaseEstimator):
    """Forecaster over the statistical forecasting engine, one model per target.

    Exposes the engine's algorithms through ``fit`` and ``predict``.  Settings
    without a parameter of their own are given as further keywords and kept
    in ``all_args`` (``get_model_params``); the engine factory applies its own
    values where one is absent.

    Parameters
    ----------
    algorithm : str, default "hw"
        "hw" (Holt-Winters), "arima", "arma", "bats", "autoforecaster" (runs
        all models and forecasts with the one of least running error) or an
        ARIMAX variant ("arimax", "arimax_palr", "arimax_rsar", "arimax_rar",
        "arimax_dmlr"), in any letter case; the names are in ``pm.Forecasters``.
    algorithm_type : str, default "additive"
        Holt-Winters variant, "additive" or "multiplicative".
    ts_icol_loc : int or list, default -1
        Position of the time-stamp column as a one-element list (for example
        [0]); -1 or an empty list: no time column, rows are ordered and
        equally spaced.
    prediction_horizon : int, default 1
        Steps forecast when a prediction is not told otherwise (0 or below:
        none).
    log_transformed : bool, default True
        Train on log(v + 2) of the target values and return forecasts through
        the inverse; the keyword ``log_transform`` overrides it.  A fit on
        values it cannot take (missing, -2 or below) switches it off.
    lookback_win : int, default 1
        Kept for callers that read it; not used.
    target_column_indices : list or -1, default -1
        Target column positions; -1: every column but the time stamp.
    feature_column_indices : list or -1, default -1
        Feature columns (targets and exogenous columns) of the ARIMAX
        variants; -1: no exogenous input.
    debug : bool, default False
        Print diagnostic lines.
    difference_all_data, disable_difference, diff_eta : bool, default True, False, True
        Differencing settings of the ARIMAX variants.
    n_jobs : int or None, default None
        Threads that train the targets' models side by side (the engine
        releases the interpreter while it estimates); None or 1: one after the
        other, -1: one per processor.
    **kwargs
        Engine settings, reported by ``get_params`` as given and taken by
        ``set_params`` too: ``use_full_error_history`` (ARIMA, Holt-Winters;
        default True); ``error_horizon_length`` (ARIMA) and
        ``error_history_length`` (Holt-Winters, automatic), which training
        sets to 2 whatever is given; ``force_model`` (ARIMA, False);
        ``min_training_data`` (ARIMA, ARMA: observations before the first fit,
        by default all training rows but one; -1: derived from the orders;
        ARIMA and ARMA on more than 50 rows try their own sizes instead; given
        to Holt-Winters, the number of training rows in which the season is
        found); ``p_min``, ``p_max`` (0, -1: largest order), ``q_min``,
        ``q_max`` (0, 0), ``d`` (-1: chosen by tests); ``samples_per_season``
        (Holt-Winters, default a quarter of the training rows; a fraction at
        most half of them), ``initial_training_seasons`` (Holt-Winters, default
        the training rows over ``samples_per_season``; at least 2),
        ``compute_seasonality`` (False); ``training_sample_size`` (BATS) and
        the automatic forecaster's ``min_training_data``, which training sets
        from the series whatever is given; ``box_cox_transform`` (BATS,
        False); ``log_transform`` (see ``log_transformed``).  Sizes below 1
        are fractions of the training rows.  The multiplicative Holt-Winters
        start tries its own ``min_training_data`` fractions.
    """

    def __init__(self, algorithm="hw", algorithm_type="additive", ts_icol_loc=-1, prediction_horizon=1,
                 log_transformed=True, lookback_win=1, target_column_indices=-1, feature_column_indices=-1,
                 debug=False, difference_all_data=True, disable_difference=False, diff_eta=True, *, n_jobs=None,
                 **kwargs):
        self.difference_all_data = difference_all_data
        self.disable_difference = disable_difference
        self.diff_eta = diff_eta
        self.ts_icol_loc = ts_icol_loc
        self.target_column_indices = target_column_indices
        self.feature_column_indices = feature_column_indices
        self.exog_column_indices = -1
        self.last_exogenous_values = None
        self._timestamps = None
        self.prediction_horizon = prediction_horizon
        self._totalsamples = None
        self.lookback_win = lookback_win
        self.debug = debug
        self.n_jobs = n_jobs
        self.model = []
        self.model_dumps = []
        self.model_update_predict = None
        self.log_transformed = kwargs["log_transform"] if "log_transform" in kwargs else log_transformed
        self.compute_periodicity = True
        self.model_description = None
        self.model_family = "statistical"
        self.model_name = "hw"
        self.model_id = None
        self.n_targets_ = -1
        self.n_features_ = -1
        self.is_exogenous_pipeline_ = False
        if feature_column_indices != -1 and target_column_indices != -1:
            self.exog_column_indices = sorted(set(feature_column_indices) - set(target_column_indices))
            if len(self.exog_column_indices) > 0:
                self.n_features_ = len(self.exog_column_indices)
        _check_algorithm(algorithm)
        self.algorithm = algorithm
        self.model_name = algorithm
        if self.algorithm.lower() in EXOGENOUS_MODELS:
            self.is_exogenous_pipeline_ = True
        self.algorithm_type = algorithm_type
        # the engine settings as given (``all_args`` also receives what training writes)
        self._engine_settings = dict(kwargs)
        self.all_args = kwargs
        self.all_args["algorithm"] = self.algorithm
        self.all_args["algorithm_type"] = self.algorithm_type

    def get_model_params(self):
        """The engine settings ``all_args`` (the dictionary itself)."""
        return self.all_args

    def is_prediction_valid(self, true_value, predicted_value):
        """Whether the symmetric percentage error of a prediction is below 90."""
        return bool(PelMoraUtils.adjusted_smape(true_value, predicted_value) < 90)

    def initialize_hw_multiplicative(self, model_col, vals_df_array):
        """Trains the multiplicative Holt-Winters model of target ``model_col``.

        Tries the training fractions 0.99 down to 0.30 until a model
        initialises and its one-step forecast of the last finite training
        value is plausible; otherwise resets the target's model and logs a warning.
        """
        _training.initialize_hw_multiplicative(self, model_col, vals_df_array)

    def name(self):
        """The text "PelMoraForecaster"."""
        return "PelMoraForecaster"

    def get_train_size(self):
        """Samples the models have taken: the last update time plus one of the last
        initialised model, stored in ``_totalsamples``; without an initialised model
        the count stored there (by `fit`, the number of training rows)."""
        for m in self.model:
            if m.is_initialized:
                self._totalsamples = m.last_time_updated + 1
        return self._totalsamples

    def get_last_updated(self, inmodle_array=None):
        """Time stamp of the latest update (of ``inmodle_array`` when given), or -1.

        An ARIMAX forecaster (``model_name`` one of ``EXOGENOUS_MODELS`` as
        written there, in lower case) answers from its training time stamps.
        """
        if self.model_name in EXOGENOUS_MODELS:
            return self._timestamps[-1] if len(self._timestamps) > 0 else -1
        result = -1
        for m in (self.model if inmodle_array is None else inmodle_array):
            if m.is_initialized:
                result = m.last_time_updated
        return result

    def get_train_interval(self):
        """Spacing of the training time stamps, or -1 when there is none (an ARIMAX
        forecaster's own stamps, as in `get_last_updated`; else the models')."""
        if self.model_name in EXOGENOUS_MODELS:
            if len(self._timestamps) < 2:
                return -1
            return self._timestamps[-1] - self._timestamps[-2]
        interval = -1
        for m in self.model:
            if m.is_initialized:
                interval = m.average_interval
        return interval

    def get_params(self, deep=True):
        """The named settings and the engine settings given by keyword (at construction or
        through `set_params`), as given."""
        params = super().get_params(deep=deep)
        params.update(self._given_engine_settings())
        return params

    def set_params(self, **params):
        """Sets settings as the constructor does; returns the estimator.

        A named setting is stored and what the constructor derives from it is derived
        again: ``model_name`` and ``is_exogenous_pipeline_`` from ``algorithm``, the
        exogenous columns from the column settings, ``log_transformed`` (which the engine
        setting ``log_transform`` overrides) and the "algorithm" and "algorithm_type"
        entries of ``all_args``.  Any other key is an engine setting, merged into
        ``all_args``.  A forecaster holding models trains anew at its next `fit` when a
        setting training reads was given another value (an update would keep the models
        trained with the old one).

        Raises
        ------
        ValueError
            For a key that names no setting: neither a named one, nor an engine setting
            the factories take, nor one given before; nothing is changed.
        AttributeError
            For an ``algorithm`` the constructor refuses (None or "None", also a
            ValueError; no text, also a TypeError); nothing is changed.
        """
        return _settings.set_params(self, params, EXOGENOUS_MODELS)

    def _given_engine_settings(self):
        """The engine settings given by keyword, as given (a new dict).  A forecaster saved
        before they were kept apart takes them from ``all_args``."""
        given = getattr(self, "_engine_settings", None)
        if given is None:
            given = {k: v for k, v in getattr(self, "all_args", {}).items() if k not in ("algorithm", "algorithm_type")}
        return dict(given)

    def _getModel(self, **kw_args):
        """Returns model for respective algorithm."""
        plan = _engine_models.plan_model(
            kw_args, total=self._totalsamples, all_args=self.all_args, algorithm=self.algorithm,
            model_name=self.model_name, rules=_RULES, get_model_id=PelMoraForecaster.get_model_id,
            differencing={"difference_all_data": self.difference_all_data,
                          "disable_difference": self.disable_difference, "diff_eta": self.diff_eta})
        if plan.model_name is not None:
            self.model_name = plan.model_name
        if plan.model_id is not None:
            self.model_id = plan.model_id
            self.model_description = plan.model_description
        return plan.build(zolt.forecasters)

    @_fit_turns.in_turn
    def fit(self, X, y=None, _reset_model=False):
        """Trains one engine model per target column of ``X``.

        A fitted forecaster that holds trained models is not retrained: the
        rows of ``X`` are added to copies of its models, which replace them
        (only a complete list of copies does); ``_reset_model`` true, or a
        setting training reads changed through `set_params` since, trains
        anew, and so does a forecaster that is not fitted or none of whose
        models holds a trained state (its last fit made none, or failed), as a
        first fit does.  A new training leaves the forecaster unfitted until
        every model has initialised; the targets whose models did not are
        logged with why fit made no model for them (too few rows for the kind,
        values the kind cannot take, values whose arithmetic overflows), and a
        prediction's "TAVORITSLIBS0056E" error repeats it.  Such a training,
        and one that raises, leaves ``all_args`` and ``log_transformed`` as
        they were before it: the sizes it derived from its rows do not shape
        the next training.

        Fits of one forecaster from several threads take turns, each on the
        models the one before it left.  A fit builds its models aside and puts
        them in place with the attributes it sets when it ends (also when it
        fails with an error; a KeyboardInterrupt leaves the forecaster as it
        was): predictions beside it, which never wait for it, answer from the
        models before it or from those after it.  The replaced models are left
        as they are, for the predictions that still read them.

        Raises
        ------
        Exception
            "TAVORITSLIBS0067E" for missing values when adding rows to trained
            models; "Failed to Fit Model." and the model name when a target's
            training fails.
        RuntimeError
            "TAVORITSLIBS0005E" for a time column outside ``X``.
        ValueError
            For a missing value in the time column; for rows given as a
            sparse matrix.
        TypeError, IndexError
            For a ``ts_icol_loc`` that is no list of an integer position: a
            TypeError for None, a text or a bool, an IndexError for a float
            (1.0 included); both are also ValueErrors.
        TimeoutError
            When the fit of another thread has held the forecaster for 600 s
            while this one waited; the forecaster is left as it was.
        """
        self._upgrade_state(X)
        _reset_model = _reset_model or getattr(self, "_retrain_at_fit", False)  # set_params changed training
        # an update needs trained models: the update of a forecaster whose fit made none,
        # or stopped, would ask an unfitted forecaster for its forecast
        trained = hasattr(self, "is_fitted_") and any(m.is_initialized for m in self.model or [])
        if self.model is not None and self.model != [] and not _reset_model and trained:
            copies = self._own_forecast_copies(X)
            if copies is None or len(copies) != len(self.model):
                raise RuntimeError("The updated models are incomplete; the fitted models are kept.")
            self.model = copies
            return self
        if self.debug:
            print(str(self.__class__) + " fit \n X==" + str(X))
            print("Y=" + str(y))
        # Refused input leaves a fitted forecaster as it was.  Missing target
        # values pass: the engine models step over them, and they switch the
        # log transform off.
        checked = _refuse_sparse(check_array(X, accept_sparse=True, force_all_finite=False))
        # the replaced models are not reset: predictions beside this fit may still read them
        self.model = []
        self._retrain_at_fit = False
        if hasattr(self, "is_fitted_"):
            del self.is_fitted_
        X = checked
        settings = _kept_settings(self)
        self.all_args = dict(self.all_args)  # written aside, as the models are, until the fit ends
        setattr(self, _training.CREATION_ERRORS, [])
        try:
            series, exogenous_matrix, target_columns = self._prepare_training(X)
            if self.log_transformed:
                with np.errstate(divide="ignore", invalid="ignore"):
                    transformed = np.log1p(1 + np.asarray(series, dtype=float))
                if not np.any(np.isnan(transformed) | np.isneginf(transformed)):
                    series = list(transformed)
                else:
                    self.log_transformed = False
            if self.debug:
                print(str(self.__class__) + " fit \n X==" + str(X) + "\n y=" + str(y))
            reasons = self._no_model_reasons = {}  # the threads' views share it
            self._train_targets(series, exogenous_matrix)
        except Exception:
            _restore_settings(self, settings)
            raise
        finally:
            # errors are not kept with the forecaster (nor pickled with it)
            self.__dict__.pop(_training.CREATION_ERRORS, None)
        failed = [k for k, m in enumerate(self.model) if not m.is_initialized]
        if not failed:
            self.set_model_fitted()
        else:
            _restore_settings(self, settings)
            self._no_model_reasons = {
                target_columns[k]: reasons.get(k) or _no_model_reason(self.model[k])
                for k in failed if k < len(target_columns)}
            logger.warning("Models of the target columns %s did not initialise; the forecaster is not fitted: %s",
                           list(self._no_model_reasons), _no_model_text(self._no_model_reasons))
        return self

    @_fit_turns.on_one_state
    def predict(self, X=None, prediction_horizon=-1, ts_col_loc=-1, prediction_type="forecast",
                supporting_features=None):
        """Forecast of ``prediction_horizon`` steps (-1: the estimator's own), after
        the rows of ``X``; sliding-window predictions for the prediction type
        "sliding_window".

        The steps, and the time stamps of new rows, follow the last row given,
        also when the models stepped over its value (a missing value in
        training).  A horizon of 0, or below 0 other than -1 (or -1 with an own
        horizon below 1), asks for no step: an empty one-dimensional result.

        Returns
        -------
        ndarray
            One row per forecast step, one column per target.

        Raises
        ------
        RuntimeError
            "TAVORITSLIBS0055E" for a forecast that is not a finite number (the
            models learned finite values: the forecast overflowed).
        Exception
            "TAVORITSLIBS0056E" when the forecaster is not fitted, with why the
            last fit made no model where it made none.
        """
        X = self._checked_input(X)
        if not hasattr(prediction_type, "lower"):
            # the error a missing lower() gives, with the argument named
            raise AttributeError(f"prediction_type must be a text, not {type(prediction_type).__name__}")
        if prediction_type.lower() == Score.PREDICT_SLIDING_WINDOW:
            operation = (self.predict_sliding_window if prediction_horizon <= 1
                         else self.predict_multi_step_sliding_window)
            return operation(X=X, prediction_horizon=prediction_horizon, ts_col_loc=ts_col_loc,
                             supporting_features=supporting_features)
        # The copies travel with the call: concurrent predictions each advance their own.
        copies = self.model_update_predict = self.get_models_copy()
        _hand_to_waiting_update(self, copies)
        if not _overrides_single_step(self):
            return self._forecast_block(X, prediction_horizon, ts_col_loc, supporting_features, -1, copies=copies)
        with _copies_of_call(self, copies):
            return self.predict_on_history_single(X=X, prediction_horizon=prediction_horizon, ts_col_loc=ts_col_loc,
                                                  supporting_features=supporting_features)

    @_fit_turns.on_one_state
    def predict_proba(self, X=None, prediction_horizon=-1, ts_col_loc=-1, supporting_features=None,
                      confidence=0.95):
        """Prediction intervals of the forecast that ``predict`` makes.

        Returns
        -------
        ndarray
            Shape (steps, targets, 2), the last axis holding (lower, upper) at
            the ``confidence`` level; NaN where a model cannot tell.
        """
        if not 0 < confidence < 1:
            raise ValueError(f"confidence must lie in (0, 1), not {confidence!r}")
        X = self._checked_input(X)
        copies = self.model_update_predict = self.get_models_copy()
        _, lower, upper = self._forecast_block(X, prediction_horizon, ts_col_loc, supporting_features, -1,
                                               confidence, copies=copies)
        if lower.ndim < 2:
            return np.empty((0, len(self.model), 2))
        return np.stack([lower, upper], axis=-1)

    @_fit_turns.on_one_state
    def predict_sliding_window(self, X, prediction_horizon=1, ts_col_loc=-1, supporting_features=None):
        """One forecast block per row of ``X``, walking it row by row.

        Block k forecasts from the training data and rows 0 to k - 1 of ``X``
        (an exogenous forecaster: from row k with offset k).
        """
        return self._walk(X, prediction_horizon, ts_col_loc, None if X is None else _n_rows(X))

    @_fit_turns.on_one_state
    def predict_multi_step_sliding_window(self, X, prediction_horizon=1, ts_col_loc=-1, supporting_features=None):
        """The sliding walk stopped ``prediction_horizon`` - 1 rows before the end of ``X``.

        A horizon of 0 forecasts no step: an empty one-dimensional result.

        Raises
        ------
        ValueError
            For a ``prediction_horizon`` below 0 (the walk would run past the last row).
        """
        limit = None if X is None else _n_rows(X) - prediction_horizon + 1
        return self._walk(X, prediction_horizon, ts_col_loc, limit, multi_step=True)

    def _get_exogenous_matrix(self, X, feature_column_indices, ts_col, future_exog=False):
        """Exogenous values of ``X`` row by row, one list of floats per row.

        Default mode: the listed columns except ``ts_col``; future mode (any
        ``future_exog`` but False itself): the first ``n_features_`` columns.
        """
        if len(feature_column_indices) == 0:
            return []
        if future_exog is False:
            # a bool position is its integer (NumPy would read it as a mask)
            columns = [X[:, int(c) if isinstance(c, (bool, np.bool_)) else c]
                       for c in feature_column_indices if c != ts_col]
        else:
            columns = [X[:, j] for j in range(X.shape[1]) if j < self.n_features_]
        return [list(row) for row in np.array(columns, dtype=float).T]

    def predict_on_history_single(self, X, prediction_horizon=-1, ts_col_loc=-1, supporting_features=None,
                                  ph_offset=-1):
        """Forecast block after adding the rows of ``X`` to the working copies.

        Without rows (and always for an exogenous forecaster) the fitted
        models forecast directly.  Callers fill ``model_update_predict``
        first; called by ``predict`` or a sliding walk, it works on the copies
        that call made.

        Returns
        -------
        ndarray
            One row per forecast step, one column per model; empty and
            one-dimensional without steps.

        Raises
        ------
        Exception
            "TAVORITSLIBS0056E" when the forecaster is not fitted.
        RuntimeError
            "TAVORITSLIBS0055E" when a model fails to take the rows, or a fitted
            model to forecast (a working copy's own error passes out as it is).
        """
        return self._forecast_block(X, prediction_horizon, ts_col_loc, supporting_features, ph_offset,
                                    copies=_call_copies(self))

    @classmethod
    def get_exogenous_modelnames(cls):
        """The module's set of ARIMAX algorithm names (the set itself)."""
        return EXOGENOUS_MODELS

    @classmethod
    def get_model_id(cls, algorithm_name, **params):
        """Identifier "st_" plus the digits of the preset configurations the settings match."""
        return _engine_models.model_id(algorithm_name, params, strict=True)

    def __getstate__(self):
        self.model_dumps = []
        state = self.__dict__.copy()
        for m in state["model"]:  # the models of the state saved, should a fit put others in place meanwhile
            state["model_dumps"].append(pickle.dumps(m))
        state["pmts_context"] = None
        state.pop(_fit_turns.LOCKS_ATTRIBUTE, None)  # locks are not saved; a restored copy makes its own
        return state

    def __setstate__(self, state):
        self.__dict__.update(state)
        for name, default in (("is_exogenous_pipeline_", False), ("feature_column_indices", []),
                              ("difference_all_data", True), ("diff_eta", True), ("disable_difference", False),
                              ("n_jobs", None)):
            if not hasattr(self, name):
                setattr(self, name, list(default) if isinstance(default, list) else default)
        self.model = []
        for dump in self.model_dumps:
            self.model.append(pickle.loads(dump))

    def set_model_fitted(self):
        """Marks the forecaster fitted."""
        self.is_fitted_ = True

    @classmethod
    def get_estimators(cls, log_transform=False, target_column_indices=-1, time_column_index=-1,
                       prediction_horizon=-1, lookback_win=1):
        """Four preset forecasters: additive and multiplicative Holt-Winters, ARIMA and BATS."""
        log_transform = False
        common = {"prediction_horizon": prediction_horizon, "lookback_win": lookback_win,
                  "target_column_indices": target_column_indices, "ts_icol_loc": time_column_index,
                  "log_transform": log_transform}
        return [
            PelMoraForecaster(algorithm=pm.Forecasters.hw, algorithm_type="additive", min_training_data=0.99,
                              **common),
            PelMoraForecaster(algorithm=pm.Forecasters.hw, algorithm_type="multiplicative",
                              min_training_data=0.99, **common),
            PelMoraForecaster(algorithm=pm.Forecasters.arima, use_full_error_history=True, force_model=False,
                              min_training_data=-1, **common),
            PelMoraForecaster(algorithm=pm.Forecasters.bats, training_sample_size=0.25, box_cox_transform=False,
                              **common),
        ]

    def get_models_copy(self, verbose=False):
        """Independent copies of the engine models, made by pickling.

        Prints "No model defined" and returns an empty list when there is no
        model; prints "Model Copy failed" when a model cannot be copied.

        Raises
        ------
        RuntimeError
            "Model Copy failed" when a model cannot be copied (a partial list
            would pass as a complete one).
        """
        copies, dumps = [], []
        if self.model is None or self.model == []:
            print("No model defined")
            return copies
        try:
            for m in self.model:
                dumps.append(pickle.dumps(m))
            for dump in dumps:
                copies.append(pickle.loads(dump))
        except Exception as exc:
            print("Model Copy failed")
            logger.warning("Model Copy failed: %s", exc)
            raise RuntimeError(f"Model Copy failed: {exc}") from exc
        return copies

    # Training.

    def _upgrade_state(self, X):
        """Gives attributes that older saved forecasters lack their defaults."""
        for name, default in (("is_exogenous_pipeline_", False), ("feature_column_indices", []),
                              ("difference_all_data", False), ("diff_eta", True), ("disable_difference", False),
                              ("n_jobs", None)):
            if not hasattr(self, name):
                setattr(self, name, default)
        if not hasattr(self, "n_targets_"):
            tci = self.target_column_indices
            self.n_targets_ = len(tci) if not _is_unset(tci) else len(X[0])
            self.n_features_ = -1
            self.exog_column_indices = []
            self.last_exogenous_values = []
            self.feature_column_indices = []

    def _own_forecast_copies(self, X):
        """The working copies that this call's forecast over ``X`` advanced (`fit`'s update).

        ``predict`` leaves its copies in ``model_update_predict``, which every other
        prediction on the estimator replaces too; the forecast made here hands its own
        copies back on this thread, so a prediction running beside it never lends the
        update its copies (advanced by its own rows).  A ``predict`` that makes no
        forecast copies of its own (an override) leaves the attribute to be read.
        """
        previous = getattr(_waiting_updates, "update", None)
        handed = []
        _waiting_updates.update = (self, handed)
        try:
            self.predict(X)
        finally:
            _waiting_updates.update = previous
        return handed[-1] if handed else self.model_update_predict

    def _prepare_training(self, X):
        """Column roles, time stamps and the start-up of every target's model.

        Returns the target series (one per target column, ascending), the
        exogenous matrix and the target columns.
        """
        return _training.prepare_training(self, X)

    def _start_target_model(self, values, n_rows):
        """Sizes the settings of a target column and appends its new model to ``model``."""
        _training.start_target_model(self, values, n_rows)

    def _training_threads(self, n_targets):
        return _training.training_threads(self, n_targets)

    def _train_targets(self, series, exogenous_matrix):
        """Trains every target's model, in threads when ``n_jobs`` asks.

        Threads train private views of the forecaster (`_target_training.TargetTraining`);
        their models and settings are taken over in target order, so the
        result is that of training the targets one after the other.
        """
        _training.train_targets(self, series, exogenous_matrix)

    def _train_target(self, k, series, exogenous, times):
        """Trains the model of target position ``k``.

        The target's history goes to its model in one update call: one batch,
        which the engine estimates once, on all of it, without holding the
        interpreter.
        """
        name = self.algorithm.lower()
        try:
            if name in ("arima", "arma") and len(times) > _ARIMA_LADDER_ROWS:
                self._arima_ladder(k, series[k], times)
            elif name in EXOGENOUS_MODELS:
                self.model[k].update_model(np.asarray(series[k], dtype=float), exogenous)
                self.is_exogenous_pipeline_ = True
            elif name == pm.Forecasters.hw and self.algorithm_type == "multiplicative":
                self.initialize_hw_multiplicative(k, series)
            else:
                self.model[k].update_model(times, np.asarray(series[k], dtype=float))
        except Exception as exc:
            cause = exc
            creation_errors = getattr(self, _training.CREATION_ERRORS, None)
            if creation_errors and isinstance(exc, IndexError) and k >= len(self.model):
                # the model list is short because a model could not be built: that is the reason
                cause = creation_errors[0]
            raise Exception("Failed to Fit Model." + str(self.model_name)) from cause

    def _arima_ladder(self, k, values, times):
        """Trains an ARIMA or ARMA model with shrinking initial training sizes."""
        _training.arima_ladder(self, k, values, times)

    # Prediction.

    def _checked_input(self, X):
        """``predict``'s upgrades and input check: a float array, or None."""
        return _checks.checked_input(self, X)

    def _resolve_time_column(self, ts_col_loc):
        """The column the exogenous rows of new rows leave out: ``ts_col_loc`` unless it is -1,
        else the column ``ts_icol_loc`` names; -1 for none.  It is compared with the column
        numbers, never used as an index."""
        return _time_position(ts_col_loc if not _is_default_column(ts_col_loc) else self.ts_icol_loc)

    def _history_time_column(self, ts_col_loc):
        """The time column of rows added to the working copies and the name of what gave it.

        (-1, None) for none: when ``ts_icol_loc`` is an empty list, whatever ``ts_col_loc``
        says, or when both are -1.  Otherwise ``ts_col_loc`` unless it is -1, else the first
        entry of ``ts_icol_loc``, as given (`_checked_time_column` checks it against ``X``).
        """
        return _time_columns.history_time_column(self, ts_col_loc)

    def _forecast_block(self, X, prediction_horizon, ts_col_loc, supporting_features, ph_offset, confidence=None,
                        copies=None):
        """The forecast block of ``predict_on_history_single``; with ``confidence``
        also its lower and upper bounds: (block, lower, upper).  ``copies`` are the
        working copies the rows go into (None: ``model_update_predict``)."""
        return _forecasting.forecast_block(self, X, prediction_horizon, ts_col_loc, supporting_features,
                                           ph_offset, confidence, copies)

    def _add_history(self, X, ts_col_loc, copies):
        """Adds the rows of ``X`` newer than the working ``copies`` to every copy.

        Returns the time of the copies' latest update afterwards.
        """
        return _forecasting.add_history(self, X, ts_col_loc, copies)

    def _last_row_time(self, models, fitted=False):
        """Time of the last row the forecaster was given: the latest update of ``models``,
        or the last training time stamp when that is later (a model steps over a value that
        is not finite, yet its row has come: the forecast starts after it, and new rows are
        stamped after it).

        ``fitted``: ``models`` are the fitted models, which a `get_last_updated` other than
        this class's own is asked about without an argument."""
        if fitted and not is_own_method(self, "get_last_updated", PelMoraForecaster):
            last = self.get_last_updated()
        else:
            last = self.get_last_updated(models)
        stamps = self._timestamps
        if stamps is not None and len(stamps) > 0 and stamps[-1] > last:
            return stamps[-1]
        return last

    def _forecast(self, models, last, horizon, x_offset, ex_matrix, confidence, direct=True):
        """Forecasts of ``horizon`` steps after time ``last`` (exogenous models: after
        ``x_offset`` steps), one column per model, back through the value transform.

        A model's failure to forecast is logged and raised as "TAVORITSLIBS0055E" for a
        ``direct`` forecast from the fitted models; from working copies advanced by new
        rows its own error passes out unchanged."""
        return _forecasting.forecast(self, models, last, horizon, x_offset, ex_matrix, confidence, direct,
                                     _is_exogenous)

    def _step_times(self, models, last, horizon):
        """Time stamps of forecast steps 1 to ``horizon`` after ``last``: on the time grid
        of ``models``; where `get_train_interval` is another than this class's own (in a
        subclass or on the object), each step advances by the interval it gives, read at
        that step."""
        if is_own_method(self, "get_train_interval", PelMoraForecaster):
            return last + np.arange(1, horizon + 1) * _grid_step(models)
        return last + np.cumsum([self.get_train_interval() for _ in range(horizon)])

    def _walk(self, X, prediction_horizon, ts_col_loc, limit, multi_step=False):
        """The sliding-window walk over the first ``limit`` rows of ``X`` (None: no ``X``);
        ``multi_step`` refuses a horizon below 0, after the missing-value and time-column
        checks, before the copies are made.  Each step is `predict_on_history_single` where
        the class or the object has its own; this module's own step runs on the call's copies
        directly."""
        if X is not None and np.count_nonzero(np.isnan(X)) > 0:
            raise Exception(Messages.get_message(message_id="TAVORITSLIBS0067E"))
        X = None if X is None else np.asarray(X)
        if _is_default_column(ts_col_loc):
            # -1 stands for the column ts_icol_loc names, resolved by each step; a setting
            # that is no list is refused here, before the copies are made.
            _setting_time_position(self.ts_icol_loc)
        if multi_step and not prediction_horizon >= 0:
            # the walk would run past the last row
            raise ValueError("prediction_horizon of a multi-step sliding-window prediction must be at least 0, "
                             f"not {prediction_horizon!r}")
        copies = self.model_update_predict = self.get_models_copy()
        if _overrides_single_step(self):
            # the step the caller's own class (or object) makes, with the time column resolved
            if _is_default_column(ts_col_loc):
                ts_col_loc = _time_position(self.ts_icol_loc)
            with _copies_of_call(self, copies):
                return self._walk_steps(X, prediction_horizon, ts_col_loc, limit, self.predict_on_history_single)

        def step(rows, prediction_horizon, ts_col_loc, ph_offset=-1):
            return self._forecast_block(rows, prediction_horizon, ts_col_loc, None, ph_offset, copies=copies)
        return self._walk_steps(X, prediction_horizon, ts_col_loc, limit, step)

    def _walk_steps(self, X, prediction_horizon, ts_col_loc, limit, step):
        """The blocks of the walk's single steps, stacked; ``step`` makes one."""
        blocks = []
        if not self.is_exogenous_pipeline_:
            blocks.append(step(None, prediction_horizon=prediction_horizon, ts_col_loc=ts_col_loc))
        # a horizon of 0 has one position more than X has rows: it holds no row to forecast from
        for count in range(min(limit or 0, _n_rows(X))):
            if count + 1 != limit or self.is_exogenous_pipeline_:
                blocks.append(step([X[count]], prediction_horizon=prediction_horizon, ts_col_loc=ts_col_loc,
                                   ph_offset=count))
        blocks = [b for b in map(np.asarray, blocks) if b.ndim == 2 and b.shape[0] > 0]
        return np.vstack(blocks) if blocks else np.asarray([])


def _overrides_single_step(estimator):
    """Whether ``predict_on_history_single`` is another than this module's own: overridden in a
    subclass or set on the object.  Prediction then calls it, as its single step."""
    return not is_own_method(estimator, "predict_on_history_single", PelMoraForecaster)
