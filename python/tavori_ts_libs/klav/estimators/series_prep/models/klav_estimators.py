"""Windowed forecasting estimator.

`KLAVTimeSeriesEstimator` joins lag-window transformer steps (which turn a
series matrix into window rows and their targets) to a final regressor.  It
maps the series through an optional value scheme before windowing and maps the
predictions back afterwards, keeps the last look-back rows of the training
series for later forecasts, and predicts by forecast, sliding window,
multi-step (multi-output or recursive) strategies and prediction intervals.

`FlatWindowEnsembler`, `DifferenceFlatWindowEnsembler` and
`LocalizedFlatWindowEnsembler` build their own two steps: a flattener and the
automatic ensembling regressor `BlendRegressor`.
"""
import copy
import numbers
from typing import List, Optional

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.exceptions import NotFittedError
from sklearn.metrics import get_scorer
from sklearn.utils.validation import check_array

from tavori_ts_libs.klav.estimators.regression.ensemble_builder import (
    BlendRegressor,
    warn_unused_keywords,
)
from tavori_ts_libs.klav.estimators.utils.series_prep import (
    check_model_type_is_dl,
    check_object_is_estimator,
    get_max_lookback,
    get_optimized_n_jobs,
    prepare_regressor,
)
from tavori_ts_libs.klav.transformers.feature_engineering.base import TargetTransformer
from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import (
    DifferenceFlatten,
    DifferenceFlattenX,
    DifferenceNormalizedFlatten,
    Flatten,
    LocalizedFlatten,
    LocalizedFlattenX,
    NormalizedFlatten,
)
from tavori_ts_libs.utils.messages.messages import Messages
from tavori_ts_libs.utils.score import Score

__all__ = [
    "KLAVTimeSeriesEstimator",
    "FlatWindowEnsembler",
    "DifferenceFlatWindowEnsembler",
    "LocalizedFlatWindowEnsembler",
]

# Per-series flatteners: one regression row per window and target series.
_PER_SERIES_FLATTENERS = (NormalizedFlatten, DifferenceNormalizedFlatten, LocalizedFlatten,
                          DifferenceFlatten)
_PER_SERIES_FLATTENERS_X = _PER_SERIES_FLATTENERS + (LocalizedFlattenX, DifferenceFlattenX)

_VALUE_SCHEMES = ("log", "mean_division", "mean_substraction", "mean_division_log",
                  "mean_substraction_log", "sqrt", "reciprocal", "anscombe", "fisher")
_MEAN_OPERATIONS = {"mean_division": "division", "mean_substraction": "substraction",
                    "mean_division_log": "division", "mean_substraction_log": "substraction"}
_FISHER_BOUND = 0.99999999


def _error(message_id, *args):
    """The catalogue text of ``message_id`` with its arguments."""
    return Messages.get_message(*args, message_id=message_id)


# ---------------------------------------------------------------------------
# Element kernels of the value schemes.  Each maps every element on its own
# (scalars and arrays alike) exactly as the scalar formula does.
# ---------------------------------------------------------------------------

def _get_log_transform(x):
    """Sign-symmetric logarithm: ln(1 + x) for x >= 0, else -ln(1 - x).

    The sum 1 + x is rounded before the logarithm is taken, as the scalar
    formula does.  NaN gives NaN; infinities keep their sign.
    """
    x = np.asarray(x, dtype=np.float64)
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.where(x >= 0, np.log(1.0 + x), -np.log(-x + 1.0))[()]


def _get_inv_log_transform(x):
    """Inverse of `_get_log_transform`: e^x - 1 for x >= 0, else 1 - e^(-x).

    Not clamped: beyond the floating-point range the result is +inf or -inf.
    """
    x = np.asarray(x, dtype=np.float64)
    with np.errstate(over="ignore", invalid="ignore"):
        return np.where(x >= 0, np.exp(x) - 1.0, 1.0 - np.exp(-x))[()]


def sqrt_fun(d):
    """Square root; NaN for negative values."""
    with np.errstate(invalid="ignore"):
        return np.sqrt(np.asarray(d, dtype=np.float64))[()]


def reci_fun(d):
    """Reciprocal of the value shifted by one, 1 / (d + 1); +inf at -1."""
    with np.errstate(divide="ignore"):
        return np.reciprocal(np.asarray(d, dtype=np.float64) + 1.0)[()]


def anscombe_fun(d):
    """Anscombe transform 2 * sqrt(d + 3/8); NaN below -3/8."""
    with np.errstate(invalid="ignore"):
        return (2.0 * np.sqrt(np.asarray(d, dtype=np.float64) + 0.375))[()]


def fisher_fun(d):
    """Inverse hyperbolic tangent of the value clipped to [-0.99999999, 0.99999999]."""
    return np.arctanh(np.clip(np.asarray(d, dtype=np.float64), -_FISHER_BOUND, _FISHER_BOUND))[()]


_FORWARD_KERNELS = {"log": _get_log_transform, "sqrt": sqrt_fun, "reciprocal": reci_fun,
                    "anscombe": anscombe_fun, "fisher": fisher_fun}


def _inverse_kernel(scheme, y):
    """Inverse of the pointwise scheme ``scheme`` on every element of ``y``."""
    if scheme == "log":
        return _get_inv_log_transform(y)
    if scheme == "sqrt":
        return np.square(y)
    with np.errstate(divide="ignore"):
        if scheme == "reciprocal":
            return 1.0 / y - 1.0
    if scheme == "anscombe":
        return np.square(y) / 4.0 - 0.375
    return np.tanh(y)  # fisher


def _column_means(X, columns, operation):
    """Means of ``columns`` of ``X`` over all rows; a zero mean becomes 1.0 for division."""
    means = X[:, columns].mean(axis=0) if len(columns) else np.empty(0)
    means = np.asarray(means, dtype=np.float64)
    if operation == "division":
        means = np.where(means == 0, 1.0, means)
    return means


def _apply_mean(X, columns, means, operation):
    """Divide ``columns`` of ``X`` by, or subtract from them, their ``means``, in place."""
    if operation == "division":
        X[:, columns] = X[:, columns] / means
    else:
        X[:, columns] = X[:, columns] - means


def _inv_mean_transform(y, target_len, mean_clm, mean_clm_index, operation):
    """Undo the mean step on predictions ``y`` whose values cycle through the targets.

    ``mean_clm`` holds the stored column means of the columns ``mean_clm_index``;
    ``target_len`` means (one per target, in target order) are given to the
    caller's targets.  Division is undone by multiplication, subtraction by
    addition.  Returns a new array of the shape of ``y``.
    """
    means = np.asarray(mean_clm, dtype=np.float64)
    if target_len > 1:
        shape = y.shape
        rows = y.reshape(-1, target_len)
        out = rows * means if operation == "division" else rows + means
        return out.reshape(shape)
    mean = means[0] if means.size else np.nan
    return y * mean if operation == "division" else y + mean


