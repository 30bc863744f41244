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
from tavori_ts_libs.utils.score import Score
from concurrent.futures import ThreadPoolExecutor
from joblib import effective_n_jobs
from scipy import sparse
from tavori_ts_libs.pelmora import _engine_models
from tavori_ts_libs.pelmora._interrupted_fit import WorkerCalls, kept_on_interrupt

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

# Training-size fractions the multiplicative Holt-Winters start tries, in order.
_HW_MULTIPLICATIVE_FRACTIONS = (0.99, 0.90, 0.80, 0.70, 0.50, 0.40, 0.30)
# Series longer than this train ARIMA and ARMA through the ladder of sizes.
_ARIMA_LADDER_ROWS = 50
_ARIMA_ATTEMPTS = 5

_RULES = _engine_models.Rules(
    unknown_algorithm=lambda: ValueError(Messages.get_message(message_id="TAVORITSLIBS0004E")))


def _is_exogenous(name):
    """Whether an algorithm name (any letter case) is one of ``EXOGENOUS_MODELS``."""
    return isinstance(name, str) and name.lower() in EXOGENOUS_MODELS


# What a time-column setting or argument may be as a list of columns.
_COLUMN_LISTS = (list, tuple, range, np.ndarray, pd.Index)


def _time_position(ts):
    """Time-column position an argument gives: an empty list gives -1 (none), another list its
    first entry, anything else itself, as it is (checked where it indexes a column)."""
    if isinstance(ts, _COLUMN_LISTS):
        return ts[0] if len(ts) > 0 else -1
    return ts


def _is_default_column(ts_col_loc):
    """Whether a caller's ``ts_col_loc`` is the number -1 (the forecaster's own time column)."""
    return isinstance(ts_col_loc, numbers.Number) and ts_col_loc == -1


class _MissingAlgorithmError(AttributeError, ValueError):
    """``algorithm`` None or "None": no algorithm to build the models with."""


class _SparseRowsError(ValueError):
    """Training rows given as a sparse matrix."""


class _TimeColumnSettingError(TypeError, ValueError):
    """A time-column setting or position of the wrong kind: a ``ts_icol_loc`` that is neither
    -1 nor a list, or a position that is no number (None, a text) or a bool."""


class _TimeColumnPositionError(IndexError, ValueError):
    """A time-column position that is a number but no integer (1.0 and 1.5 alike): columns are
    indexed by integers only."""


def _setting_time_position(ts):
    """Column position the ``ts_icol_loc`` setting names: -1 for -1 or an empty list, else the
    first entry of the list as it is. Anything else, a bare position too, raises
    `_TimeColumnSettingError`."""
    if isinstance(ts, _COLUMN_LISTS):
        return _time_position(ts)
    if np.isscalar(ts) and ts == -1:
        return -1
    raise _TimeColumnSettingError(
        "ts_icol_loc must be -1, an empty list, or a list whose first entry is the integer position "
        f"of the time column (for example [0]); got {ts!r}")


def _checked_time_column(position, n_columns, what):
    """The time column ``position`` names in a matrix of ``n_columns`` columns, as an int.

    ``what`` names the setting or argument that gave it, for the messages.

    Raises
    ------
    RuntimeError
        "TAVORITSLIBS0005E" for a position below 0 or not below ``n_columns``.
    TypeError
        (`_TimeColumnSettingError`, also a ValueError) for a position that is no number
        (None, a text) or a bool.
    IndexError
        (`_TimeColumnPositionError`, also a ValueError) for a number that is no integer,
        whole floats such as 1.0 included.
    """
    expected = f"{what} must be the integer position of the time column"
    try:
        outside = bool(position < 0 or position >= n_columns)
    except (TypeError, ValueError):
        raise _TimeColumnSettingError(f"{expected}; got {position!r}") from None
    if outside:
        raise RuntimeError(Messages.get_message(str(position), message_id="TAVORITSLIBS0005E"))
    if isinstance(position, (bool, np.bool_)) or not np.isscalar(position):
        raise _TimeColumnSettingError(f"{expected}; got {position!r}")
    if not is_whole_number(position):
        raise _TimeColumnPositionError(f"{expected} (an integer: a float, even 1.0, names no column); got {position!r}")
    return int(position)


