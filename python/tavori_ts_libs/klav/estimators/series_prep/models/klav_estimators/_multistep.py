"""Multi-step and recursive prediction of the windowed estimator.

"multioutput" takes the ``pred_win`` steps that one window predicts;
"recursive" predicts one step, feeds it back as the newest row of the window
and predicts again.  The recursion over many windows predicts every step of
all windows in one batch.

The functions taking ``self`` are members of `KLAVTimeSeriesEstimator`.
"""
import contextlib
import threading

import numpy as np

from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators._checks import (
    _check_fitted,
    _check_series,
    _require_shape,
    _error,
    _role_columns,
)
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators._step_kinds import (
    _PER_SERIES_FLATTENERS_X,
    _WINDOW_BY_WINDOW_STEPS,
)
from tavori_ts_libs.klav.estimators.utils.series_prep import get_max_lookback
from tavori_ts_libs.klav.transformers.feature_engineering.base import TargetTransformer
from tavori_ts_libs.utils.row_wise import predicts_row_by_row
from tavori_ts_libs.utils.overrides import is_own_method


def _multi_step_forecast(self, block):
    """Multi-step forecast of a forecast block whose horizon is ``pred_win`` rows.

    "multioutput" returns the first ``multistep_prediction_win`` of the
    ``pred_win`` steps that the one window of the block predicts.
    """
    strategy = self.multistep_prediction_strategy
    if strategy == "recursive":
        raise Exception(_error("TAVORITSLIBS0049E"))
    if strategy != "multioutput":
        return self.predict_multi_step_sliding_window(block)
    if self.multistep_prediction_win > self.pred_win:
        raise ValueError(
            f"a multi-output forecast predicts pred_win ({self.pred_win}) steps, fewer than "
            f"multistep_prediction_win ({self.multistep_prediction_win}); raise pred_win or "
            "use the recursive strategy"
        )
    steps = self.predict_multi_step_sliding_window(block)
    return np.asarray(steps[:self.multistep_prediction_win], dtype=np.float64)


def _check_recursive_steps(estimator, n_steps, same_order=False):
    """Refuse a recursion of ``n_steps`` steps: fewer than one, or several steps of a
    pipeline whose columns cannot be fed back (see `_check_recursive_columns`).

    Raises
    ------
    ValueError
        For ``n_steps`` below 1.
    Exception
        TAVORITSLIBS0050E from `_check_recursive_columns`.
    """
    if n_steps > 1:
        estimator._check_recursive_columns(same_order=same_order)
    if n_steps < 1:
        raise ValueError("multistep_prediction_win must be at least 1")


def _check_recursive_columns(self, same_order=False):
    """Refuse feeding forecasts back into a pipeline that reads other columns.

    With ``same_order`` the feature columns must also list the targets in
    their order (the per-window recursion of the sliding-window prediction
    asks for that).

    Raises
    ------
    Exception
        TAVORITSLIBS0050E when the pipeline is exogenous (look-ahead columns,
        or feature columns other than the target columns): the future values
        of those columns are unknown after the first step.
    """
    if same_order and list(self.feature_columns) != list(self.target_columns):
        raise Exception(_error("TAVORITSLIBS0050E"))
    if self.look_ahead_fcolumns or set(self.feature_columns) != set(self.target_columns):
        raise Exception(_error("TAVORITSLIBS0050E"))


# Members through which a window's one-step forecast passes; a class of its own
# that redefines one of them has every window forecast through them.
_WINDOW_FORECAST_MEMBERS = (
    "predit_recursive_multi_step", "predict", "_forecast", "_forecast_block",
    "_look_ahead_future", "_add_lookback_history_to_X", "_add_exogenous_to_X",
    "_predict_forecast_block", "_recursive_predict_helper", "predict_sliding_window",
    "_predict", "_window_predictions", "_window_rows", "_predictions_to_series",
    "_transformer_helper", "_input_data_transformation", "_output_data_transformation",
    "_data_transform", "_multi_variate_col_encoder", "_block_predictions",
    "_recursive_forecasts", "_first_horizon",
)


def _own_window_forecasts(estimator):
    """True when the estimator's class (or the object) redefines a member of a window's forecast."""
    base = _estimator_base()
    return not all(is_own_method(estimator, name, base) for name in _WINDOW_FORECAST_MEMBERS)


def _estimator_base():
    from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators._estimator import (
        KLAVTimeSeriesEstimator,
    )
    return KLAVTimeSeriesEstimator


