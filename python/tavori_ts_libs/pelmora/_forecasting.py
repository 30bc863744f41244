"""Forecast blocks of the engine forecaster: new rows into its working copies, forecasts back to values."""
import logging

import numpy as np
from sklearn.utils.validation import check_array, check_is_fitted

from tavori_ts_libs.pelmora._checks import _n_rows
from tavori_ts_libs.pelmora._no_model_reasons import _no_model_text
from tavori_ts_libs.pelmora._time_columns import _checked_time_column, _integer_times, _is_unset
from tavori_ts_libs.utils.messages.messages import Messages

__all__ = ["add_history", "forecast", "forecast_block"]


# the forecaster's own log
logger = logging.getLogger("tavori_ts_libs.pelmora.pelmora_forecasters")


def _finite_or_nan(block):
    block = np.asarray(block, dtype=float)
    block[~np.isfinite(block)] = np.nan
    return block


def _inverse_log(block):
    """Inverse of the value transform log1p(1 + v): expm1(y) - 1."""
    return np.expm1(block) - 1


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


def forecast_block(self, X, prediction_horizon, ts_col_loc, supporting_features, ph_offset, confidence, copies):
    """The work of `PelMoraForecaster._forecast_block`."""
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
    if skip_update:
        # one reading of the models: an update may replace the list meanwhile
        models = self.model
        last = self._last_row_time(models, fitted=True)
    else:
        models = self.model_update_predict if copies is None else copies
        last = self._add_history(X, ts_col_loc, models)
    return self._forecast(models, last, prediction_horizon, x_offset, ex_matrix, confidence, direct=skip_update)


def add_history(self, X, ts_col_loc, copies):
    """The work of `PelMoraForecaster._add_history`."""
    ts_col, named_by = self._history_time_column(ts_col_loc)
    tci = self.target_column_indices
    if named_by is None:
        ts_col = -1
        start = self._last_row_time(copies) + 1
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
    last_update = self._last_row_time(copies)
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
    return self._last_row_time(copies)


def forecast(self, models, last, horizon, x_offset, ex_matrix, confidence, direct, is_exogenous):
    """The work of `PelMoraForecaster._forecast`; ``is_exogenous`` tells whether an algorithm name is
    one of the forecaster module's ``EXOGENOUS_MODELS``."""
    if horizon <= 0:
        empty = np.asarray([])
        return empty if confidence is None else (empty, empty, empty)
    exogenous = is_exogenous(self.model_name)
    steps = np.arange(1, horizon + 1)
    # rows after the last value an exogenous model took (values it stepped over)
    skipped = getattr(self, "_trailing_skipped", None) or []
    try:
        if not exogenous:
            times = self._step_times(models, last, horizon)
        columns, lowers, uppers = [], [], []
        for j, m in enumerate(models):
            if exogenous:
                ahead = steps + x_offset + (skipped[j] if j < len(skipped) else 0)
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