def _check_series(X):
    """``X`` as a 2-D array of 64-bit floats, refusing missing values.

    A 1-D input is one series (a single column).

    Raises
    ------
    ValueError
        When ``X`` is None, not numeric, or has more than two dimensions.
    Exception
        TAVORITSLIBS0067E when ``X`` holds NaN.
    """
    if X is None:
        raise ValueError("X must be a series matrix (array-like of numbers, rows are time "
                         "steps, columns are series); got None")
    X = check_array(X, dtype=np.float64, force_all_finite=False, ensure_2d=False,
                    ensure_min_samples=0, allow_nd=True)
    if X.ndim > 2:
        raise ValueError("X must be a series matrix of 2 dimensions (rows are time steps, "
                         f"columns are series) or a single series; got {X.ndim} dimensions "
                         f"of shape {X.shape}")
    if X.ndim == 1:
        X = X.reshape(-1, 1)
    if np.isnan(X).any():
        raise Exception(_error("TAVORITSLIBS0067E"))
    return X


def _check_fitted(estimator):
    """Refuse a prediction from an estimator that has not been fitted.

    Raises
    ------
    sklearn.exceptions.NotFittedError
        While no fit has bound the transformer steps.
    """
    if getattr(estimator, "transformer_steps", None) is None:
        raise NotFittedError(f"This {type(estimator).__name__} instance is not fitted yet; "
                             "call 'fit' with a series matrix before predicting.")