def _windows_batchable(estimator):
    """True when forecasting many windows in one batch gives each window's own
    forecast: the class redefines no member of a window's forecast, its one
    transformer step is a flattener of the package, and its final regressor
    predicts row by row (see `predicts_row_by_row`)."""
    steps = estimator.transformer_steps
    return (not _own_window_forecasts(estimator) and len(steps) == 1
            and type(steps[0]) in _WINDOW_BY_WINDOW_STEPS
            and not _set_on_object(steps[0], ("transform", "inverse_transform",
                                              "_transform_with_state", "_inverse_with_state"))
            and predicts_row_by_row(estimator.estimator)
            and not _set_on_object(estimator.estimator, ("predict",)))


def _set_on_object(obj, names):
    """True when one of the methods ``names`` is set on the object itself."""
    own = getattr(obj, "__dict__", {})
    return any(name in own for name in names)


def _one_step_forecasts(self, windows, horizon, through_predict):
    """The one-step forecast after each window, window by window, through the
    estimator's own members: with ``through_predict`` the forecast of `predict`
    inside a recursive run, otherwise the `predict_sliding_window` rows after
    the look-back of the window followed by its horizon row.  ``windows``
    (K, L, C), ``horizon`` (K, 1, C)."""
    n_targets = len(self.target_columns)
    forecasts = []
    for window, row in zip(windows, horizon):
        if through_predict:
            with _recursive_run(self):
                forecast = self.predict(window)
        else:
            block = np.concatenate((window, row), axis=0)
            forecast = self.predict_sliding_window(block)[window.shape[0]:]
        forecasts.append(np.asarray(forecast, dtype=np.float64).reshape(-1)[:n_targets])
    return np.asarray(forecasts)


def _block_predictions(self, blocks):
    """Series-value predictions of the single window of every block.

    ``blocks`` has shape (K, B, C): K blocks of B rows, each long enough for
    exactly one window.  All blocks go through the value scheme and the
    transformer steps as one series and the final regressor predicts the K
    window rows in one call; the rows of windows that straddle two blocks
    are cut but never predicted.  Returns (K, values per window).
    """
    n_blocks, block_len, n_columns = blocks.shape
    if n_blocks == 1:
        return self._window_predictions(blocks[0])
    Xt, _, state = self._window_rows(blocks.reshape(n_blocks * block_len, n_columns))
    first = self.transformer_steps[0]
    rows_per_window = (len(self.target_columns)
                       if isinstance(first, _PER_SERIES_FLATTENERS_X) else 1)
    n_windows = (n_blocks - 1) * block_len + 1
    if len(self.transformer_steps) != 1 or Xt.shape[0] != n_windows * rows_per_window:
        # an unfamiliar window layout: predict block by block
        return np.concatenate([self._window_predictions(b) for b in blocks], axis=0)
    rows = ((np.arange(n_blocks) * block_len)[:, None] * rows_per_window
            + np.arange(rows_per_window)).ravel()
    y_sel = np.asarray(self.estimator.predict(Xt[rows]))
    if not isinstance(first, TargetTransformer):
        return self._predictions_to_series(y_sel, state)
    # the step's inverse needs predictions for every row it cut
    y_all = np.zeros((Xt.shape[0],) + y_sel.shape[1:], dtype=np.float64)
    y_all[rows] = y_sel
    return self._predictions_to_series(y_all, state)[np.arange(n_blocks) * block_len]


def _first_horizon(self, n_windows, n_columns):
    """The horizon row that a forecast of one window puts after it: 0.0, with
    the look-ahead columns holding their stored future values."""
    horizon = np.zeros((n_windows, 1, n_columns))
    if self.look_ahead_fcolumns:
        future = np.asarray(self._look_ahead_future(None), dtype=np.float64)
        horizon[:, 0, self.look_ahead_fcolumns] = future.reshape(-1, len(
            self.look_ahead_fcolumns))[0]
    return horizon


