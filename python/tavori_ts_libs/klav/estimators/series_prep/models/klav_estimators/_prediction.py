"""Forecasts and sliding-window predictions of the windowed estimator.

A forecast takes the last look-back rows of the input (after the stored
look-back history, with the future values of the look-ahead columns), cuts
the window that ends there and predicts the steps after it.  A sliding-window
prediction predicts at every window of the input.  Both map the final
regressor's predictions back to series values: through the first step's
inverse, regrouping per-series rows, and the inverse of the value scheme.
`score` compares those values with the series.

The functions taking ``self`` are members of `KLAVTimeSeriesEstimator`.
"""
import numpy as np

from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators._checks import (
    InputCheckError,
    _check_fitted,
    _check_series,
    _require_shape,
    _error,
    _role_columns,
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
from tavori_ts_libs.utils.overrides import is_own_method
from tavori_ts_libs.utils.score import Score


def _estimator_base():
    from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators._estimator import (
        KLAVTimeSeriesEstimator,
    )
    return KLAVTimeSeriesEstimator


def _empty_rows(n_rows, n_columns):
    """An object array of ``n_rows`` x ``n_columns`` empty entries (None)."""
    return np.full((max(n_rows, 0), n_columns), None, dtype=object)


class _SeriesValuePredictor:
    """Predicts series values from window rows through a fitted estimator.

    The scorer of `KLAVTimeSeriesEstimator.score` calls ``predict`` on the
    window rows of the latest transforming pass; the final regressor's
    predictions are mapped back to series values exactly as `_predict` maps
    them, so that they meet targets mapped back the same way.
    """

    def __init__(self, owner, state=None):
        self.owner = owner
        self.state = state

    def predict(self, Xt):
        """Series values of the final regressor's predictions for window rows ``Xt``."""
        return self.owner._predictions_to_series(self.owner.estimator.predict(Xt), self.state)


def _add_lookback_history_to_X(self, X):
    """Put the stored look-back history in front of ``X``.

    Returns a copy of the history when ``X`` is None, ``X`` unchanged when
    the look-back is not positive, else a new array.

    Raises
    ------
    Exception
        TAVORITSLIBS0045E when ``store_lookback_history`` is off,
        TAVORITSLIBS0055E when the history and ``X`` cannot be joined.
    """
    if not self.store_lookback_history:
        raise Exception(_error("TAVORITSLIBS0045E"))
    max_lookback = get_max_lookback(self.lookback_win)
    history = getattr(self, "lookback_data_X", None)
    if X is None:
        return None if history is None or max_lookback <= 0 else history.copy()
    if max_lookback <= 0 or history is None:
        return X
    try:
        return np.concatenate((history, X), axis=0)
    except ValueError as err:
        raise Exception(_error("TAVORITSLIBS0055E", str(err))) from err


def predict_sliding_window(self, X):
    """Predictions at every window of ``X``, one column per target.

    With ``pred_win`` 1 there is one row per row of ``X``: rows that end no
    window hold None, then one prediction per window, the last window's last.
    With a larger ``pred_win`` every window gives ``pred_win`` rows, step by step.
    """
    _require_shape(X)
    _check_fitted(self, same_pred_win=False)
    X = _check_series(X, nan_columns=_role_columns(self), one_column=False)
    return self._predict(X).reshape(-1, len(self.target_columns))


class FutureValuesTypeError(AttributeError):
    """Future look-ahead values that are no array (a list): the ``AttributeError``
    of reading their shape."""


def _add_exogenous_to_X(self, X, exogenous):
    """Append ``pred_win`` future rows holding the look-ahead values ``exogenous``.

    ``exogenous`` has one row per step and one column per look-ahead column
    (a 1-D array is one column); the other cells of the new rows are NaN.

    Raises
    ------
    FutureValuesTypeError
        An ``AttributeError`` when ``exogenous`` is no array (a list).
    InputCheckError
        An ``AssertionError`` (and ``ValueError``) when ``exogenous`` has
        another number of rows than ``pred_win`` or of columns than there are
        look-ahead columns.
    ValueError
        When ``exogenous`` holds NaN.
    """
    if not hasattr(exogenous, "shape"):
        raise FutureValuesTypeError(
            "supporting_features must be a NumPy array of the future values of the "
            f"look-ahead columns (pred_win rows, one column per look-ahead column); got "
            f"{type(exogenous).__name__}"
        )
    if len(exogenous.shape) == 1:
        exogenous = exogenous.reshape(-1, 1)
    if exogenous.shape[0] != self.pred_win:
        raise InputCheckError("number of rows in exogenous cols should match with pred win.")
    if len(exogenous.shape) != 2 or exogenous.shape[1] != len(self.look_ahead_fcolumns):
        raise InputCheckError("exogenous cols not in proper format.")
    if not isinstance(exogenous, np.ndarray):
        # the values are used as the array given: other kinds with a shape (a data
        # frame) fail where their columns are taken by position
        exogenous = np.stack([exogenous[:, i] for i in range(exogenous.shape[1])], axis=1)
    exogenous = np.asarray(exogenous, dtype=np.float64)
    if np.isnan(exogenous).any():
        raise ValueError(
            "the future values of the look-ahead columns hold NaN; give every future "
            "value of every look-ahead column"
        )
    future = np.full((int(self.pred_win), X.shape[1]), np.nan)
    for i, column in enumerate(self.look_ahead_fcolumns):
        future[:, column] = exogenous[:, i]
    return np.concatenate((X, future), axis=0)


class PredictionTypeError(AttributeError):
    """A prediction type that is no text (TAVORITSLIBS0046E): the ``AttributeError``
    of lower-casing it."""


def predict(self, X=None, supporting_features=None, prediction_type=None):
    """Forecast the steps after ``X`` or predict at its sliding windows.

    Parameters
    ----------
    X : array-like of shape (n_rows, n_columns) or None
        Series matrix with all the training columns.  For a forecast it may
        be None (or shorter than the look-back) when the estimator stores its
        look-back history.
    supporting_features : ndarray or None
        Future values of the look-ahead columns: ``pred_win`` rows, one column
        per look-ahead column.  Without it the stored means of the look-ahead
        columns are used.
    prediction_type : {"forecast", "sliding_window"} or None
        Compared case-insensitively; None means "forecast".  Any other value
        raises TAVORITSLIBS0046E (a `PredictionTypeError` when it has no
        ``lower``).

    Returns
    -------
    ndarray
        A forecast: one row per forecast step, one column per target.  A
        sliding-window prediction: see `predict_sliding_window` and
        `predict_multi_step_sliding_window`.

    Raises
    ------
    Exception
        TAVORITSLIBS0067E for NaN in ``X``, TAVORITSLIBS0046E for an unknown
        prediction type, TAVORITSLIBS0047E for too few rows.
    InputCheckError
        An ``AssertionError`` (and ``ValueError``) for look-ahead values of
        the wrong shape.
    ValueError
        For look-ahead values holding NaN.
    """
    if isinstance(supporting_features, np.matrix):
        supporting_features = np.asarray(supporting_features).squeeze()
    max_lookback = get_max_lookback(self.lookback_win)
    if X is not None:
        # a 1-D X stays 1-D for the sliding-window predictions, which hand it
        # to the steps; a forecast reads it as one series (a single column)
        X = _check_series(X, one_column=False)
    if prediction_type is not None:
        if not isinstance(prediction_type, str):
            # a kind without lower() fails there; one with it (bytes) matches no kind
            kind = Exception if callable(getattr(prediction_type, "lower", None)) else PredictionTypeError
            raise kind(_error("TAVORITSLIBS0046E", str(prediction_type)))
        kind = prediction_type.lower()
        if kind == Score.PREDICT_SLIDING_WINDOW:
            if self.pred_win == 1:
                return self.predict_sliding_window(X)
            if self.pred_win > 1:
                return self.predict_multi_step_sliding_window(X)
            raise Exception(_error("TAVORITSLIBS0046E", prediction_type))
        if kind != Score.PREDICT_FORECAST:
            raise Exception(_error("TAVORITSLIBS0046E", prediction_type))
    if X is not None and X.ndim == 1:
        X = X.reshape(-1, 1)
    return self._forecast(X, supporting_features, max_lookback)


def _forecast(self, X, supporting_features, max_lookback):
    """The forecast of `predict`: build the forecast block and predict it."""
    if self.store_lookback_history:
        X = self._add_lookback_history_to_X(X)
    if X is None:
        _check_fitted(self, same_pred_win=False)
        raise ValueError(
            "a forecast needs input rows: pass X, or fit with store_lookback_history=True "
            "to forecast from the end of the training series"
        )
    if X.shape[0] - max_lookback < 0:
        raise Exception(_error("TAVORITSLIBS0047E", str(max_lookback), str(X.shape[0])))
    block = self._forecast_block(X, supporting_features, max_lookback)
    _check_fitted(self)
    return self._predict_forecast_block(block, max_lookback)


def _forecast_block(self, X, supporting_features, max_lookback):
    """The last ``max_lookback`` rows of ``X`` followed by the horizon rows.

    The ``pred_win`` horizon rows hold 0.0, except for the look-ahead
    columns, which hold their supplied future values (or their stored means).
    """
    horizon = max(int(self.pred_win), 0)
    if self.look_ahead_fcolumns:
        extended = self._add_exogenous_to_X(X, self._look_ahead_future(supporting_features))
        block = extended[extended.shape[0] - (max_lookback + horizon):].copy()
        future = block[block.shape[0] - horizon:]
        future[np.isnan(future)] = 0.0
        return block
    history = X[X.shape[0] - max_lookback:] if max_lookback > 0 else X[:0]
    return np.concatenate((history, np.zeros((horizon, X.shape[1]))), axis=0)


def _look_ahead_future(self, supporting_features):
    """The future values of the look-ahead columns: the given ones, else the
    means stored at fitting.

    Raises
    ------
    ValueError
        When none are given and none were stored.
    """
    if supporting_features is not None:
        return supporting_features
    stored = getattr(self, "look_ahead_mean", None)
    if stored is None:
        raise ValueError(
            "a forecast of a pipeline with look-ahead columns needs their future "
            "values: pass supporting_features, or fit with "
            "store_lookback_history=True to use their recent means"
        )
    return stored


def _predict_forecast_block(self, block, max_lookback):
    """Forecast rows (one per step, one column per target) of a forecast block."""
    n_targets = len(self.target_columns)
    if self.multistep_prediction_win == 1:
        predictions = self.predict_sliding_window(block)
        if self.pred_win == 1:
            predictions = predictions[max_lookback:]
        elif self.pred_win == 0:
            predictions = predictions[max_lookback - 1:]
        return np.asarray(predictions, dtype=np.float64)
    if self.pred_win == 1 and self.multistep_prediction_strategy == "recursive":
        return self._recursive_predict_helper(block)
    return self._multi_step_forecast(block).reshape(-1, n_targets)


def _predictions_to_series(self, y_pred, state=None):
    """Map the final regressor's predictions (or window targets) back to series values.

    Applies the first transformer step's inverse when it changes the
    targets, regroups per-series rows into one row per window (step-major)
    for a ``pred_win`` above 1, undoes the value scheme and turns infinite
    values into NaN.
    """
    n_targets = len(self.target_columns)
    first = self.transformer_steps[0]
    y_pred = np.asarray(y_pred)
    if self.pred_win == 1:
        y_pred = y_pred.reshape(-1, n_targets)
        if isinstance(first, TargetTransformer):
            y_pred = np.asarray(_inverse_of(first, y_pred, state)).reshape(
                -1, n_targets)
    elif isinstance(first, TargetTransformer):
        y_pred = np.asarray(_inverse_of(first, y_pred, state))
        per_series = (_PER_SERIES_FLATTENERS if self.look_ahead_fcolumns is None
                      else _PER_SERIES_FLATTENERS_X)
        if isinstance(first, per_series):
            y_pred = self._transformer_helper(y_pred)
    y_pred = self._output_data_transformation(y_pred)
    y_pred = np.array(y_pred, dtype=np.float64)
    y_pred[np.isinf(y_pred)] = np.nan
    return y_pred


def _transformer_helper(self, y_pred):
    """Regroup per-series rows (k consecutive rows per window, one per target)
    into one row per window holding the steps in order, the k targets of a
    step together.  An incomplete last group is left out."""
    k = len(self.target_columns)
    y_pred = np.asarray(y_pred)
    if y_pred.ndim == 1:
        y_pred = y_pred.reshape(-1, 1)
    groups = int(y_pred.shape[0] / float(k))
    blocks = y_pred[:groups * k].reshape(groups, k, -1)
    return np.swapaxes(blocks, 1, 2).reshape(groups, -1)


def _window_rows(self, X, y=None):
    """Window rows (and targets) that the value scheme and the fitted
    transformer steps make of the series block ``X``, encoded as at fitting,
    and the first step's per-row state (see `_data_transform`).

    Refuses an estimator not fitted, or fitted with another ``pred_win``
    (see `_check_fitted`): the callers' own checks come first.
    """
    _check_fitted(self)
    X = self._input_data_transformation(X)
    if is_own_method(self, "_data_transform", _estimator_base()):
        Xt, yt, state = self._data_transform(X, y, with_state=True)
    else:
        # a class's own transforming pass, called as the estimator calls it
        Xt, yt = self._data_transform(X) if y is None else self._data_transform(X, y=y)
        state = None
    if self.multivariate_column_encoding:
        Xt = self._multi_variate_col_encoder(Xt)
    return Xt, yt, state


def _window_predictions(self, X):
    """Series-value predictions, one row per window that the steps cut from ``X``."""
    Xt, _, state = self._window_rows(X)
    return self._predictions_to_series(self.estimator.predict(Xt), state)


def _predict(self, X, num_predictions=-1):
    """Predictions at every window of the series block ``X``.

    With ``pred_win`` 1: ``len(X)`` rows, one column per target; the rows
    before the first window's prediction hold None.  With ``num_predictions``
    above 0 only the last ``num_predictions`` predictions are kept.  With a
    larger ``pred_win``: one row per window (step-major steps for the
    per-series flatteners).
    """
    n_rows = X.shape[0]
    y_pred = self._window_predictions(X)
    if self.pred_win != 1:
        return y_pred
    if num_predictions > 0:
        kept = y_pred[max(y_pred.shape[0] - num_predictions, 0):]
        pad = max(n_rows - num_predictions, 0)
    else:
        kept = y_pred
        pad = max(n_rows - y_pred.shape[0], 0)
    if pad == 0:
        return kept
    return np.concatenate((_empty_rows(pad, kept.shape[1]), kept.astype(object)), axis=0)


def score(self, X, y=None, sample_weight=None):
    """Score the final regressor's predictions at every window of ``X``.

    Without a value scheme the scorer gets the final regressor with the
    window rows and targets of the transformer steps, both on the steps'
    scale.  Under a value scheme the window predictions are mapped back to
    series values exactly as `predict` maps them, and so are the window
    targets, so the scorer compares values on the same scale.

    Parameters
    ----------
    X : array-like of shape (n_rows, n_columns)
        Series matrix.
    y : ignored when the transformer steps make the targets (the lag-window
        steps do); otherwise the series values of the window rows.
    sample_weight : array-like or None
        One weight per window row, passed to the scorer when given.

    Returns
    -------
    float
        What ``scoring`` returns; with the default scorer the negated mean
        absolute error.
    """
    _check_fitted(self, same_pred_win=False)
    X = _check_series(X, nan_columns=_role_columns(self), one_column=False)
    Xt, yt, state = self._window_rows(X, y)
    if self.data_transformation_scheme is None:
        predictor, truth = self.estimator, yt
    else:
        truth = yt if yt is y else self._predictions_to_series(yt, state)
        predictor = _SeriesValuePredictor(self, state)
    if sample_weight is not None:
        return self.scoring(predictor, Xt, truth, sample_weight=sample_weight)
    return self.scoring(predictor, Xt, truth)
