"""The windowed forecasting estimator `KLAVTimeSeriesEstimator`.

It joins lag-window transformer steps (which turn a series matrix into window
rows and their targets) to a final regressor.  This module holds the class
with its construction, parameters, step bookkeeping and fitting; the members
of the other concerns are functions of their own modules, bound in the class
body: value schemes (`_value_schemes`), forecasts and sliding windows
(`_prediction`), multi-step and recursive prediction (`_multistep`) and
prediction intervals (`_intervals`).
"""
import copy
from typing import List, Optional

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.metrics import get_scorer

from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import (
    _intervals,
    _multistep,
    _prediction,
    _value_schemes,
)
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators._checks import (
    InputCheckError,
    _check_missing,
    _check_series,
    _check_column_settings,
    _check_window_settings,
    _error,
    _role_columns,
)
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators._step_kinds import (
    _PER_SERIES_FLATTENERS,
)
from tavori_ts_libs.klav.estimators.utils.keywords import warn_unused_keywords
from tavori_ts_libs.klav.estimators.utils.series_prep import (
    check_model_type_is_dl,
    check_object_is_estimator,
    get_max_lookback,
)
from tavori_ts_libs.klav.transformers.feature_engineering.base import _uses_stateless_pair


def _next_pair(result, y):
    """The (X, y) pair after a step returned ``result``: a tuple gives both, anything
    else is the new X and y is carried on."""
    if isinstance(result, tuple):
        return result[0], result[1]
    return result, y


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
        Index of the time column, -1 for none; stored for the callers, the
        estimator itself does not read it.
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
        per_series = _ensemblers._is_per_series_ensembler(self)
        for step in self._transformer_objects():
            adjust = getattr(step, "_adjust_indices", None)
            if callable(adjust):
                adjust(target_columns=target_columns,
                       feature_columns=target_columns if per_series else feature_columns)

    _renumber_stored_means = _value_schemes._renumber_stored_means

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
    # Value schemes: functions of _value_schemes
    # ------------------------------------------------------------------

    _selected_columns = _value_schemes._selected_columns
    _input_data_transformation = _value_schemes._input_data_transformation
    _stored_means = _value_schemes._stored_means
    _output_data_transformation = _value_schemes._output_data_transformation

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

    def _data_transform(self, X, y=None, *, with_state=False):
        """Run the fitted transformer steps in order on X; y is only carried along.

        With ``with_state`` a target-transforming first step of the package
        runs through its stateless pair, so the per-row values its inverse
        needs travel with this call rather than on the shared step (several
        threads may predict with one estimator); a step whose ``transform`` or
        ``inverse_transform`` is its own (a subclass's, a user's) is called
        through ``transform`` as every other step.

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
            if with_state and k == 0 and _uses_stateless_pair(step):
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

    _add_lookback_history_to_X = _prediction._add_lookback_history_to_X

    def _display_transformations(self, X, y=None):
        """Window rows and targets that the value scheme and a fresh fit of the
        transformer steps make of the training input ``X``."""
        X = _value_schemes._input_for_fit(self, X)
        return self._data_fit_transform(X, y)

    # ------------------------------------------------------------------
    # Fitting
    # ------------------------------------------------------------------

    def _check_fit_settings(self, least):
        """Refuse column settings that are no lists and window settings that no
        window can be cut with (``least``: see `_check_window_settings`)."""
        _check_column_settings(self.feature_columns, self.target_columns, self.look_ahead_fcolumns,
                               features_needed=False)
        _check_window_settings(self, least=least)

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
        effect.  The ``pred_win`` fitted is kept as ``fitted_pred_win_``:
        predictions refuse a ``pred_win`` changed since.

        Raises
        ------
        ValueError
            For an ``X`` that is not a series matrix, and for window settings
            that no window can be cut with.
        Exception
            TAVORITSLIBS0067E when a column that the estimator or its steps
            read holds NaN (other columns may); TAVORITSLIBS0043E or
            TAVORITSLIBS0044E for bad steps; errors of the steps and the
            regressor pass through.
        """
        # X is read as a float array first; the model's own checks (the value
        # scheme's name, the steps) come before the checks of the settings and
        # of missing values, as its steps run: history, scheme, steps
        X = _check_series(X, nan_columns=[])
        if self.store_lookback_history:
            self._store_lookback_history_X(X)
        series = X
        X = _value_schemes._input_for_fit(self, X)
        rebuild = _ensemblers._ensembler_steps_builder(self)
        if rebuild is not None:
            # the ensemblers' steps are built from these settings
            self._check_fit_settings(least=1)
            self.steps = rebuild(self)
            self.named_steps = self._get_named_steps(self.steps)
        self._init_transformer_and_estimator()
        if rebuild is None:
            self._check_fit_settings(least=0)
        _check_missing(series, _role_columns(self))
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
        self.fitted_pred_win_ = self.pred_win
        return self

    # ------------------------------------------------------------------
    # Forecasts and sliding windows: functions of _prediction
    # ------------------------------------------------------------------

    predict_sliding_window = _prediction.predict_sliding_window
    _add_exogenous_to_X = _prediction._add_exogenous_to_X

    def __str__(self):
        text = type(self).__name__ + "("
        for key, value in self.get_params().items():
            if key == "estimator":
                continue
            text += key + "=" + str(value) + ",\n\t\t\t\t"
        return text.rstrip(",\n\t") + ")"

    predict = _prediction.predict
    _forecast = _prediction._forecast
    _forecast_block = _prediction._forecast_block
    _look_ahead_future = _prediction._look_ahead_future
    _predict_forecast_block = _prediction._predict_forecast_block
    _predictions_to_series = _prediction._predictions_to_series
    _transformer_helper = _prediction._transformer_helper
    _window_rows = _prediction._window_rows
    _window_predictions = _prediction._window_predictions
    _predict = _prediction._predict
    score = _prediction.score

    # ------------------------------------------------------------------
    # Multi-step and recursive prediction: functions of _multistep
    # ------------------------------------------------------------------

    _multi_step_forecast = _multistep._multi_step_forecast
    _check_recursive_columns = _multistep._check_recursive_columns
    _block_predictions = _multistep._block_predictions
    _first_horizon = _multistep._first_horizon
    _recursive_forecasts = _multistep._recursive_forecasts
    _recursive_predict_helper = _multistep._recursive_predict_helper
    predit_recursive_multi_step = _multistep.predit_recursive_multi_step
    _use_parallel_version_of_multi_step_sliding_window = (
        _multistep._use_parallel_version_of_multi_step_sliding_window)
    _use_multioutput_version_of_multi_step_sliding_window = (
        _multistep._use_multioutput_version_of_multi_step_sliding_window)
    predict_multi_step_sliding_window = _multistep.predict_multi_step_sliding_window

    # ------------------------------------------------------------------
    # Prediction intervals: functions of _intervals
    # ------------------------------------------------------------------

    _recursive_predict_proba_helper = _intervals._recursive_predict_proba_helper
    predict_proba = _intervals.predict_proba
    _bounds_to_series = _intervals._bounds_to_series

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
        first step's ``lookback_win``, and ``pred_win`` also sets the
        ``pred_win`` of every transformer step that has one, so that the steps
        cut windows for the steps predicted; every other key becomes an
        attribute of the estimator.  ``attr`` is accepted and not used.

        Returns
        -------
        self

        Raises
        ------
        ValueError
            A key names no constructor setting, no attribute of the estimator
            and no step; nothing has changed then.
        """
        self._check_setting_names(params)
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
        if "pred_win" in params:
            for _, step in self.steps[:-1]:
                get_params = getattr(step, "get_params", None)
                if callable(get_params) and "pred_win" in get_params(deep=False):
                    step.set_params(pred_win=params["pred_win"])
        for key, value in remainder.items():
            setattr(self, key, value)
        return self

    def _check_setting_names(self, params):
        """Refuse, by name, the keys of ``params`` that would reach nothing: neither a
        setting, an attribute, a step ("<step name>__...") nor the first step's
        look-back ("lookback_win...")."""
        known = set(self._get_param_names()) | {"estimator"}
        prefixes = tuple(f"{name}__" for name, _ in self.steps) + ("lookback_win",)
        unknown = [key for key in params if key not in known and not hasattr(self, key)
                   and not key.startswith(prefixes)]
        if unknown:
            raise ValueError(
                f"Invalid parameter {unknown[0]!r} for estimator {type(self).__name__}: it names "
                f"no setting, attribute or step. Valid settings are: {sorted(known)}; "
                f"steps: {[name for name, _ in self.steps]}")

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
        InputCheckError
            An ``AssertionError`` (and ``ValueError``) when a look-ahead column
            is also a target column.
        """
        look_ahead_fc_cols, fc_cols, new_lookback_win = [], [], []
        if not isinstance(lookback_win, list):
            return feature_columns, lookback_win, look_ahead_fc_cols
        for i, entry in enumerate(lookback_win):
            if entry < 0:
                if feature_columns[i] in target_columns:
                    raise InputCheckError("feature col should not be part of target col.")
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


# The ready-made ensemblers derive from the class above; their module is bound
# here, after the class, for the two members that ask whether an estimator is one.
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import (  # noqa: E402
    _ensemblers,
)