def _names_time_column(ts):
    """Whether a ``ts_icol_loc`` setting names a column: a list that is not empty
    (a list whose first entry is -1 names a column, and an impossible one)."""
    _setting_time_position(ts)
    return isinstance(ts, _COLUMN_LISTS) and len(ts) > 0


def _n_rows(X):
    if X is None:
        return 0
    shape = getattr(X, "shape", None)
    return shape[0] if shape is not None and len(shape) > 0 else len(X)


def _refuse_sparse(X):
    """The training rows as checked; a sparse matrix passes the check, but training reads dense
    rows only, so it is refused here, before the fitted models are dropped."""
    if sparse.issparse(X):
        raise _SparseRowsError("X is a sparse matrix; the forecaster trains on dense rows only "
                               "(pass X.toarray())")
    return X


def _integer_times(column):
    """Time stamps of a time column, each value cut to an integer toward zero.

    Raises
    ------
    ValueError
        For a missing value, as ``int`` does.
    OverflowError
        For an infinite value or one outside the 64-bit range.
    """
    column = np.asarray(column, dtype=float)
    if np.isnan(column).any():
        raise ValueError("cannot convert float NaN to integer: the time column holds a missing value")
    cut = np.trunc(column)
    if not np.all(np.abs(cut) < 2.0 ** 63):
        raise OverflowError("the time column holds a value that is infinite or outside the 64-bit range")
    return cut.astype(np.int64)


def _finite_or_nan(block):
    block = np.asarray(block, dtype=float)
    block[~np.isfinite(block)] = np.nan
    return block


def _inverse_log(block):
    """Inverse of the value transform log1p(1 + v): expm1(y) - 1."""
    return np.expm1(block) - 1


# Why a multiplicative Holt-Winters start made no model when every training
# size gave a model.
_IMPLAUSIBLE_START = ("at every training size tried, its forecast of the last training value was implausible "
                      "(a symmetric percentage error of 90 or more)")


def _no_model_reason(model):
    """Why an engine model made no model, as it tells (a stand-in may not)."""
    return getattr(model, "no_model_reason", "") or "it did not initialise"


def _training_reasons(estimator):
    """Why targets' models made none, as recorded during a training, by target position (a new dict
    when there is none)."""
    reasons = getattr(estimator, "_no_model_reasons", None)
    if reasons is None:
        reasons = estimator._no_model_reasons = {}
    return reasons


def _no_model_text(reasons):
    """The text that fit made no model, and why, per target column."""
    return "fit made no model for " + "; ".join(
        f"target column {column}: {reason}" for column, reason in reasons.items()) + "."


