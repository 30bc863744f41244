"""Prediction intervals of the windowed estimator.

The final regressor, an ensembling regressor, gives lower and upper bounds for
the window rows; they are mapped back to series values as the predictions are,
and under the "recursive" strategy computed step by step from point forecasts.

The functions taking ``self`` are members of `KLAVTimeSeriesEstimator`.
"""
import threading
import weakref

import numpy as np

from tavori_ts_libs.klav.estimators.regression.ensemble_builder import BlendRegressor
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators._checks import (
    _check_fitted,
    _check_series,
    _require_shape,
    _error,
    _role_columns,
)
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators._multistep import (
    _check_recursive_steps,
)
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators._step_kinds import (
    _PER_SERIES_FLATTENERS,
    _PER_SERIES_FLATTENERS_X,
)
from tavori_ts_libs.klav.estimators.utils.series_prep import get_max_lookback
from tavori_ts_libs.klav.transformers.feature_engineering.base import (
    TargetTransformer,
    _inverse_of,
)


_RUN_LOCKS = weakref.WeakKeyDictionary()
_RUN_LOCKS_GUARD = threading.Lock()


def _recursive_run_lock(estimator):
    """The re-entrant lock under which the recursive interval runs of
    ``estimator`` take turns (one per estimator, made on first use)."""
    with _RUN_LOCKS_GUARD:
        lock = _RUN_LOCKS.get(estimator)
        if lock is None:
            lock = _RUN_LOCKS[estimator] = threading.RLock()
        return lock


def _recursive_predict_proba_helper(self, X):
    """Intervals of ``multistep_prediction_win`` recursive steps after ``X``.

    The first step's bounds come from ``X``; each further step's from the
    previous input without its oldest row, cut to the window length, with
    the point forecast of the step before as its newest row (0.0 outside
    the target columns).  The steps' results are joined along their first
    axis.  Over several steps an ``X`` longer than the window is cut to its
    last window first: the point forecasts fed back follow that window, and
    every step then gives the bounds of one window.
    """
    max_lookback = get_max_lookback(self.lookback_win)
    if self.multistep_prediction_win > 1 and 0 < max_lookback < X.shape[0]:
        X = X[X.shape[0] - max_lookback:]
    forecasts = np.asarray(self.predict(X)).reshape(-1, len(self.target_columns))
    # the point forecasts' own checks come first
    _check_recursive_steps(self, self.multistep_prediction_win)
    result = self.predict_proba(X)
    for step in range(1, self.multistep_prediction_win):
        if self.recursive_cnt <= 0:
            break
        fed_back = np.zeros((1, X.shape[1]))
        fed_back[0, self.target_columns] = forecasts[step - 1]
        X = np.concatenate((X[1:max_lookback], fed_back), axis=0)
        result = np.concatenate((result, self.predict_proba(X)), axis=0)
    return result