def _recursive_forecasts(self, windows, n_steps, first_horizon=None, through_predict=None):
    """Recursive forecasts of ``n_steps`` steps after each look-back window.

    ``windows`` has shape (K, L, C).  At every step all K windows are
    predicted in one batch (window by window where a batch could change a
    window's forecast, see `_windows_batchable`); each forecast then becomes the newest row of its
    window (forecast in the target columns, 0.0 elsewhere) and the oldest
    row is dropped.  The first step sees ``first_horizon`` (K, 1, C) as its
    horizon row (0.0 when None), later steps a row of 0.0.  Window by window,
    a step is the forecast of `predict` with ``through_predict`` (by default
    under the "recursive" strategy), else the `predict_sliding_window` rows
    after the window (see `_one_step_forecasts`).  Returns (K, n_steps,
    number of targets).
    """
    if through_predict is None:
        through_predict = self.multistep_prediction_strategy == "recursive"
    windows = np.array(windows, dtype=np.float64)
    n_windows, _, n_columns = windows.shape
    n_targets = len(self.target_columns)
    zeros = np.zeros((n_windows, 1, n_columns))
    forecasts = np.empty((n_windows, n_steps, n_targets))
    batched = _windows_batchable(self)
    for step in range(n_steps):
        horizon = first_horizon if step == 0 and first_horizon is not None else zeros
        if batched:
            predictions = self._block_predictions(np.concatenate((windows, horizon), axis=1))
            predictions = predictions.reshape(n_windows, -1)[:, :n_targets]
        else:
            predictions = _one_step_forecasts(self, windows, horizon, through_predict)
        forecasts[:, step] = predictions
        fed_back = np.zeros((n_windows, 1, n_columns))
        fed_back[:, 0, self.target_columns] = predictions
        windows = np.concatenate((windows[:, 1:], fed_back), axis=1)
    return forecasts


def _inside_recursive_sliding_run(estimator):
    """True when ``is_recursive_multi_step_sliding`` is set for this thread: by a
    recursive sliding-window run of this thread, or by hand.  A forecast that
    another thread makes meanwhile on the same estimator is an ordinary one."""
    if not getattr(estimator, "is_recursive_multi_step_sliding", False):
        return False
    owner = estimator.__dict__.get("_recursive_sliding_thread")
    return owner is None or owner == threading.get_ident()


@contextlib.contextmanager
def _recursive_run(estimator):
    """Mark the calling thread as inside a recursive run of ``estimator`` (see
    `_inside_recursive_sliding_run`) for the duration, then restore the marks."""
    saved = {name: estimator.__dict__[name]
             for name in ("is_recursive_multi_step_sliding", "_recursive_sliding_thread")
             if name in estimator.__dict__}
    estimator._recursive_sliding_thread = threading.get_ident()
    estimator.is_recursive_multi_step_sliding = True
    try:
        yield
    finally:
        for name in ("is_recursive_multi_step_sliding", "_recursive_sliding_thread"):
            if name in saved:
                estimator.__dict__[name] = saved[name]
            else:
                estimator.__dict__.pop(name, None)


def _recursive_predict_helper(self, X):
    """Recursive forecast of ``multistep_prediction_win`` steps from a forecast block.

    ``X`` is ``max_lookback`` history rows followed by the horizon row.
    Inside a recursive sliding-window run only the next step is forecast.

    Raises
    ------
    Exception
        TAVORITSLIBS0050E for several steps of a pipeline that reads other
        columns than its targets.
    """
    max_lookback = get_max_lookback(self.lookback_win)
    n_targets = len(self.target_columns)
    if _inside_recursive_sliding_run(self):
        return self.predict_sliding_window(X)[max_lookback:]
    _check_recursive_steps(self, self.multistep_prediction_win)
    # the first step sees the horizon row that the forecast block carries
    first_horizon = X[None, max_lookback:max_lookback + 1] \
        if X.shape[0] > max_lookback else None
    # each step is the sliding-window prediction after the window
    forecasts = self._recursive_forecasts(X[None, :max_lookback],
                                          self.multistep_prediction_win, first_horizon,
                                          through_predict=False)
    return forecasts.reshape(-1, n_targets)


def predit_recursive_multi_step(self, X):
    """Recursive forecast of the ``multistep_prediction_win`` steps after the window ``X``.

    Parameters
    ----------
    X : array-like of shape (max_lookback, n_columns)
        One look-back window, all columns.

    Returns
    -------
    ndarray of shape (multistep_prediction_win, n_targets)

    With ``multistep_prediction_win`` 1 this is the forecast of `predict`
    for the window.  Several steps need the strategy "recursive" or
    "multioutput"; both feed every step's forecast back.

    Raises
    ------
    Exception
        TAVORITSLIBS0048E for another number of rows, TAVORITSLIBS0049E for a
        ``pred_win`` other than 1, TAVORITSLIBS0050E for several steps of a
        pipeline whose feature columns are not its target columns in order,
        or that has look-ahead columns, TAVORITSLIBS0051E for several steps
        under another strategy.
    """
    max_lookback = get_max_lookback(self.lookback_win)
    _require_shape(X)
    if X.shape[0] != max_lookback:
        raise Exception(_error("TAVORITSLIBS0048E", str(max_lookback), str(X.shape[0])))
    if self.pred_win != 1:
        raise Exception(_error("TAVORITSLIBS0049E"))
    n_steps = self.multistep_prediction_win
    if n_steps == 1:
        return self.predict(X)
    _check_recursive_steps(self, n_steps, same_order=True)
    # as the forecast of the first step would: NaN refused, then an unfitted
    # estimator
    X = _check_series(X)
    _check_fitted(self, same_pred_win=False)
    if self.multistep_prediction_strategy not in ("recursive", "multioutput"):
        # the forecast of each step would be a multi-step one of no known strategy
        raise Exception(_error("TAVORITSLIBS0051E"))
    return self._recursive_forecasts(X[None], n_steps)[0]


