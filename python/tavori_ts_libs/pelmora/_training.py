"""Training of the engine forecaster's models, one per target column (the work of its training methods)."""
import logging
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from joblib import effective_n_jobs

from tavori_ts_libs.pelmora._no_model_reasons import _IMPLAUSIBLE_START, _no_model_reason, _training_reasons
from tavori_ts_libs.pelmora._target_training import TRAINING_METHODS, target_training_view
from tavori_ts_libs.pelmora._time_columns import (
    _checked_time_column,
    _integer_times,
    _is_unset,
    _names_time_column,
    _setting_time_position,
)
from tavori_ts_libs.pelmora._worker_calls import WorkerCalls
from tavori_ts_libs.pelmora.pelmora_utils import PelMoraUtils

__all__ = ["CREATION_ERRORS", "arima_ladder", "initialize_hw_multiplicative", "prepare_training", "start_target_model",
           "train_targets", "training_threads"]


# the forecaster's own log
logger = logging.getLogger("tavori_ts_libs.pelmora.pelmora_forecasters")


# Training-size fractions the multiplicative Holt-Winters start tries, in order.
_HW_MULTIPLICATIVE_FRACTIONS = (0.99, 0.90, 0.80, 0.70, 0.50, 0.40, 0.30)
# Attribute that holds, while a fit trains, the errors of the models that could not be built
# (the training error at a target left without a model names the first as its cause).
CREATION_ERRORS = "_model_creation_errors"
# Series longer than this train ARIMA and ARMA through the ladder of sizes.
_ARIMA_LADDER_ROWS = 50
_ARIMA_ATTEMPTS = 5


def _restore_settings(estimator, settings):
    """Gives ``estimator`` back the engine settings dictionary and log-transform choice that
    `_kept_settings` took."""
    estimator.all_args, estimator.log_transformed = settings


def _kept_settings(estimator):
    """What a training that leaves ``estimator`` unfitted gives back: its engine settings
    dictionary (the training writes the sizes it derives from its rows into a copy) and its
    log-transform choice, which would otherwise shape the next training, unlike a first one."""
    return estimator.all_args, estimator.log_transformed


def initialize_hw_multiplicative(self, model_col, vals_df_array):
    """The work of `PelMoraForecaster.initialize_hw_multiplicative`."""
    values = np.asarray(vals_df_array[model_col], dtype=float)
    times = np.asarray(self._timestamps, dtype=np.int64)
    # the value of the model's last update: it steps over values that are not finite
    finite = values[np.isfinite(values)]
    last_value = finite[-1] if len(finite) > 0 else values[-1]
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
                    print("Predictions == ", prediction, "Last value==", last_value, "min_training_data",
                          fraction)
                valid = self.is_prediction_valid(last_value, prediction)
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


def prepare_training(self, X):
    """The work of `PelMoraForecaster._prepare_training`."""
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
    # rows after a target's last finite value: its model steps over them
    self._trailing_skipped = [len(X) - (int(np.flatnonzero(np.isfinite(X[:, c]))[-1]) + 1)
                              if np.isfinite(X[:, c]).any() else len(X) for c in target_columns]
    for c in target_columns:
        series.append(X[:, c])
        self._start_target_model(X[:, c], len(self._timestamps))
    return series, exogenous_matrix, target_columns


def start_target_model(self, values, n_rows):
    """The work of `PelMoraForecaster._start_target_model`."""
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
            # no more than the values the model takes: it steps over those that are not finite
            bats_samps = min(bats_samps, max(int(np.count_nonzero(np.isfinite(values))), 8))
            self.all_args["min_training_data"] = bats_samps
            self.all_args["training_sample_size"] = bats_samps
    try:
        self.model.append(self._getModel(**self.all_args))
    except Exception as exc:
        logger.warning("Failed to instantiate Model. %s", exc)
        creation_errors = getattr(self, CREATION_ERRORS, None)
        if creation_errors is not None:
            creation_errors.append(exc)


def training_threads(self, n_targets):
    """The work of `PelMoraForecaster._training_threads`."""
    if self.n_jobs is None or n_targets <= 1:
        return 1
    if any(name in vars(self) for name in TRAINING_METHODS):
        # a method set on the object acts on that object, not on a target's view
        return 1
    return max(1, min(effective_n_jobs(self.n_jobs), n_targets))


def train_targets(self, series, exogenous_matrix):
    """The work of `PelMoraForecaster._train_targets`."""
    times = np.asarray(self._timestamps, dtype=np.int64)
    exogenous = np.asarray(exogenous_matrix, dtype=float) if len(exogenous_matrix) > 0 else []
    threads = self._training_threads(self.n_targets_)
    if threads == 1:
        for k in range(self.n_targets_):
            self._train_target(k, series, exogenous, times)
            series[k] = None
        return
    views = [target_training_view(self) for _ in range(self.n_targets_)]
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


def arima_ladder(self, k, values, times):
    """The work of `PelMoraForecaster._arima_ladder`."""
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