def _check_finite_forecasts(block):
    """Refuses a forecast block with a value that is not finite (the models learned finite values).

    Raises
    ------
    RuntimeError
        "TAVORITSLIBS0055E" naming the steps and targets.
    """
    bad = ~np.isfinite(block)
    if bad.any():
        steps, targets = np.nonzero(bad)
        raise RuntimeError(Messages.get_message(
            f"the forecast of target {int(targets[0])} at step {int(steps[0]) + 1} is not a finite number "
            f"({block[steps[0], targets[0]]!r}): it overflows the largest float, or the model's arithmetic did; "
            "scale the values down", message_id="TAVORITSLIBS0055E"))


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
        [0]); -1: no time column, rows are ordered and equally spaced.
    prediction_horizon : int, default 1
        Steps forecast when a prediction is not told otherwise (0: none; a
        prediction refuses a negative horizon).
    log_transformed : bool, default True
        Train on log(v + 2) of the target values and return forecasts through
        the inverse; the keyword ``log_transform`` overrides it.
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
        Engine settings: ``use_full_error_history`` (ARIMA, Holt-Winters;
        documented default True), ``error_horizon_length`` (ARIMA, 1),
        ``force_model`` (ARIMA, False), ``min_training_data`` (-1: derived from
        the orders), ``p_min``, ``p_max`` (0, -1: largest order), ``q_min``,
        ``q_max`` (0, 0), ``samples_per_season`` (Holt-Winters, 2),
        ``initial_training_seasons`` (2, more than 1), ``compute_seasonality``
        (False), ``error_history_length`` (1), ``training_sample_size`` (BATS;
        twice the longest cycle is recommended), ``box_cox_transform`` (BATS,
        False).  Sizes below 1 are fractions of the training rows.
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
        if algorithm is None or algorithm == "None":
            # no algorithm is stored, so its lower-case form cannot be taken
            raise _MissingAlgorithmError(
                f"algorithm {algorithm!r} names no engine algorithm: "
                + Messages.get_message(message_id="TAVORITSLIBS0004E"))
        if not hasattr(algorithm, "lower"):
            # the error a missing lower() gives, with the argument named
            raise AttributeError(f"algorithm must be a text, not {type(algorithm).__name__}")
        self.algorithm = algorithm
        self.model_name = algorithm
        if self.algorithm.lower() in EXOGENOUS_MODELS:
            self.is_exogenous_pipeline_ = True
        self.algorithm_type = algorithm_type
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
        initialises and its one-step forecast of the last training value is
        plausible; otherwise resets the target's model and logs a warning.
        """
        values = np.asarray(vals_df_array[model_col], dtype=float)
        times = np.asarray(self._timestamps, dtype=np.int64)
        attempt, initialized, reason = 0, False, None
        while not initialized and attempt < len(_HW_MULTIPLICATIVE_FRACTIONS):
            fraction = _HW_MULTIPLICATIVE_FRACTIONS[attempt]
            attempt += 1
            valid = False
            try:
                self.all_args["min_training_data"] = fraction
                self.model[model_col] = self._getModel(**self.all_args)
                self.model[model_col].update_model(times, values)
                initialized = bool(self.model[model_col].is_initialized)
                if initialized:
                    prediction = self.model[model_col].forecast_at(self.get_last_updated())
                    if self.debug:
                        print("Predictions == ", prediction, "Last value==", values[-1], "min_training_data",
                              fraction)
                    valid = self.is_prediction_valid(values[-1], prediction)
                    if not valid:
                        reason = _IMPLAUSIBLE_START
                else:
                    reason = _no_model_reason(self.model[model_col])
            except Exception as exc:
                logger.warning("Failed to train/update Model. %s", exc)
                reason = str(exc)
            initialized = initialized and valid
        if not initialized:
            self.model[model_col].reset_model()
            _training_reasons(self)[model_col] = reason
            logger.warning("Failed to train/update HW Multiplicative Model.")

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

    def set_params(self, **params):
        """Replaces ``all_args`` by the given settings; returns the estimator."""
        self.all_args = params
        return self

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

    @kept_on_interrupt
    def fit(self, X, y=None, _reset_model=False):
        """Trains one engine model per target column of ``X``.

        A forecaster that holds models is not retrained: the rows of ``X`` are
        added to copies of its models, which replace them (only a complete
        list of copies does); ``_reset_model`` true trains anew.  A new
        training leaves the forecaster unfitted until every model has
        initialised; the targets whose models did not are logged with why fit
        made no model for them (too few rows for the kind, values the kind
        cannot take, values whose arithmetic overflows), and a prediction's
        "TAVORITSLIBS0056E" error repeats it.

        Raises
        ------
        Exception
            "TAVORITSLIBS0067E" for missing values when adding rows to trained
            models; "Failed to Fit Model." and the model name when a target's
            training fails.
        RuntimeError
            "TAVORITSLIBS0005E" for a time column outside ``X``.
        ValueError
            For a missing value in the time column.
        TypeError, IndexError
            For a ``ts_icol_loc`` that is no list of an integer position: a
            TypeError for None, a text or a bool, an IndexError for a float
            (1.0 included); both are also ValueErrors.
        """
        self._upgrade_state(X)
        if self.model is not None and self.model != [] and not _reset_model:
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
        for m in self.model or []:
            m.reset_model()
        self.model = []
        if hasattr(self, "is_fitted_"):
            del self.is_fitted_
        X = checked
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
        failed = [k for k, m in enumerate(self.model) if not m.is_initialized]
        if not failed:
            self.set_model_fitted()
        else:
            self._no_model_reasons = {
                target_columns[k]: reasons.get(k) or _no_model_reason(self.model[k])
                for k in failed if k < len(target_columns)}
            logger.warning("Models of the target columns %s did not initialise; the forecaster is not fitted: %s",
                           list(self._no_model_reasons), _no_model_text(self._no_model_reasons))
        return self

    def predict(self, X=None, prediction_horizon=-1, ts_col_loc=-1, prediction_type="forecast",
                supporting_features=None):
        """Forecast of ``prediction_horizon`` steps (-1: the estimator's own), after
        the rows of ``X``; sliding-window predictions for the prediction type
        "sliding_window".

        Returns
        -------
        ndarray
            One row per forecast step, one column per target.

        Raises
        ------
        ValueError
            For a ``prediction_horizon`` below -1, or -1 with a negative own horizon.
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
        return self._forecast_block(X, prediction_horizon, ts_col_loc, supporting_features, -1, copies=copies)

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

    def predict_sliding_window(self, X, prediction_horizon=1, ts_col_loc=-1, supporting_features=None):
        """One forecast block per row of ``X``, walking it row by row.

        Block k forecasts from the training data and rows 0 to k - 1 of ``X``
        (an exogenous forecaster: from row k with offset k).
        """
        return self._walk(X, prediction_horizon, ts_col_loc, None if X is None else _n_rows(X))

    def predict_multi_step_sliding_window(self, X, prediction_horizon=1, ts_col_loc=-1, supporting_features=None):
        """The sliding walk stopped ``prediction_horizon`` - 1 rows before the end of ``X``.

        Raises
        ------
        ValueError
            For a ``prediction_horizon`` below 1.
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
        first.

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
            "TAVORITSLIBS0055E" when a model fails to take the rows or to forecast.
        """
        return self._forecast_block(X, prediction_horizon, ts_col_loc, supporting_features, ph_offset)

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
        for m in self.model:
            state["model_dumps"].append(pickle.dumps(m))
        state["pmts_context"] = None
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
        self.n_features_ = -1
        fci, tci = self.feature_column_indices, self.target_column_indices
        if not _is_unset(fci) and not _is_unset(tci):
            self.exog_column_indices = sorted(set(fci) - set(tci))
            if len(self.exog_column_indices) > 0:
                self.n_features_ = len(self.exog_column_indices)
        self._timestamps = []
        ts_col = -1
        has_time_column = _names_time_column(self.ts_icol_loc)
        if not _is_unset(tci):
            self.n_targets_ = len(tci)
        else:
            self.n_targets_ = X.shape[1] - (1 if has_time_column else 0)
        if not has_time_column:
            self._timestamps = list(range(X.shape[0]))
        else:
            ts_col = _checked_time_column(_setting_time_position(self.ts_icol_loc), X.shape[1],
                                          "the first entry of ts_icol_loc")
            self._timestamps = _integer_times(X[:, ts_col]).tolist()
        self._totalsamples = len(self._timestamps)
        self.last_exogenous_values = None
        exogenous_matrix = []
        exog = self.exog_column_indices
        if not _is_unset(exog) and len(exog) > 0 and not _is_unset(fci) and len(fci) > 0:
            exogenous_matrix = self._get_exogenous_matrix(X, exog, ts_col)
            self.last_exogenous_values = exogenous_matrix[-1]
        series = []
        target_columns = [c for c in range(X.shape[1])
                          if (_is_unset(tci) and c != ts_col) or (not _is_unset(tci) and c in tci)]
        for c in target_columns:
            series.append(X[:, c])
            self._start_target_model(X[:, c], len(self._timestamps))
        return series, exogenous_matrix, target_columns

    def _start_target_model(self, values, n_rows):
        """Sizes the settings of a target column and appends its new model to ``model``."""
        name = self.algorithm.lower()
        if self.compute_periodicity:
            if name in ("autoforecaster", "bats"):
                hw_samps, ac_per, bats_samps, per_fft = PelMoraUtils.get_init_samples(
                    values.tolist(), upper_limit=200, lower_limit=8)
                self.all_args["samples_per_season"] = ac_per
                self.all_args["initial_training_seasons"] = int(n_rows / ac_per)
            self.all_args["error_history_length"] = 2
            self.all_args["error_horizon_length"] = 2
            if name in ("autoforecaster", "bats"):
                self.all_args["min_training_data"] = bats_samps
                self.all_args["training_sample_size"] = bats_samps
        try:
            self.model.append(self._getModel(**self.all_args))
        except Exception as exc:
            logger.warning("Failed to instantiate Model. %s", exc)

    def _training_threads(self, n_targets):
        if self.n_jobs is None or n_targets <= 1:
            return 1
        return max(1, min(effective_n_jobs(self.n_jobs), n_targets))

    def _train_targets(self, series, exogenous_matrix):
        """Trains every target's model, in threads when ``n_jobs`` asks.

        Threads train private views of the forecaster (``_TargetTraining``);
        their models and settings are taken over in target order, so the
        result is that of training the targets one after the other.
        """
        times = np.asarray(self._timestamps, dtype=np.int64)
        exogenous = np.asarray(exogenous_matrix, dtype=float) if len(exogenous_matrix) > 0 else []
        threads = self._training_threads(self.n_targets_)
        if threads == 1:
            for k in range(self.n_targets_):
                self._train_target(k, series, exogenous, times)
                series[k] = None
            return
        views = [_TargetTraining(self) for _ in range(self.n_targets_)]
        calls = WorkerCalls()

        def train(k):
            calls.enter()
            try:
                views[k]._train_target(k, series, exogenous, times)
            except Exception as exc:
                return exc
            return None

        try:
            with ThreadPoolExecutor(max_workers=threads) as pool:
                try:
                    errors = list(pool.map(train, range(self.n_targets_)))
                except BaseException:
                    calls.stop()  # Ctrl-C: the workers' engine calls stop too
                    raise
        finally:
            calls.release()
        for k, view in enumerate(views):
            view.merge_into(self, k)
            if errors[k] is not None:
                raise errors[k]
            series[k] = None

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
            raise Exception("Failed to Fit Model." + str(self.model_name)) from exc

    def _arima_ladder(self, k, values, times):
        """Trains an ARIMA or ARMA model with shrinking initial training sizes."""
        values = np.asarray(values, dtype=float)
        initialized, attempt, last_error = False, 0, None
        while not initialized and attempt < _ARIMA_ATTEMPTS:
            size = PelMoraUtils.get_arima_init_size(attempt, len(times))
            attempt += 1
            if size <= 0 and attempt < _ARIMA_ATTEMPTS:
                # A long series runs out of quarters before the last attempt;
                # the engine would size such a model from its orders, which the
                # last attempt (-1) does anyway, so this one is skipped.
                continue
            try:
                self.all_args["min_training_data"] = size
                self.model[k] = self._getModel(**self.all_args)
                self.model[k].update_model(times, values)
                initialized = bool(self.model[k].is_initialized)
            except Exception as exc:
                last_error = exc
        if not self.model[k].is_initialized:
            logger.warning("Failed to train/update Model. %s", "" if last_error is None else last_error)

    # Prediction.

    def _checked_input(self, X):
        """``predict``'s upgrades and input check: a float array, or None."""
        for name, default in (("is_exogenous_pipeline_", False), ("feature_column_indices", []),
                              ("difference_all_data", False), ("diff_eta", True), ("disable_difference", False)):
            if not hasattr(self, name):
                setattr(self, name, default)
        if X is None:
            return None
        X = check_array(X, dtype=np.float64, force_all_finite=False, ensure_2d=False, ensure_min_samples=0)
        if np.count_nonzero(np.isnan(X)) > 0:
            raise Exception(Messages.get_message(message_id="TAVORITSLIBS0067E"))
        return X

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
        ts = self.ts_icol_loc
        position = _setting_time_position(ts)
        if isinstance(ts, _COLUMN_LISTS) and len(ts) == 0:
            return -1, None
        if not _is_default_column(ts_col_loc):
            return _time_position(ts_col_loc), "ts_col_loc"
        if not isinstance(ts, _COLUMN_LISTS):
            return -1, None
        return position, "the first entry of ts_icol_loc"

    def _forecast_block(self, X, prediction_horizon, ts_col_loc, supporting_features, ph_offset, confidence=None,
                        copies=None):
        """The forecast block of ``predict_on_history_single``; with ``confidence``
        also its lower and upper bounds: (block, lower, upper).  ``copies`` are the
        working copies the rows go into (None: ``model_update_predict``)."""
        n_rows = _n_rows(X)
        skip_update, x_offset = n_rows == 0, 0
        if n_rows > 0:
            X = check_array(X, accept_sparse=True)
            x_offset = X.shape[0] if ph_offset == -1 else ph_offset
        if not hasattr(self, "last_exogenous_values"):
            self.last_exogenous_values = None
            self.exog_column_indices = None
        if not hasattr(self, "n_targets_"):
            self.n_targets_ = len(self.target_column_indices)
        ex_matrix = [self.last_exogenous_values]
        if self.is_exogenous_pipeline_:
            skip_update = True
            ts_col = self._resolve_time_column(ts_col_loc)
            ph = prediction_horizon if prediction_horizon > 0 else self.prediction_horizon
            exog = self.exog_column_indices if isinstance(self.exog_column_indices, list) else []
            matrix = None
            if supporting_features is not None and _n_rows(supporting_features) > 0:
                future = check_array(supporting_features, accept_sparse=True)
                matrix = self._get_exogenous_matrix(future, exog, ts_col, future_exog=True)
            if matrix is None and n_rows > 0:
                matrix = self._get_exogenous_matrix(X, exog, ts_col)
            if matrix is not None and len(matrix) > 0:
                ex_matrix = matrix[-ph:] if len(matrix) >= ph else matrix
        if self.debug:
            print(str(self.__class__) + " predict \n X==" + str(X))
        try:
            check_is_fitted(self, "is_fitted_", msg=Messages.get_message(message_id="TAVORITSLIBS0056E"))
        except Exception as exc:
            reasons = getattr(self, "_no_model_reasons", None)
            raise Exception(str(exc) + (" The last " + _no_model_text(reasons) if reasons else ""))
        if prediction_horizon == -1:
            prediction_horizon = self.prediction_horizon
        if isinstance(prediction_horizon, (bool, np.bool_)):
            prediction_horizon = int(prediction_horizon)  # a step count, as any integer
        if prediction_horizon < 0:
            raise ValueError("prediction_horizon must be at least 0 (-1: the forecaster's own), not "
                             f"{prediction_horizon!r}")
        if skip_update:
            # one reading of the models: an update may replace the list meanwhile
            models = self.model
            last = self.get_last_updated(models)
        else:
            models = self.model_update_predict if copies is None else copies
            last = self._add_history(X, ts_col_loc, models)
        return self._forecast(models, last, prediction_horizon, x_offset, ex_matrix, confidence, direct=skip_update)

    def _add_history(self, X, ts_col_loc, copies):
        """Adds the rows of ``X`` newer than the working ``copies`` to every copy.

        Returns the time of the copies' latest update afterwards.
        """
        ts_col, named_by = self._history_time_column(ts_col_loc)
        tci = self.target_column_indices
        if named_by is None:
            ts_col = -1
            start = self.get_last_updated(copies) + 1
            times = np.arange(start, start + X.shape[0], dtype=np.int64)
            stored = times
        else:
            pred_cols = len(tci) if not _is_unset(tci) else X.shape[1] - 1
            ts_col = _checked_time_column(ts_col, X.shape[1], named_by)
            if pred_cols < self.n_targets_:
                raise RuntimeError(Messages.get_message(str(pred_cols), str(self.n_targets_),
                                                        message_id="TAVORITSLIBS0006E"))
            stored = X[:, ts_col]
            times = _integer_times(stored)
        columns = [c for c in range(X.shape[1])
                   if (c != ts_col and _is_unset(tci)) or (not _is_unset(tci) and c in tci)]
        values = X[:, columns].T
        if self.log_transformed:
            with np.errstate(divide="ignore", invalid="ignore"):
                values = np.log1p(1 + values)
            if not np.all(np.isfinite(values)):
                raise Warning(Messages.get_message(message_id="TAVORITSLIBS0007E"))
        if self.debug:
            print(str(self.__class__) + " fit \n X==" + str(X))
        last_update = self.get_last_updated(copies)
        last_shown = last_update  # the latest time as the caller's data holds it
        rows = []
        for t, stamp in enumerate(times):
            if last_update < stamp:
                rows.append(t)
                last_update, last_shown = stamp, stored[t]
            else:
                print("Skipping Update model, current timestamp is older than previous one.")
                print("Current Timestamp", str(stored[t]), "Previous Timestamp was ", str(last_shown))
        if rows:
            for j in range(self.n_targets_):
                try:
                    copies[j].update_model(times[rows], values[j, rows])
                except Exception as exc:
                    for t in rows:
                        print("Skipping Update model, current Timestamp", str(int(times[t])), "Current Value ",
                              str(float(values[j, t])))
                    logger.warning("Failed to update the model of target %d with the new rows: %s", j, exc)
                    raise RuntimeError(Messages.get_message(
                        f"the model of target {j} did not take the new rows ({exc})",
                        message_id="TAVORITSLIBS0055E")) from exc
        return self.get_last_updated(copies)

    def _forecast(self, models, last, horizon, x_offset, ex_matrix, confidence, direct=True):
        """Forecasts of ``horizon`` steps after time ``last`` (exogenous models: after
        ``x_offset`` steps), one column per model, back through the value transform.

        A model's failure to forecast is logged and raised as "TAVORITSLIBS0055E" for a
        ``direct`` forecast from the fitted models; from working copies advanced by new
        rows its own error passes out unchanged."""
        if horizon <= 0:
            empty = np.asarray([])
            return empty if confidence is None else (empty, empty, empty)
        exogenous = _is_exogenous(self.model_name)
        steps = np.arange(1, horizon + 1)
        try:
            if not exogenous:
                times = last + steps * _grid_step(models)
            columns, lowers, uppers = [], [], []
            for m in models:
                if exogenous:
                    ahead = steps + x_offset
                    rows = [ex_matrix[i] if i < len(ex_matrix) else ex_matrix[-1] for i in range(horizon)]
                    column = np.array([m.forecast_ahead(int(a), r) for a, r in zip(ahead, rows)])
                    if confidence is not None:
                        at = m.last_time_updated + ahead
                        centre = m.forecast_at(at)
                        low, high = m.bounds_at(at, confidence)
                        lowers.append(column - (centre - low))
                        uppers.append(column + (high - centre))
                else:
                    column = m.forecast_at(times)
                    if confidence is not None:
                        low, high = m.bounds_at(times, confidence)
                        lowers.append(low)
                        uppers.append(high)
                columns.append(column)
        except Exception as exc:
            if not direct:
                raise
            logger.warning(exc)
            raise RuntimeError(Messages.get_message(str(exc), message_id="TAVORITSLIBS0055E")) from exc
        blocks = [np.column_stack(c) if c else np.empty((horizon, 0)) for c in (columns, lowers, uppers)]
        blocks = [_finite_or_nan(b) for b in blocks]
        if self.log_transformed:
            with np.errstate(over="ignore"):
                blocks = [_inverse_log(b) for b in blocks]
        _check_finite_forecasts(blocks[0])
        blocks = [_finite_or_nan(b) for b in blocks]
        return blocks[0] if confidence is None else tuple(blocks)

    def _walk(self, X, prediction_horizon, ts_col_loc, limit, multi_step=False):
        """The sliding-window walk over the first ``limit`` rows of ``X`` (None: no ``X``);
        ``multi_step`` refuses a horizon below 1, after the missing-value and time-column
        checks, before the copies are made."""
        if X is not None and np.count_nonzero(np.isnan(X)) > 0:
            raise Exception(Messages.get_message(message_id="TAVORITSLIBS0067E"))
        X = None if X is None else np.asarray(X)
        if _is_default_column(ts_col_loc):
            # -1 stands for the column ts_icol_loc names, resolved by each step; a setting
            # that is no list is refused here, before the copies are made.
            _setting_time_position(self.ts_icol_loc)
        if multi_step and not prediction_horizon >= 1:
            # the walk would run past the last row
            raise ValueError("prediction_horizon of a multi-step sliding-window prediction must be at least 1, "
                             f"not {prediction_horizon!r}")
        copies = self.model_update_predict = self.get_models_copy()
        blocks = []
        if not self.is_exogenous_pipeline_:
            blocks.append(self._forecast_block(None, prediction_horizon, ts_col_loc, None, -1, copies=copies))
        for count in range(limit or 0):
            if count + 1 != limit or self.is_exogenous_pipeline_:
                blocks.append(self._forecast_block([X[count]], prediction_horizon, ts_col_loc, None, count,
                                                   copies=copies))
        blocks = [b for b in blocks if b.ndim == 2 and b.shape[0] > 0]
        return np.vstack(blocks) if blocks else np.asarray([])


# The update `fit` makes on this thread waiting for its forecast's copies: (estimator, list).
_waiting_updates = threading.local()


def _hand_to_waiting_update(estimator, copies):
    """Hands the working copies a forecast made to the update of ``estimator`` that waits
    for them on this thread, if one does."""
    waiting = getattr(_waiting_updates, "update", None)
    if waiting is not None and waiting[0] is estimator:
        waiting[1].append(copies)


def _grid_step(models):
    """Step of the forecast times: the time grid of the last initialised model.

    The engine counts the steps ahead of a time on that grid, whose step is
    the median spacing of the update times; the mean spacing
    (``get_train_interval``) is longer after a gap and would skip steps.
    -1 when no model is initialised.
    """
    step = -1
    for m in models:
        if m.is_initialized:
            step = m.grid_step
    return step


def _is_unset(value):
    """Whether a column setting is the marker -1 (an int) rather than a list."""
    return isinstance(value, (int, np.integer)) and value == -1


class _JournalDict(dict):
    """A copy of a settings dictionary that lists the writes made to it, in order."""

    def __init__(self, base):
        super().__init__(base)
        self.writes = []

    def __setitem__(self, key, value):
        super().__setitem__(key, value)
        self.writes.append((key, value))


class _TargetTraining(PelMoraForecaster):
    """A private view of a forecaster on which one target trains in a thread.

    It shares the forecaster's attributes but holds its own model list and a
    journal copy of ``all_args``, and lists every attribute it sets;
    ``merge_into`` replays the target's model, settings writes and attribute
    writes onto the forecaster.  Replayed in target order, they leave the
    forecaster as training the targets one after the other does.
    """

    def __init__(self, estimator):  # noqa: D107  (no parameters of its own)
        self.__dict__.update(estimator.__dict__)
        self.__dict__["all_args"] = _JournalDict(estimator.all_args)
        self.__dict__["model"] = list(estimator.model)
        self.__dict__["_writes"] = []

    def __setattr__(self, name, value):
        super().__setattr__(name, value)
        self._writes.append((name, value))

    def merge_into(self, estimator, k):
        if k < len(self.model) and k < len(estimator.model):
            estimator.model[k] = self.model[k]
        for key, value in self.all_args.writes:
            estimator.all_args[key] = value
        for name, value in self._writes:
            setattr(estimator, name, value)