def _is_integer(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


def _check_window_settings(estimator, least):
    """Refuse window settings that no window can be cut with.

    ``least`` is the smallest ``pred_win`` and integer ``lookback_win`` the
    estimator's steps accept (per-feature look-back lists are checked by the
    steps themselves).

    Raises
    ------
    ValueError
        Naming the setting and what it may be.
    """
    lookback, pred_win = estimator.lookback_win, estimator.pred_win
    if not (isinstance(lookback, list) or (_is_integer(lookback) and lookback >= least)):
        raise ValueError(f"lookback_win must be an integer of at least {least} or a list with "
                         f"one look-back per feature column; got {lookback!r}")
    if not (_is_integer(pred_win) and pred_win >= least):
        raise ValueError(f"pred_win must be an integer of at least {least} (the number of "
                         f"steps one window predicts); got {pred_win!r}")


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


class KLAVTimeSeriesEstimator(BaseEstimator):
    """Forecasting pipeline of lag-window transformer steps and a final regressor.

    Parameters
    ----------
    steps : list of (str, object)
        The transformer steps in order, each taking and returning the pair
        (X, y), then the final regressor.
    feature_columns : list of int
        Input columns (the targets included; the others are exogenous).
    target_columns : list of int
        Columns to forecast.
    look_ahead_fcolumns : list of int or None, default=None
        Exogenous columns whose future values are supplied at prediction time;
        None is stored as an empty list.
    lookback_win : int or list, default=5
        Look-back window: an integer, or one entry per feature column.
    pred_win : int, default=1
        Number of steps one window predicts.
    time_column : int, default=-1
        Index of the time column, -1 for none.
    init_time_optimization : bool, default=False
        When true, fitting keeps the final regressor already bound in
        ``estimator`` instead of taking it from ``steps``.
    data_transformation_scheme : str or None, default=None
        Value scheme applied to the feature and target columns before
        windowing and undone on the predictions: "log", "sqrt", "reciprocal",
        "anscombe", "fisher", "mean_division", "mean_substraction",
        "mean_division_log", "mean_substraction_log" or "auto" ("log" when
        every training value is positive, else none).  The mean schemes learn
        their column means in `fit` and reuse them for every prediction.
    multistep_prediction_strategy : {"recursive", "multioutput"} or None, default=None
        How several steps are predicted.
    multistep_prediction_win : int, default=1
        Number of steps of a multi-step prediction.
    multivariate_column_encoding : bool, default=False
        Append target-indicator columns to the window rows of per-series
        flatteners.
    store_lookback_history : bool, default=False
        Keep the last look-back rows of the training series, so that a
        forecast needs no input or only the newest rows.
    **kwarg
        ``estimator`` binds the final regressor (as `sklearn.base.clone`
        passes it back); other keywords are ignored with a warning naming them.
    """

    def __init__(self, steps, feature_columns, target_columns, look_ahead_fcolumns=None,
                 lookback_win=5, pred_win=1, time_column=-1, init_time_optimization=False,
                 data_transformation_scheme=None, multistep_prediction_strategy=None,
                 multistep_prediction_win=1, multivariate_column_encoding=False,
                 store_lookback_history=False, **kwarg):
        if look_ahead_fcolumns is None:
            look_ahead_fcolumns = []
        self.steps = steps
        self.scoring = get_scorer("neg_mean_absolute_error")
        self.cv = None
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.time_column = time_column
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.init_time_optimization = init_time_optimization
        self.data_transformation_scheme = data_transformation_scheme
        self.algorithm = "_" + str(data_transformation_scheme)
        self.multistep_prediction_strategy = multistep_prediction_strategy
        self.multistep_prediction_win = multistep_prediction_win
        self.multivariate_column_encoding = multivariate_column_encoding
        self.store_lookback_history = store_lookback_history
        self.named_steps = self._get_named_steps(steps)
        self.transformer_steps = None
        self.is_automate_run = True
        self.look_ahead_fcolumns = look_ahead_fcolumns
        if kwarg and "estimator" in kwarg:
            self.estimator = kwarg["estimator"]
        warn_unused_keywords(self, kwarg, ("estimator",))

    # ------------------------------------------------------------------
    # Steps, settings and column roles
    # ------------------------------------------------------------------

    def _get_named_steps(self, steps):
        """Mapping from step name to step object (a repeated name keeps its last object)."""
        named = {}
        for step in steps:
            named[step[0]] = step[1]
        return named

    def set_scoring(self, scoring):
        """Set the scorer used by `score`; returns the estimator."""
        self.scoring = scoring
        return self

    def _multi_variate_col_encoder(self, Xt):
        """Append target-indicator columns to per-series window rows.

        With at least two targets and a per-series first step (`LocalizedFlatten`,
        `DifferenceFlatten`, `NormalizedFlatten`, `DifferenceNormalizedFlatten`),
        row ``b * k + j`` of each complete block of k rows (k targets) gets 1.0 in
        indicator column j; rows after the last complete block get zeros.
        Otherwise ``Xt`` comes back unchanged.
        """
        k = len(self.target_columns)
        if k < 2 or not isinstance(self.transformer_steps[0], _PER_SERIES_FLATTENERS):
            return Xt
        n_rows = Xt.shape[0]
        indicator = np.zeros((n_rows, k))
        complete = (n_rows // k) * k
        if complete:
            indicator[:complete] = np.tile(np.eye(k), (complete // k, 1))
        return np.concatenate((Xt, indicator), axis=1)

    def _adjust_indices(self, target_columns: Optional[List[int]] = None,
                        feature_columns: Optional[List[int]] = None):
        """Give a non-exogenous pipeline new column numbers, on itself and its steps.

        A None list becomes an empty list.  Every transformer step offering
        ``_adjust_indices`` gets the new columns (the per-series flatteners of
        `DifferenceFlatWindowEnsembler` and `LocalizedFlatWindowEnsembler` get
        the target columns as their feature columns).  Means stored by a mean
        value scheme follow their columns to the new numbers.

        Raises
        ------
        RuntimeError
            On an exogenous pipeline; nothing is changed.
        """
        if self.is_exogenous_pipeline_:
            raise RuntimeError("Should not call adjust_indices on an exogenous pipeline")
        target_columns = [] if target_columns is None else target_columns
        feature_columns = [] if feature_columns is None else feature_columns
        self._renumber_stored_means(target_columns, feature_columns)
        self.target_columns = target_columns
        self.feature_columns = feature_columns
        per_series = isinstance(self, (DifferenceFlatWindowEnsembler,
                                       LocalizedFlatWindowEnsembler))
        for step in self._transformer_objects():
            adjust = getattr(step, "_adjust_indices", None)
            if callable(adjust):
                adjust(target_columns=target_columns,
                       feature_columns=target_columns if per_series else feature_columns)

    def _renumber_stored_means(self, target_columns, feature_columns):
        """Move the stored column means from the current column numbers to new ones."""
        if not hasattr(self, "mean_clm_index"):
            return
        renumber = {}
        for old, new in ((self.target_columns, target_columns),
                         (self.feature_columns, feature_columns)):
            if len(old) == len(new):
                renumber.update(zip(old, new))
        self.mean_clm_index = [renumber.get(c, c) for c in self.mean_clm_index]

    def _transformer_objects(self):
        """The bound transformer steps, or those of ``steps`` before the first fit."""
        if self.transformer_steps is not None:
            return self.transformer_steps
        return [step[1] for step in self.steps[:-1]]

    def set_cross_validation(self, cv):
        """Record a cross-validation setting (a fold count or a splitter); returns the estimator."""
        self.cv = cv
        return self

    # ------------------------------------------------------------------
    # Value schemes
    # ------------------------------------------------------------------

    def _selected_columns(self):
        """The distinct feature and target columns, ascending."""
        return sorted(set(self.feature_columns) | set(self.target_columns))

    def _input_data_transformation(self, X, learn_means=False):
        """Map the feature and target columns of ``X`` through the value scheme.

        "auto" is resolved here once, to "log" when every value of ``X`` is
        positive and to None otherwise.  The mean schemes compute their column
        means when ``learn_means`` is true (fitting) or when none are stored yet,
        and otherwise reuse the stored ones, so that predictions are scaled
        exactly as the training data was.

        Returns
        -------
        ndarray
            A transformed float copy, or ``X`` itself when no scheme applies or
            ``X`` is not an array.

        Raises
        ------
        Exception
            TAVORITSLIBS0042E for an unknown scheme.
        """
        if self.data_transformation_scheme == "auto":
            values = np.asarray(X, dtype=np.float64)
            self.data_transformation_scheme = None if (values <= 0).any() else "log"
        scheme = self.data_transformation_scheme
        if scheme is None or not isinstance(X, np.ndarray):
            return X
        if scheme not in _VALUE_SCHEMES:
            raise Exception(_error("TAVORITSLIBS0042E"))
        X = np.array(X, dtype=np.float64)
        columns = self._selected_columns()
        operation = _MEAN_OPERATIONS.get(scheme)
        if operation is not None:
            if learn_means or not hasattr(self, "mean_clm"):
                self.mean_clm_index = columns
                self.mean_clm = _column_means(X, columns, operation)
            means = self._stored_means(columns)
            _apply_mean(X, columns, means, operation)
            if scheme.endswith("_log"):
                X[:, columns] = _get_log_transform(X[:, columns])
        else:
            X[:, columns] = _FORWARD_KERNELS[scheme](X[:, columns])
        return X

    def _stored_means(self, columns):
        """The stored means of ``columns``, in their order."""
        position = {c: i for i, c in enumerate(self.mean_clm_index)}
        try:
            return np.asarray([self.mean_clm[position[c]] for c in columns], dtype=np.float64)
        except KeyError as err:
            raise ValueError(
                f"no mean was learned for column {err.args[0]}; fit the estimator on data "
                "holding every feature and target column"
            ) from None

    def _output_data_transformation(self, y):
        """Map predicted target values back through the inverse of the value scheme.

        ``y`` may have any shape; its values, read row by row, cycle through the
        targets.  Returns a new array, or ``y`` itself when no scheme applies,
        the scheme is unknown or ``y`` is not an array.
        """
        scheme = self.data_transformation_scheme
        if scheme is None or not isinstance(y, np.ndarray) or scheme not in _VALUE_SCHEMES:
            return y
        y = np.asarray(y, dtype=np.float64)
        operation = _MEAN_OPERATIONS.get(scheme)
        if operation is None:
            return _inverse_kernel(scheme, y)
        if scheme.endswith("_log"):
            y = _get_inv_log_transform(y)
        return _inv_mean_transform(y, len(self.target_columns),
                                   self._stored_means(self.target_columns),
                                   self.mean_clm_index, operation)

    # ------------------------------------------------------------------
    # Steps and passes
    # ------------------------------------------------------------------

    def _validate_steps(self, steps):
        """Check that ``steps`` holds a transformer step and ends in an estimator.

        Raises
        ------
        Exception
            TAVORITSLIBS0043E without a transformer step, TAVORITSLIBS0044E when
            the last step is not an estimator.
        """
        transformers = [step[1] for step in steps[:-1]]
        final = steps[-1][1]
        if not transformers:
            raise Exception(_error("TAVORITSLIBS0043E"))
        if not check_object_is_estimator(final):
            raise Exception(_error("TAVORITSLIBS0044E"))

    def _data_fit_transform(self, X, y=None):
        """Fit every transformer step in order on the pair (X, y) and pass it on.

        Returns
        -------
        tuple
            The pair (X, y) after the last step.
        """
        for step in self.transformer_steps:
            if hasattr(step, "fit_transform"):
                result = step.fit_transform(X, y)
            else:
                result = step.fit(X, y).transform(X)
            X, y = _next_pair(result, y)
        return X, y

    def _data_transform(self, X, y=None, with_state=False):
        """Run the fitted transformer steps in order on X; y is only carried along.

        With ``with_state`` a target-transforming first step runs through its
        stateless pair, so the per-row values its inverse needs travel with
        this call rather than on the shared step (several threads may predict
        with one estimator).

        Returns
        -------
        tuple
            The pair (X, y) after the last step; y comes from the steps when they
            produce targets.  With ``with_state``, (X, y, state) with the first
            step's per-row state for `_predictions_to_series` (None when it
            keeps none).
        """
        state = None
        for k, step in enumerate(self.transformer_steps):
            if with_state and k == 0 and isinstance(step, TargetTransformer):
                result, state = step._transform_with_state(X)
            else:
                result = step.transform(X)
            X, y = _next_pair(result, y)
        return (X, y, state) if with_state else (X, y)

    def _init_transformer_and_estimator(self):
        """Validate ``steps`` and bind ``transformer_steps`` and ``estimator`` from them.

        With ``init_time_optimization`` and ``is_automate_run`` both true, a
        final regressor already bound (not None) is kept.
        """
        self._validate_steps(self.steps)
        self.transformer_steps = [step[1] for step in self.steps[:-1]]
        if (self.init_time_optimization and self.is_automate_run
                and getattr(self, "estimator", None) is not None):
            return
        self.estimator = self.steps[-1][1]

    def _store_lookback_history_X(self, X):
        """Keep the last look-back rows of ``X`` and the means of its look-ahead columns.

        Raises
        ------
        Exception
            TAVORITSLIBS0045E when ``store_lookback_history`` is off.
        """
        if not self.store_lookback_history:
            raise Exception(_error("TAVORITSLIBS0045E"))
        max_lookback = get_max_lookback(self.lookback_win)
        if max_lookback > 0:
            # a copy: the caller may reuse its array after fitting
            self.lookback_data_X = np.array(X[max(X.shape[0] - max_lookback, 0):, :])
            if self.look_ahead_fcolumns:
                means = np.nanmean(self.lookback_data_X[:, self.look_ahead_fcolumns], axis=0)
                self.look_ahead_mean = np.tile(means.reshape(1, -1), (self.pred_win, 1))
        else:
            self.lookback_data_X = None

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

    def _display_transformations(self, X, y=None):
        """Window rows and targets that the value scheme and a fresh fit of the
        transformer steps make of the training input ``X``."""
        X = self._input_data_transformation(X, learn_means=True)
        return self._data_fit_transform(X, y)

    # ------------------------------------------------------------------
    # Fitting
    # ------------------------------------------------------------------

    def fit(self, X, y=None):
        """Fit the transformer steps and the final regressor on the series matrix ``X``.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns)
            Series matrix, rows in time order.
        y : ignored by the lag-window steps, which take the targets from ``X``.

        Returns
        -------
        self

        The ready-made ensemblers first rebuild their two steps from their
        current settings, so that settings changed after construction take
        effect.

        Raises
        ------
        ValueError
            For an ``X`` that is not a series matrix, and for window settings
            that no window can be cut with.
        Exception
            TAVORITSLIBS0067E when ``X`` holds NaN; TAVORITSLIBS0043E or
            TAVORITSLIBS0044E for bad steps; errors of the steps and the
            regressor pass through.
        """
        X = _check_series(X)
        rebuild = _ensembler_steps_builder(self)
        _check_window_settings(self, least=0 if rebuild is None else 1)
        if rebuild is not None:
            self.steps = rebuild(self)
            self.named_steps = self._get_named_steps(self.steps)
        if self.store_lookback_history:
            self._store_lookback_history_X(X)
        X = self._input_data_transformation(X, learn_means=True)
        self._init_transformer_and_estimator()
        Xt, yt = self._data_fit_transform(X, y)
        if self.multivariate_column_encoding:
            Xt = self._multi_variate_col_encoder(Xt)
        n_columns = Xt.shape[1]
        if self.cv is None:
            from tavori_ts_libs.klav.joint_optimizers.cv.series_splitters import (
                TimeSeriesTrainTestSplit,
            )
            self.cv = TimeSeriesTrainTestSplit(n_test_size=int(0.3 * Xt.shape[0]))
        estimator = self.estimator
        if (callable(getattr(estimator, "set_params", None))
                and "input_dimension" in estimator.get_params()
                and check_model_type_is_dl(estimator)):
            dimension = estimator.get_params()["input_dimension"]
            new_dimension = (n_columns, dimension[1]) if len(dimension) > 1 else (n_columns,)
            estimator.set_params(input_dimension=new_dimension)
        estimator.fit(Xt, yt)
        self.is_automate_run = True
        self.n_features_in_ = X.shape[1]
        return self

    # ------------------------------------------------------------------
    # Prediction
    # ------------------------------------------------------------------

    def predict_sliding_window(self, X):
        """Predictions at every window of ``X``, one column per target.

        With ``pred_win`` 1 there is one row per row of ``X``: rows that end no
        window hold None, then one prediction per window, the last window's last.
        With a larger ``pred_win`` every window gives ``pred_win`` rows, step by step.
        """
        _check_fitted(self)
        return self._predict(_check_series(X)).reshape(-1, len(self.target_columns))

    def _add_exogenous_to_X(self, X, exogenous):
        """Append ``pred_win`` future rows holding the look-ahead values ``exogenous``.

        ``exogenous`` has one row per step and one column per look-ahead column
        (a 1-D array is one column); the other cells of the new rows are NaN.

        Raises
        ------
        ValueError
            When ``exogenous`` has another number of rows than ``pred_win`` or of
            columns than there are look-ahead columns, or holds NaN.
        """
        exogenous = np.asarray(exogenous, dtype=np.float64)
        if exogenous.ndim == 1:
            exogenous = exogenous.reshape(-1, 1)
        if exogenous.shape[0] != self.pred_win:
            raise ValueError("number of rows in exogenous cols should match with pred win.")
        if exogenous.ndim != 2 or exogenous.shape[1] != len(self.look_ahead_fcolumns):
            raise ValueError("exogenous cols not in proper format.")
        if np.isnan(exogenous).any():
            raise ValueError(
                "the future values of the look-ahead columns hold NaN; give every future "
                "value of every look-ahead column"
            )
        future = np.full((self.pred_win, X.shape[1]), np.nan)
        for i, column in enumerate(self.look_ahead_fcolumns):
            future[:, column] = exogenous[:, i]
        return np.concatenate((X, future), axis=0)

    def __str__(self):
        text = type(self).__name__ + "("
        for key, value in self.get_params().items():
            if key == "estimator":
                continue
            text += key + "=" + str(value) + ",\n\t\t\t\t"
        return text.rstrip(",\n\t") + ")"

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
            Compared case-insensitively; None means "forecast".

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
        ValueError
            For look-ahead values of the wrong shape or holding NaN.
        """
        _check_fitted(self)
        if isinstance(supporting_features, np.matrix):
            supporting_features = np.asarray(supporting_features).squeeze()
        max_lookback = get_max_lookback(self.lookback_win)
        if X is not None:
            X = _check_series(X)
        if prediction_type is not None:
            kind = prediction_type.lower()
            if kind == Score.PREDICT_SLIDING_WINDOW:
                if self.pred_win == 1:
                    return self.predict_sliding_window(X)
                if self.pred_win > 1:
                    return self.predict_multi_step_sliding_window(X)
                raise Exception(_error("TAVORITSLIBS0046E", prediction_type))
            if kind != Score.PREDICT_FORECAST:
                raise Exception(_error("TAVORITSLIBS0046E", prediction_type))
        return self._forecast(X, supporting_features, max_lookback)

    def _forecast(self, X, supporting_features, max_lookback):
        """The forecast of `predict`: build the forecast block and predict it."""
        if self.store_lookback_history:
            X = self._add_lookback_history_to_X(X)
        if X is None:
            raise ValueError(
                "a forecast needs input rows: pass X, or fit with store_lookback_history=True "
                "to forecast from the end of the training series"
            )
        if X.shape[0] - max_lookback < 0:
            raise Exception(_error("TAVORITSLIBS0047E", str(max_lookback), str(X.shape[0])))
        block = self._forecast_block(X, supporting_features, max_lookback)
        return self._predict_forecast_block(block, max_lookback)

    def _forecast_block(self, X, supporting_features, max_lookback):
        """The last ``max_lookback`` rows of ``X`` followed by the horizon rows.

        The ``pred_win`` horizon rows hold 0.0, except for the look-ahead
        columns, which hold their supplied future values (or their stored means).
        """
        horizon = max(self.pred_win, 0)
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
                y_pred = np.asarray(first._inverse_with_state(y_pred, state)).reshape(
                    -1, n_targets)
        elif isinstance(first, TargetTransformer):
            y_pred = np.asarray(first._inverse_with_state(y_pred, state))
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
        and the first step's per-row state (see `_data_transform`)."""
        Xt, yt, state = self._data_transform(self._input_data_transformation(X), y,
                                             with_state=True)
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
        """Score the predictions at every window of ``X`` against the series values.

        The window predictions are mapped back to series values exactly as
        `predict` maps them, and so are the window targets, so the scorer
        compares values on the same scale.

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
        _check_fitted(self)
        Xt, yt, state = self._window_rows(_check_series(X), y)
        truth = yt if yt is y else self._predictions_to_series(yt, state)
        predictor = _SeriesValuePredictor(self, state)
        if sample_weight is not None:
            return self.scoring(predictor, Xt, truth, sample_weight=sample_weight)
        return self.scoring(predictor, Xt, truth)

    # ------------------------------------------------------------------
    # Multi-step prediction
    # ------------------------------------------------------------------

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

    def _recursive_forecasts(self, windows, n_steps, first_horizon=None):
        """Recursive forecasts of ``n_steps`` steps after each look-back window.

        ``windows`` has shape (K, L, C).  At every step all K windows are
        predicted in one batch; each forecast then becomes the newest row of its
        window (forecast in the target columns, 0.0 elsewhere) and the oldest
        row is dropped.  The first step sees ``first_horizon`` (K, 1, C) as its
        horizon row (0.0 when None), later steps a row of 0.0.  Returns
        (K, n_steps, number of targets).
        """
        windows = np.array(windows, dtype=np.float64)
        n_windows, _, n_columns = windows.shape
        n_targets = len(self.target_columns)
        zeros = np.zeros((n_windows, 1, n_columns))
        forecasts = np.empty((n_windows, n_steps, n_targets))
        for step in range(n_steps):
            horizon = first_horizon if step == 0 and first_horizon is not None else zeros
            predictions = self._block_predictions(np.concatenate((windows, horizon), axis=1))
            predictions = predictions.reshape(n_windows, -1)[:, :n_targets]
            forecasts[:, step] = predictions
            fed_back = np.zeros((n_windows, 1, n_columns))
            fed_back[:, 0, self.target_columns] = predictions
            windows = np.concatenate((windows[:, 1:], fed_back), axis=1)
        return forecasts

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
        if getattr(self, "is_recursive_multi_step_sliding", False):
            return self.predict_sliding_window(X)[max_lookback:]
        if self.multistep_prediction_win > 1:
            self._check_recursive_columns()
        if self.multistep_prediction_win < 1:
            raise ValueError("multistep_prediction_win must be at least 1")
        # the first step sees the horizon row that the forecast block carries
        first_horizon = X[None, max_lookback:max_lookback + 1] \
            if X.shape[0] > max_lookback else None
        forecasts = self._recursive_forecasts(X[None, :max_lookback],
                                              self.multistep_prediction_win, first_horizon)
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
        for the window.

        Raises
        ------
        Exception
            TAVORITSLIBS0048E for another number of rows, TAVORITSLIBS0049E for a
            ``pred_win`` other than 1, TAVORITSLIBS0050E for several steps of a
            pipeline whose feature columns are not its target columns in order,
            or that has look-ahead columns.
        """
        _check_fitted(self)
        X = _check_series(X)
        max_lookback = get_max_lookback(self.lookback_win)
        if X.shape[0] != max_lookback:
            raise Exception(_error("TAVORITSLIBS0048E", str(max_lookback), str(X.shape[0])))
        if self.pred_win != 1:
            raise Exception(_error("TAVORITSLIBS0049E"))
        n_steps = self.multistep_prediction_win
        if n_steps == 1:
            return self.predict(X)
        if n_steps > 1:
            self._check_recursive_columns(same_order=True)
        if n_steps < 1:
            raise ValueError("multistep_prediction_win must be at least 1")
        return self._recursive_forecasts(X[None], n_steps)[0]

    def _use_parallel_version_of_multi_step_sliding_window(self, X):
        """Recursive forecasts from every look-back window of ``X`` whose
        ``multistep_prediction_win`` following rows lie inside ``X``.

        Every step of all windows is predicted in one batch, with the numbers
        of `predit_recursive_multi_step` on each window (whose checks apply, once
        there is a window).  Returns one row per window, its forecast flattened
        step by step.
        """
        max_lookback = get_max_lookback(self.lookback_win)
        n_steps = self.multistep_prediction_win
        n_targets = len(self.target_columns)
        n_windows = X.shape[0] - n_steps - max_lookback + 1
        if n_windows < 1:
            return np.empty((0, max(n_steps, 0) * n_targets))
        if self.pred_win != 1:
            raise Exception(_error("TAVORITSLIBS0049E"))
        if n_steps > 1:
            self._check_recursive_columns(same_order=True)
        if n_steps < 1:
            raise ValueError("multistep_prediction_win must be at least 1")
        windows = np.lib.stride_tricks.sliding_window_view(X, max_lookback, axis=0)
        windows = np.swapaxes(windows[:n_windows], 1, 2)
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
        _check_fitted(self)
        X = _check_series(X)
        if not get_max_lookback(self.lookback_win) > 0:
            raise Exception(_error("TAVORITSLIBS0051E"))
        n_targets = len(self.target_columns)
        if self.multistep_prediction_strategy == "recursive":
            self.is_recursive_multi_step_sliding = True
            try:
                result = self._use_parallel_version_of_multi_step_sliding_window(X)
                return result.reshape(-1, n_targets)
            finally:
                self.is_recursive_multi_step_sliding = False
        if self.multistep_prediction_strategy == "multioutput":
            return self._use_multioutput_version_of_multi_step_sliding_window(X)
        raise Exception(_error("TAVORITSLIBS0051E"))

    # ------------------------------------------------------------------
    # Prediction intervals
    # ------------------------------------------------------------------

    def _recursive_predict_proba_helper(self, X):
        """Intervals of ``multistep_prediction_win`` recursive steps after ``X``.

        The first step's bounds come from ``X``; each further step's from the
        previous input without its oldest row, cut to the window length, with
        the point forecast of the step before as its newest row (0.0 outside
        the target columns).  The steps' results are joined along their first
        axis.
        """
        if self.multistep_prediction_win > 1:
            self._check_recursive_columns()
        if self.multistep_prediction_win < 1:
            raise ValueError("multistep_prediction_win must be at least 1")
        max_lookback = get_max_lookback(self.lookback_win)
        forecasts = np.asarray(self.predict(X)).reshape(-1, len(self.target_columns))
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

        ``pred_win`` placeholder rows are appended to ``X``, so the last window's
        bounds are those of the ``pred_win`` steps after ``X``.  Under the
        "recursive" strategy the bounds of ``multistep_prediction_win`` steps are
        computed recursively from point forecasts.

        Returns
        -------
        ndarray
            The stack of the lower and upper bounds (series values) with all
            axes reversed: the last axis holds (lower, upper); bounds of shape
            (windows, targets) give (targets, windows, 2).

        Raises
        ------
        Exception
            TAVORITSLIBS0053E when the final step is not a `BlendRegressor`;
            TAVORITSLIBS0052E when the ensemble refuses intervals (a single
            model).  Every other error passes through unchanged.
        """
        _check_fitted(self)
        if not isinstance(self.estimator, BlendRegressor):
            raise Exception(_error("TAVORITSLIBS0053E"))
        X = _check_series(X)
        if self.pred_win > 0:
            if self.multistep_prediction_strategy == "recursive":
                if not hasattr(self, "recursive_cnt"):
                    self.recursive_cnt = self.multistep_prediction_win
                    try:
                        return self._recursive_predict_proba_helper(X)
                    finally:
                        del self.recursive_cnt
                self.recursive_cnt -= 1
            X = np.concatenate((X, np.zeros((self.pred_win, X.shape[1]))), axis=0)
        Xt, _, state = self._window_rows(X)
        try:
            bounds = np.asarray(self.estimator.predict_proba(Xt)).T
        except Exception as err:
            if "TAVORITSLIBS0052E" in str(err):
                raise Exception(_error("TAVORITSLIBS0052E")) from err
            raise
        lower, upper = bounds[0], bounds[1]
        if self.pred_win <= 1 and len(self.target_columns) == 1 and lower.ndim == 1:
            lower, upper = lower.reshape(-1, 1), upper.reshape(-1, 1)
        return np.stack([self._bounds_to_series(lower, state),
                         self._bounds_to_series(upper, state)]).T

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
        bound = np.asarray(first._inverse_with_state(bound, state))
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

    def get_params(self, deep=True):
        """Constructor parameters and, under "estimator", the bound final regressor (None
        while none is bound)."""
        params = super().get_params(deep=deep)
        params["estimator"] = getattr(self, "estimator", None)
        return params

    def set_params(self, attr="steps", **params):
        """Set parameters of the steps ("<step name>__<parameter>") and of the estimator.

        Every step's own ``set_params`` is called with the parameters routed to
        it (possibly none); a key beginning with "lookback_win" also sets the
        first step's ``lookback_win``; every other key becomes an attribute of
        the estimator.  ``attr`` is accepted and not used.

        Returns
        -------
        self
        """
        copied = copy.deepcopy(params)
        remainder = dict(copied)
        for name, step in self.steps:
            prefix = name + "__"
            nested = {}
            for key in params:
                if key.startswith(prefix):
                    rest = key[len(prefix):]
                    end = rest.find(prefix)
                    nested[rest if end < 0 else rest[:end]] = copied[key]
                    remainder.pop(key, None)
            step.set_params(**nested)
        for key in params:
            if key.startswith("lookback_win"):
                self.steps[0][1].set_params(lookback_win=params[key])
        for key, value in remainder.items():
            setattr(self, key, value)
        return self

    def _reset_fc_cols_and_lookback(self, feature_columns, target_columns, lookback_win, pred_win):
        """Split a per-feature look-back list whose negative entries mark look-ahead columns.

        Returns
        -------
        tuple
            (feature columns kept, their look-backs, look-ahead columns); a
            look-back that is not a list comes back with the feature columns
            unchanged and no look-ahead columns.

        Raises
        ------
        ValueError
            When a look-ahead column is also a target column.
        """
        look_ahead_fc_cols, fc_cols, new_lookback_win = [], [], []
        if not isinstance(lookback_win, list):
            return feature_columns, lookback_win, look_ahead_fc_cols
        for i, entry in enumerate(lookback_win):
            if entry < 0:
                if feature_columns[i] in target_columns:
                    raise ValueError("feature col should not be part of target col.")
                look_ahead_fc_cols.append(feature_columns[i])
            else:
                fc_cols.append(feature_columns[i])
                new_lookback_win.append(entry)
        return fc_cols, new_lookback_win, look_ahead_fc_cols

    @property
    def is_exogenous_pipeline_(self):
        """True when look-ahead columns are given, or the feature columns differ from
        the target columns as sets, or there are no feature columns; False for an
        object restored from a pickle that predates look-ahead columns."""
        if self.look_ahead_fcolumns is None:
            return False
        if len(self.look_ahead_fcolumns) > 0:
            return True
        if set(self.feature_columns) != set(self.target_columns):
            return True
        return len(self.feature_columns) == 0

    @property
    def is_future_exogenous_pipeline_(self):
        """True exactly when look-ahead columns are given."""
        return self.is_exogenous_pipeline_ and len(self.look_ahead_fcolumns) > 0

    def __setstate__(self, state):
        """Restore a pickled estimator; one saved before look-ahead columns existed
        gets ``look_ahead_fcolumns`` None."""
        super().__setstate__(state)
        if not hasattr(self, "look_ahead_fcolumns"):
            self.look_ahead_fcolumns = None


def _next_pair(result, y):
    """The (X, y) pair after a step returned ``result``: a tuple gives both, anything
    else is the new X and y is carried on."""
    if isinstance(result, tuple):
        return result[0], result[1]
    return result, y


def _regressor_step(estimator, n_jobs, budget_factor=1):
    """The ("AutoEnsemble", `BlendRegressor`) step built from an ensembler's search
    settings, its time budgets multiplied by ``budget_factor``."""
    total, per_pipeline = estimator.total_execution_time, estimator.execution_time_per_pipeline
    if budget_factor != 1:
        total, per_pipeline = total * budget_factor, per_pipeline * budget_factor
    return prepare_regressor(
        dag_granularity=estimator.dag_granularity,
        total_execution_time=total,
        execution_time_per_pipeline=per_pipeline,
        r_type="AutoEnsemble",
        execution_platform=estimator.execution_platform,
        n_leaders_for_ensemble=estimator.n_leaders_for_ensemble,
        n_estimators_for_pred_interval=estimator.n_estimators_for_pred_interval,
        max_samples_for_pred_interval=estimator.max_samples_for_pred_interval,
        ensemble_type=estimator.ensemble_type,
        n_jobs=n_jobs,
    )


def _store_search_settings(estimator, total_execution_time, execution_time_per_pipeline,
                           dag_granularity, execution_platform, n_leaders_for_ensemble,
                           n_estimators_for_pred_interval, max_samples_for_pred_interval,
                           ensemble_type, store_lookback_history, n_jobs, no_outputs):
    """Store an ensembler's search settings and its job count for ``no_outputs`` outputs.

    A job count given that is already within the outputs is stored as the very
    object given, so that an ensembler rebuilt from its parameters (as
    `sklearn.base.clone` does) holds the same parameters.
    """
    estimator.dag_granularity = dag_granularity
    estimator.execution_platform = execution_platform
    estimator.execution_time_per_pipeline = execution_time_per_pipeline
    estimator.total_execution_time = total_execution_time
    estimator.n_leaders_for_ensemble = n_leaders_for_ensemble
    estimator.n_estimators_for_pred_interval = n_estimators_for_pred_interval
    estimator.max_samples_for_pred_interval = max_samples_for_pred_interval
    estimator.ensemble_type = ensemble_type
    estimator.store_lookback_history = store_lookback_history
    count = get_optimized_n_jobs(n_jobs=n_jobs, no_outputs=no_outputs)
    estimator.n_jobs = n_jobs if count == n_jobs and type(count) is type(n_jobs) else count


def _budget_factor(kind, target_columns, pred_win):
    """2 for a `FlatWindowEnsembler` with 20 or more targets and a ``pred_win`` of 100
    or more (many outputs per row make every candidate slower), else 1."""
    if kind is FlatWindowEnsembler and len(target_columns) > 19 and pred_win >= 100:
        return 2
    return 1


def _no_outputs(kind, target_columns, pred_win):
    """Outputs of one regression row: every target's steps for `FlatWindowEnsembler`,
    one series' steps for the per-series ensemblers."""
    return len(target_columns) * pred_win if kind is FlatWindowEnsembler else pred_win


def _flattener_step(kind, feature_columns, target_columns, look_ahead_fcolumns, lookback_win,
                    pred_win):
    """The (name, flattener) first step of the ensembler class ``kind``."""
    if kind is FlatWindowEnsembler:
        return "Flatten", Flatten(feature_col_index=feature_columns,
                                  target_col_index=target_columns, lookback_win=lookback_win,
                                  pred_win=pred_win, look_ahead_fcol_index=look_ahead_fcolumns)
    plain_class, exogenous_class = _PER_SERIES_STEP_CLASSES[kind]
    return plain_class.__name__, _per_series_step(
        plain_class, exogenous_class, feature_columns, target_columns, look_ahead_fcolumns,
        lookback_win, pred_win)


def _ensembler_steps(estimator, kind, feature_columns, target_columns, look_ahead_fcolumns,
                     lookback_win, pred_win, n_jobs):
    """The two steps of an ensembler of class ``kind``: its flattener, then the
    ensembling regressor built from the search settings stored on ``estimator``."""
    flattener = _flattener_step(kind, feature_columns, target_columns, look_ahead_fcolumns,
                                lookback_win, pred_win)
    factor = _budget_factor(kind, target_columns, pred_win)
    return [flattener, _regressor_step(estimator, n_jobs, factor)]


def _ensembler_kind(estimator):
    """The ready-made ensembler class that ``estimator`` is an instance of, or None."""
    for cls in type(estimator).__mro__:
        if cls in (FlatWindowEnsembler, DifferenceFlatWindowEnsembler,
                   LocalizedFlatWindowEnsembler):
            return cls
    return None


# Settings of the two steps that an ensembler's own settings decide.  Every other
# setting of a step (one set through "<step name>__<setting>") is carried over
# when fitting rebuilds the steps.
_DECIDED_STEP_SETTINGS = frozenset((
    "feature_col_index", "target_col_index", "lookback_win", "pred_win",
    "look_ahead_fcol_index", "total_execution_time", "execution_time_per_pipeline",
    "execution_platform", "n_leaders_for_ensemble", "n_estimators_for_pred_interval",
    "max_samples_for_pred_interval", "ensemble_type", "stages", "auto_regression"))


def _carry_over_step_settings(old, new):
    """Give ``new`` the settings of ``old`` that the ensembler does not decide, when
    the two steps are of one class."""
    if type(old) is not type(new) or not callable(getattr(old, "get_params", None)):
        return
    kept = {key: value for key, value in old.get_params(deep=False).items()
            if key not in _DECIDED_STEP_SETTINGS}
    if kept:
        new.set_params(**kept)


def _ensembler_steps_builder(estimator):
    """For a ready-made ensembler, the function with which `fit` rebuilds its
    steps from the current settings; None for any other estimator."""
    return _rebuilt_ensembler_steps if _ensembler_kind(estimator) is not None else None


def _rebuilt_ensembler_steps(estimator):
    """The steps of an ensembler built from its current settings, as its
    constructor builds them, with the job count for the current outputs and the
    other settings of the previous steps carried over."""
    kind = _ensembler_kind(estimator)
    n_jobs = get_optimized_n_jobs(
        n_jobs=estimator.n_jobs,
        no_outputs=_no_outputs(kind, estimator.target_columns, estimator.pred_win))
    look_ahead = [] if estimator.look_ahead_fcolumns is None else estimator.look_ahead_fcolumns
    steps = _ensembler_steps(estimator, kind, estimator.feature_columns,
                             estimator.target_columns, look_ahead, estimator.lookback_win,
                             estimator.pred_win, n_jobs)
    if len(estimator.steps) == len(steps):
        for (_, old), (_, new) in zip(estimator.steps, steps):
            _carry_over_step_settings(old, new)
    return steps


_SEARCH_DOC = """
    Parameters
    ----------
    feature_columns, target_columns : list of int
        Input columns (targets included) and columns to forecast.
    lookback_win : int or list
        Look-back window.
    pred_win : int
        Steps one window predicts.
    time_column, init_time_optimization, data_transformation_scheme,
    multistep_prediction_strategy, multistep_prediction_win,
    store_lookback_history, look_ahead_fcolumns
        As in `KLAVTimeSeriesEstimator`.
    total_execution_time, execution_time_per_pipeline : int
        Time budgets of the regressor search, in minutes.
    dag_granularity : str
        Search stages (see `prepare_regressor`).
    execution_platform : str
        Platform of the search.
    n_leaders_for_ensemble, n_estimators_for_pred_interval,
    max_samples_for_pred_interval, ensemble_type
        Ensemble and interval settings of the `BlendRegressor`.
    n_jobs : int
        Jobs of the search; -1 is one fewer than the processors, and never more
        than the outputs of one regression row.

    The constructor builds the two steps; `fit` builds them again from the
    current settings (other settings given to a step through
    "<step name>__<setting>" are kept), so that settings changed through
    `set_params` take effect.
"""


def _init_ensembler(estimator, kind, feature_columns, target_columns, lookback_win, pred_win,
                    look_ahead_fcolumns, search_settings, base_settings, kwarg):
    """Construction shared by the ensemblers: their search settings, the job count,
    the two steps, then the base constructor."""
    if look_ahead_fcolumns is None:
        look_ahead_fcolumns = []
    _store_search_settings(estimator, **search_settings,
                           no_outputs=_no_outputs(kind, target_columns, pred_win))
    steps = _ensembler_steps(estimator, kind, feature_columns, target_columns,
                             look_ahead_fcolumns, lookback_win, pred_win, estimator.n_jobs)
    KLAVTimeSeriesEstimator.__init__(
        estimator, steps=steps, feature_columns=feature_columns, target_columns=target_columns,
        look_ahead_fcolumns=look_ahead_fcolumns, lookback_win=lookback_win, pred_win=pred_win,
        store_lookback_history=search_settings["store_lookback_history"], **base_settings,
        **kwarg)


class FlatWindowEnsembler(KLAVTimeSeriesEstimator):
    __doc__ = (
        "Forecaster of a `Flatten` step and an automatically ensembled regressor.\n"
        + _SEARCH_DOC
        + "\n    With 20 or more targets and a ``pred_win`` of 100 or more the search\n"
        "    runs with both time budgets doubled (the settings keep the values given).\n"
    )

    def __init__(self, feature_columns, target_columns, lookback_win, pred_win, time_column=-1,
                 init_time_optimization=False, data_transformation_scheme=None,
                 total_execution_time=2, execution_time_per_pipeline=1,
                 dag_granularity="default", execution_platform="spark_node_random_search",
                 n_leaders_for_ensemble=5, n_estimators_for_pred_interval=30,
                 max_samples_for_pred_interval=1.0, multistep_prediction_strategy=None,
                 multistep_prediction_win=1, ensemble_type="voting",
                 store_lookback_history=False, n_jobs=-1, look_ahead_fcolumns=None, **kwarg):
        _init_ensembler(
            self, FlatWindowEnsembler, feature_columns, target_columns, lookback_win, pred_win,
            look_ahead_fcolumns,
            search_settings=dict(
                total_execution_time=total_execution_time,
                execution_time_per_pipeline=execution_time_per_pipeline,
                dag_granularity=dag_granularity, execution_platform=execution_platform,
                n_leaders_for_ensemble=n_leaders_for_ensemble,
                n_estimators_for_pred_interval=n_estimators_for_pred_interval,
                max_samples_for_pred_interval=max_samples_for_pred_interval,
                ensemble_type=ensemble_type, store_lookback_history=store_lookback_history,
                n_jobs=n_jobs),
            base_settings=dict(
                time_column=time_column, init_time_optimization=init_time_optimization,
                data_transformation_scheme=data_transformation_scheme,
                multistep_prediction_strategy=multistep_prediction_strategy,
                multistep_prediction_win=multistep_prediction_win),
            kwarg=kwarg)

    def set_params(self, attr="steps", **params):
        """Set parameters as `KLAVTimeSeriesEstimator.set_params` does; returns the estimator."""
        return super().set_params(**params)

    def name(self):
        """The name of the forecaster."""
        return "FlatWindowEnsembler"


def _per_series_step(plain_class, exogenous_class, feature_columns, target_columns,
                     look_ahead_fcolumns, lookback_win, pred_win):
    """The per-series flattener of an ensembler.

    The exogenous variant when look-ahead columns are given or the feature
    columns differ from the target columns in length or as sets; otherwise the
    plain flattener over the target columns (feature columns that hold the
    targets in another order read no other series).
    """
    if (look_ahead_fcolumns or len(feature_columns) != len(target_columns)
            or set(feature_columns) != set(target_columns)):
        return exogenous_class(feature_col_index=feature_columns, target_col_index=target_columns,
                               lookback_win=lookback_win, pred_win=pred_win,
                               look_ahead_fcol_index=look_ahead_fcolumns)
    return plain_class(feature_col_index=list(target_columns), target_col_index=target_columns,
                       lookback_win=lookback_win, pred_win=pred_win)


def _init_per_series_ensembler(estimator, kind, feature_columns, target_columns, lookback_win,
                               pred_win, time_column, init_time_optimization,
                               data_transformation_scheme, total_execution_time,
                               execution_time_per_pipeline, dag_granularity, execution_platform,
                               n_leaders_for_ensemble, n_estimators_for_pred_interval,
                               max_samples_for_pred_interval, multistep_prediction_strategy,
                               multistep_prediction_win, ensemble_type,
                               multivariate_column_encoding, store_lookback_history, n_jobs,
                               look_ahead_fcolumns, kwarg):
    """Construction shared by the per-series ensemblers (see `_init_ensembler`)."""
    _init_ensembler(
        estimator, kind, feature_columns, target_columns, lookback_win, pred_win,
        look_ahead_fcolumns,
        search_settings=dict(
            total_execution_time=total_execution_time,
            execution_time_per_pipeline=execution_time_per_pipeline,
            dag_granularity=dag_granularity, execution_platform=execution_platform,
            n_leaders_for_ensemble=n_leaders_for_ensemble,
            n_estimators_for_pred_interval=n_estimators_for_pred_interval,
            max_samples_for_pred_interval=max_samples_for_pred_interval,
            ensemble_type=ensemble_type, store_lookback_history=store_lookback_history,
            n_jobs=n_jobs),
        base_settings=dict(
            time_column=time_column, init_time_optimization=init_time_optimization,
            data_transformation_scheme=data_transformation_scheme,
            multistep_prediction_strategy=multistep_prediction_strategy,
            multistep_prediction_win=multistep_prediction_win,
            multivariate_column_encoding=multivariate_column_encoding),
        kwarg=kwarg)


_PER_SERIES_DOC = (
    _SEARCH_DOC
    + "    multivariate_column_encoding : bool, default=False\n"
    "        Append target-indicator columns to the per-series rows.\n"
)


class DifferenceFlatWindowEnsembler(KLAVTimeSeriesEstimator):
    __doc__ = (
        "Forecaster of per-series differenced windows (`DifferenceFlatten`, or\n"
        "    `DifferenceFlattenX` with exogenous columns) and an automatically\n"
        "    ensembled regressor.\n"
        + _PER_SERIES_DOC
    )

    def __init__(self, feature_columns, target_columns, lookback_win, pred_win, time_column=-1,
                 init_time_optimization=False, data_transformation_scheme=None,
                 total_execution_time=2, execution_time_per_pipeline=1,
                 dag_granularity="default", execution_platform="spark_node_random_search",
                 n_leaders_for_ensemble=5, n_estimators_for_pred_interval=30,
                 max_samples_for_pred_interval=1.0, multistep_prediction_strategy=None,
                 multistep_prediction_win=1, ensemble_type="voting",
                 multivariate_column_encoding=False, store_lookback_history=False, n_jobs=-1,
                 look_ahead_fcolumns=None, **kwarg):
        _init_per_series_ensembler(
            self, DifferenceFlatWindowEnsembler, feature_columns, target_columns, lookback_win,
            pred_win, time_column, init_time_optimization, data_transformation_scheme,
            total_execution_time, execution_time_per_pipeline, dag_granularity,
            execution_platform, n_leaders_for_ensemble, n_estimators_for_pred_interval,
            max_samples_for_pred_interval, multistep_prediction_strategy,
            multistep_prediction_win, ensemble_type, multivariate_column_encoding,
            store_lookback_history, n_jobs, look_ahead_fcolumns, kwarg)

    def set_params(self, attr="steps", **params):
        """Set parameters as `KLAVTimeSeriesEstimator.set_params` does; returns the estimator."""
        return super().set_params(**params)

    def name(self):
        """The name of the forecaster."""
        return "DifferenceFlatWindowEnsembler"


class LocalizedFlatWindowEnsembler(KLAVTimeSeriesEstimator):
    __doc__ = (
        "Forecaster of per-series windows (`LocalizedFlatten`, or\n"
        "    `LocalizedFlattenX` with exogenous columns) and an automatically\n"
        "    ensembled regressor.\n"
        + _PER_SERIES_DOC
    )

    def __init__(self, feature_columns, target_columns, lookback_win, pred_win, time_column=-1,
                 init_time_optimization=False, data_transformation_scheme=None,
                 total_execution_time=2, execution_time_per_pipeline=1,
                 dag_granularity="default", execution_platform="spark_node_random_search",
                 n_leaders_for_ensemble=5, n_estimators_for_pred_interval=30,
                 max_samples_for_pred_interval=1.0, multistep_prediction_strategy=None,
                 multistep_prediction_win=1, ensemble_type="voting",
                 multivariate_column_encoding=False, store_lookback_history=False, n_jobs=-1,
                 look_ahead_fcolumns=None, **kwarg):
        _init_per_series_ensembler(
            self, LocalizedFlatWindowEnsembler, feature_columns, target_columns, lookback_win,
            pred_win, time_column, init_time_optimization, data_transformation_scheme,
            total_execution_time, execution_time_per_pipeline, dag_granularity,
            execution_platform, n_leaders_for_ensemble, n_estimators_for_pred_interval,
            max_samples_for_pred_interval, multistep_prediction_strategy,
            multistep_prediction_win, ensemble_type, multivariate_column_encoding,
            store_lookback_history, n_jobs, look_ahead_fcolumns, kwarg)

    def set_params(self, attr="steps", **params):
        """Set parameters as `KLAVTimeSeriesEstimator.set_params` does; returns the estimator."""
        return super().set_params(**params)

    def name(self):
        """The name of the forecaster."""
        return "LocalizedFlatWindowEnsembler"


# Plain and exogenous flattener of each per-series ensembler.
_PER_SERIES_STEP_CLASSES = {
    DifferenceFlatWindowEnsembler: (DifferenceFlatten, DifferenceFlattenX),
    LocalizedFlatWindowEnsembler: (LocalizedFlatten, LocalizedFlattenX),
}