def predict_proba(self, X):
    """Lower and upper bounds of the predictions at every window of ``X``.

    ``multistep_prediction_win`` placeholder rows are appended to ``X``, but
    never more than ``pred_win`` (a window read from placeholder rows would
    be predicted); with as many as ``pred_win`` the last window's bounds are
    those of the ``pred_win`` steps after ``X``.  Under the "recursive"
    strategy the bounds of ``multistep_prediction_win`` steps are computed
    recursively from point forecasts, each step's input padded with
    ``pred_win`` rows; such runs on one estimator from several threads take
    turns.

    Returns
    -------
    ndarray
        The stack of the lower and upper bounds (series values) with all
        axes reversed: the last axis holds (lower, upper).  With ``pred_win``
        1 the shape is (targets, windows, 2); with a larger ``pred_win`` it is
        (``pred_win`` * targets, windows, 2), step-major: row
        ``step * targets + j`` holds target j at that step; there the exogenous
        per-series flatteners (`LocalizedFlattenX`, `DifferenceFlattenX`)
        give (``pred_win``, windows * targets, 2) instead, entry
        ``window * targets + j`` of the second axis for target j.  Under the
        "recursive" strategy with ``multistep_prediction_win`` m above 1 the
        m steps of the last window follow one another in the same way:
        (m * targets, 1, 2).

    Raises
    ------
    Exception
        TAVORITSLIBS0053E when the final step is not a `BlendRegressor`;
        TAVORITSLIBS0067E when a column that the estimator reads holds NaN;
        TAVORITSLIBS0052E, raised from its cause, for any error while the
        ensemble gives the bounds (it refuses intervals of a single model) or
        while they are mapped back to series values.  Errors of the value
        scheme, the transformer steps and the point forecasts pass through.
    """
    if not hasattr(self, "estimator"):
        # no final step bound: reading it fails (a NotFittedError is an AttributeError)
        _check_fitted(self, same_pred_win=False)
    if not isinstance(self.estimator, BlendRegressor):
        raise Exception(_error("TAVORITSLIBS0053E"))
    if self.pred_win > 0:
        _require_shape(X)
    _check_fitted(self, same_pred_win=False)
    X = _check_series(X, nan_columns=_role_columns(self))
    if self.pred_win > 0:
        n_placeholders = min(self.multistep_prediction_win, int(self.pred_win))
        if self.multistep_prediction_strategy == "recursive":
            # the counter tells the nested calls of one run from a new run, so
            # runs on one estimator take turns; the run's own thread re-enters
            with _recursive_run_lock(self):
                if not hasattr(self, "recursive_cnt"):
                    self.recursive_cnt = self.multistep_prediction_win
                    try:
                        return self._recursive_predict_proba_helper(X)
                    finally:
                        del self.recursive_cnt
                self.recursive_cnt -= 1
                n_placeholders = int(self.pred_win)
        X = np.concatenate((X, np.zeros((n_placeholders, X.shape[1]))), axis=0)
    Xt, _, state = self._window_rows(X)
    try:
        bounds = np.asarray(self.estimator.predict_proba(Xt)).T
        lower, upper = bounds[0], bounds[1]
        if self.pred_win <= 1 and len(self.target_columns) == 1 and lower.ndim == 1:
            lower, upper = lower.reshape(-1, 1), upper.reshape(-1, 1)
        return np.stack([self._bounds_to_series(lower, state),
                         self._bounds_to_series(upper, state)]).T
    except Exception as err:
        raise Exception(_error("TAVORITSLIBS0052E")) from err


def _bounds_to_series(self, bound, state=None):
    """Map one bound array of the window rows back to series values.

    For a ``pred_win`` above 1 a target-transforming first step inverts it,
    and the rows of the four per-series flatteners are regrouped into one
    row per window; the exogenous per-series variants keep one row per
    window and series.  Otherwise a target-transforming step inverts it into
    one column per target.  The value scheme is undone last.
    """
    first = self.transformer_steps[0]
    if not isinstance(first, TargetTransformer):
        return self._output_data_transformation(bound)
    bound = np.asarray(_inverse_of(first, bound, state))
    k = len(self.target_columns)
    if self.pred_win <= 1:
        return self._output_data_transformation(bound.reshape(-1, k))
    if isinstance(first, _PER_SERIES_FLATTENERS):
        return self._output_data_transformation(self._transformer_helper(bound))
    if (isinstance(first, _PER_SERIES_FLATTENERS_X) and bound.ndim == 2 and k > 1
            and bound.shape[0] % k == 0):
        # rows are (window, series) pairs: undo the scheme in the step-major
        # layout, where values cycle through the targets, then lay it back
        n_steps = bound.shape[1]
        steps = self._output_data_transformation(self._transformer_helper(bound))
        return np.asarray(steps).reshape(-1, n_steps, k).transpose(0, 2, 1).reshape(
            -1, n_steps)
    return self._output_data_transformation(bound)