def _use_parallel_version_of_multi_step_sliding_window(self, X):
    """Recursive forecasts from every look-back window of ``X`` whose
    ``multistep_prediction_win`` following rows lie inside ``X``.

    Every step of all windows is predicted in one batch where that gives
    the numbers of `predit_recursive_multi_step` on each window (whose checks
    apply, once there is a window; see `_windows_batchable`), and window by
    window otherwise.  Returns one row per window, its forecast flattened step
    by step.
    """
    max_lookback = get_max_lookback(self.lookback_win)
    n_steps = self.multistep_prediction_win
    n_targets = len(self.target_columns)
    n_windows = X.shape[0] - n_steps - max_lookback + 1
    if n_windows < 1:
        return np.empty((0, max(n_steps, 0) * n_targets))
    windows = np.lib.stride_tricks.sliding_window_view(X, max_lookback, axis=0)
    windows = np.swapaxes(windows[:n_windows], 1, 2)
    if not is_own_method(self, "predit_recursive_multi_step", _estimator_base()):
        # the class forecasts a window its own way: window by window through it
        return np.asarray([np.asarray(self.predit_recursive_multi_step(np.array(window)),
                                      dtype=np.float64).reshape(-1)
                           for window in windows])
    if self.pred_win != 1:
        raise Exception(_error("TAVORITSLIBS0049E"))
    _check_recursive_steps(self, n_steps, same_order=True)
    # one step of a look-ahead pipeline sees the stored future values, as a
    # forecast of the window would
    first_horizon = self._first_horizon(n_windows, X.shape[1])
    return self._recursive_forecasts(windows, n_steps, first_horizon).reshape(n_windows, -1)


def _use_multioutput_version_of_multi_step_sliding_window(self, X):
    """The window predictions of ``X`` with one column per target: ``pred_win``
    rows per window, step by step."""
    return self._predict(X).reshape(-1, len(self.target_columns))


def predict_multi_step_sliding_window(self, X):
    """Multi-step predictions at every window of ``X``, one column per target.

    "recursive": every look-back window whose ``multistep_prediction_win``
    following rows lie in ``X`` is forecast recursively; its steps follow one
    another, windows in time order.  "multioutput": the ``pred_win`` steps
    the model predicts for every window.

    Raises
    ------
    Exception
        TAVORITSLIBS0051E for a look-back of 0 or another strategy.
    """
    if not get_max_lookback(self.lookback_win) > 0:
        raise Exception(_error("TAVORITSLIBS0051E"))
    recursive = self.multistep_prediction_strategy == "recursive"
    if not recursive and self.multistep_prediction_strategy != "multioutput":
        raise Exception(_error("TAVORITSLIBS0051E"))
    _require_shape(X)
    _check_fitted(self, same_pred_win=False)
    # a recursive run forecasts every window as `predict` does, refusing NaN
    # anywhere (a 1-D X is one series); the multi-output windows are cut by the
    # steps, which get a 1-D X as it is
    X = _check_series(X, nan_columns=None if recursive else _role_columns(self),
                      one_column=recursive)
    n_targets = len(self.target_columns)
    if self.multistep_prediction_strategy == "recursive":
        self._recursive_sliding_thread = threading.get_ident()
        self.is_recursive_multi_step_sliding = True
        try:
            result = self._use_parallel_version_of_multi_step_sliding_window(X)
            return result.reshape(-1, n_targets)
        finally:
            self.is_recursive_multi_step_sliding = False
            self.__dict__.pop("_recursive_sliding_thread", None)
    if self.multistep_prediction_strategy == "multioutput":
        return self._use_multioutput_version_of_multi_step_sliding_window(X)
    raise Exception(_error("TAVORITSLIBS0051E"))
