"""Transformed-target regressor over lag windows of a multivariate series.

`TavoriWindowTransformedTargetRegressor` fits a regression pipeline that
predicts the target columns one time step ahead (optionally on row-mean-centred
lag windows it cuts itself) and forecasts ``prediction_horizon`` steps by
rolling that pipeline forward, with future values of the exogenous columns
when they are known.  `get_future_exogenous_input` completes such future rows.
"""
import logging
import math
import sys

import numpy as np
from sklearn.base import clone
from sklearn.compose import TransformedTargetRegressor
from sklearn.impute import SimpleImputer
from sklearn.pipeline import Pipeline
from sklearn.utils._set_output import _get_output_config
from sklearn.utils.validation import check_array, check_is_fitted

from tavori_ts_libs.sklearn.small_data_standard_row_mean_center_transformers import (
    MultiWindowOp,
    RowCenterOp,
)
from tavori_ts_libs.sklearn.small_data_window_transformers import (
    SmallDataWindowTargetTransformer,
    SmallDataWindowTransformer,
    row_windows,
)
from tavori_ts_libs.utils.arguments import is_whole_count, is_whole_number
from tavori_ts_libs.utils.messages.messages import Messages
from tavori_ts_libs.utils.row_wise import predicts_row_by_row
from tavori_ts_libs.utils.overrides import is_own_method

LOGGER = logging.getLogger(__name__)


class _ExogenousColumnsError(AssertionError, ValueError):
    """``supporting_features`` without one column per exogenous column: the
    assertion of the column count, raised explicitly so that it holds under
    ``python -O`` too, and a value error."""


class _FutureRowsShapeError(IndexError, ValueError):
    """``supporting_features`` with fewer than two dimensions where its column
    count is read: the index error of reading it, and a value error."""


def _missing_columns_error(future, n_exog):
    return _FutureRowsShapeError(
        "supporting_features must be a 2-D array with one column per exogenous "
        f"column ({n_exog}); got shape {future.shape}"
    )


class _WindowSettingTypeError(TypeError, ValueError):
    """A window length or horizon that is no integer (3.0 included): rows are counted and
    sliced by integers only (the type error of doing so), and a value error."""


class _NoStepsError(TypeError, ValueError):
    """A horizon below 1 at ``fit``: a rolling prediction of no step gives no forecast, whose
    last row the fit then cannot take (the type error of doing so), and a value error."""


class _ColumnIndexError(IndexError, ValueError):
    """A column role holding an index that is no column of the training matrix: the
    index error of selecting that column, and a value error."""


class _SeriesShapeError(IndexError, ValueError):
    """A training series of one dimension: it has no columns to select (the index error
    of selecting them), and a value error."""


class _NotAPipelineError(AttributeError, ValueError):
    """A regressor that is no pipeline where the rolling prediction reads its steps: the
    attribute error of reading them, and a value error."""


class _PredictionTypeError(TypeError, ValueError):
    """A prediction type that is no text and whose text form names no prediction: a
    type error, and the value error of an unknown prediction type."""


def _check_window_setting(name, value):
    """Refuse a window length or horizon that is no integer (also a TypeError) or below 1; a
    bool counts as its integer."""
    if not is_whole_count(value):
        raise _WindowSettingTypeError(f"{name} must be an integer of at least 1; got {value!r}")
    if value < 1:
        raise ValueError(f"{name} must be an integer of at least 1; got {value!r}")


def _check_horizon(prediction_horizon):
    _check_window_setting("prediction_horizon", prediction_horizon)


def get_future_exogenous_input(imputer, supporting_features, X, exogenous_indices, prediction_horizon):
    """Future exogenous rows for a whole forecast horizon, without gaps.

    Parameters
    ----------
    imputer : object with ``transform``
        Fitted imputer of the exogenous columns (the regressor's ``exogenous_imputer``).
    supporting_features : ndarray of shape (rows, len(exogenous_indices)) or None
        Known future values, first row the first step after ``X``.  Missing rows
        (fewer than ``prediction_horizon``) are added as NaN, rows beyond the
        horizon are dropped; None stands for no known value.
    X : ndarray of shape (n_rows, n_columns)
        The history, holding the exogenous columns at ``exogenous_indices``.
    exogenous_indices : list of int
        Column positions of the exogenous columns in ``X``.
    prediction_horizon : int
        Future steps, at least 1.

    Returns
    -------
    ndarray of shape (prediction_horizon, imputed columns)
        The future rows after ``imputer.transform`` of the history stacked on them.

    Raises
    ------
    AssertionError, ValueError
        One error of both kinds when ``supporting_features`` does not have one
        column per exogenous index.
    IndexError, ValueError
        One error of both kinds when ``supporting_features`` has no columns
        (fewer than two dimensions).
    ValueError
        For a horizon below 1, or ``supporting_features`` of more than two
        dimensions (both checked after the column count).
    """
    exogenous_indices = list(exogenous_indices)
    n_exog = len(exogenous_indices)
    if supporting_features is None:
        _check_horizon(prediction_horizon)
        prediction_horizon = int(prediction_horizon)  # a bool counts as its integer
        future = np.nan * np.ones((prediction_horizon, n_exog))
    else:
        future = np.asarray(supporting_features, dtype=np.float64)
        if future.ndim < 2:
            raise _missing_columns_error(future, n_exog)
        if future.shape[1] != n_exog:
            raise _ExogenousColumnsError(
                "supporting_features provided, but supporting_features.shape[1] is incorrect"
            )
        if future.ndim > 2:
            raise ValueError(
                "supporting_features must be a 2-D array with one column per exogenous "
                f"column ({n_exog}); got shape {future.shape}"
            )
        _check_horizon(prediction_horizon)
        prediction_horizon = int(prediction_horizon)
        pad_len = prediction_horizon - future.shape[0]
        if pad_len > 0:
            future = np.pad(future, ((0, pad_len), (0, 0)), mode="constant", constant_values=np.nan)
        else:
            future = future[:prediction_horizon]
    history = X[:, exogenous_indices]  # the history as given, an array
    stacked = np.concatenate([history, future], axis=0)
    return imputer.transform(stacked)[-prediction_horizon:]


def _column_layout(feature_columns, target_columns):
    """Positions in ``feature_columns`` of the targets and of the exogenous columns.

    Returns (target positions, output column of each target position, exogenous
    positions); the model's outputs follow ``target_columns``, so the target at
    position p takes the output of its column's place in ``target_columns``.
    """
    targets = list(target_columns)
    target_positions = [i for i, c in enumerate(feature_columns) if c in targets]
    outputs = [targets.index(feature_columns[i]) for i in target_positions]
    exogenous_positions = [i for i, c in enumerate(feature_columns) if c not in targets]
    return target_positions, outputs, exogenous_positions


def _write_outputs(step, target_positions, outputs, y):
    """Write the predictions ``y`` into the target positions of the new step rows."""
    if not target_positions:
        return
    if y.shape[1] > max(outputs):
        step[:, target_positions] = y[:, outputs]
    else:  # a model with fewer outputs than targets: output j to position j
        n = min(len(target_positions), y.shape[1])
        step[:, target_positions[:n]] = y[:, :n]


def _given(columns):
    """Whether a column setting lists columns (a list, range, array or index with entries)."""
    return columns is not None and len(columns) > 0


def _is_exogenous(feature_columns, target_columns):
    if _given(feature_columns) and _given(target_columns):
        return set(feature_columns) != set(target_columns)
    return False


def _fits_as_a_pipeline(regressor):
    """Whether ``regressor`` fits as scikit-learn's `Pipeline` does (its transformer steps,
    then its model): a pipeline whose ``fit`` and slicing are the pipeline class's own."""
    return isinstance(regressor, Pipeline) and all(
        is_own_method(regressor, name, Pipeline) for name in ("fit", "__getitem__"))


def _own_transform(step):
    """Whether ``step.transform`` is its class's own, not one set on the object."""
    return "transform" not in getattr(step, "__dict__", {})


def _is_own_method(estimator, name):
    """True when ``estimator.<name>`` is the regressor class's own method, not
    one of a subclass or one set on the object."""
    return is_own_method(estimator, name, TavoriWindowTransformedTargetRegressor)


class TavoriWindowTransformedTargetRegressor(TransformedTargetRegressor):
    """Transformed-target regressor that forecasts a multivariate series by rolling
    a one-step-ahead regression pipeline over lag windows.

    Parameters
    ----------
    feature_columns, target_columns : list of int or None, default=None
        Columns given to the regressor and columns predicted; feature columns
        that are not targets are exogenous.  Give both or neither; when neither
        is given, ``fit`` uses every column but ``time_column`` for both.
    regressor : estimator or None, default=None
        A pipeline of a window transformer (one window row per input row, for
        example `SmallDataWindowTransformer`), an imputer of window rows, a
        scaler when ``short_name`` contains "SVR", and the model.  With
        ``row_mean_center`` a pipeline of one step, the model.  A regressor
        that is no pipeline (a bare model, or None) is refused by ``fit``.
    lookback_window : int, default=10
        Rows in a lag window; ``fit`` keeps that many training rows.
    prediction_horizon : int, default=1
        Future rows predicted, at least 1.
    scaling_func, inverse_scaling_func, one_shot : default None, None, False
        Stored only.
    check_inverse : bool, default=False
        Handed to the base class.
    short_name : str, default=""
        Name of the regressor; one containing "SVR" uses the third pipeline
        step as a scaler before each prediction.
    row_mean_center : bool, default=False
        Fit on lag windows centred on their own means (not for exogenous pipelines).
    estimator_prediction_type : str, default="forecast"
        Prediction type of ``predict`` without one: "forecast", "rowwise" or "rowwise_2d".
    time_column : int, default=-1
        Only -1 (no time column) is supported.
    random_state : int, default=42
        Handed to the row-mean-centring transformer.

    Attributes
    ----------
    feature_columns_, target_columns_ : list of int
        The column roles in use, resolved by ``fit`` (two separate lists).
    fitted_settings_ : dict
        ``lookback_window`` as ``fit`` used it: the length of the row-mean
        windows the model learned from, which prediction cuts until the next
        ``fit``.  Every other setting is read afresh at each prediction.
    is_exogenous_pipeline_ : bool
        Whether feature and target columns differ as sets; set at construction
        and again by every ``fit``.
    regressor_ : estimator
        The fitted copy of ``regressor``.
    cached_last_window_train_set_ : ndarray
        The last ``lookback_window`` training rows, all columns.
    exogenous_imputer : SimpleImputer or None
        Imputer of the exogenous feature columns (exogenous pipelines).
    forecasts_ : ndarray of shape (prediction_horizon, targets)
        The forecast after the training data.
    """

    def __init__(
        self,
        feature_columns=None,
        target_columns=None,
        regressor=None,
        lookback_window=10,
        prediction_horizon=1,
        scaling_func=None,
        inverse_scaling_func=None,
        check_inverse=False,
        short_name="",
        one_shot=False,
        row_mean_center=False,
        estimator_prediction_type="forecast",
        time_column=-1,
        random_state=42,
    ):
        self.prediction_horizon = prediction_horizon
        self.lookback_window = lookback_window
        self.one_shot = one_shot
        self.row_mean_center = row_mean_center
        self.estimator_prediction_type = estimator_prediction_type
        self.cached_last_window_train_set_ = None
        self.scaling_func = scaling_func
        self.inverse_scaling_func = inverse_scaling_func
        self.short_name = short_name
        self.forecasts_ = None
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.time_column = time_column
        self.random_state = random_state
        self.is_exogenous_pipeline_ = _is_exogenous(feature_columns, target_columns)
        self.debug = False
        self.exogenous_imputer = None
        self.use_target_columns_ = True
        super().__init__(
            regressor=regressor,
            transformer=None,
            func=self.function,
            inverse_func=self.inverse_function,
            check_inverse=check_inverse,
        )
        self._check_args()

    def _check_args(self):
        """Refuse a time column and row-mean centring of an exogenous pipeline."""
        if self.time_column != -1:
            raise Exception(Messages.get_message(message_id="TAVORITSLIBS0058E"))
        if self.row_mean_center and self.is_exogenous_pipeline_:
            raise RuntimeError("Row mean center is not supported for exogenous use cases.")

    def __repr__(self):
        return str(self.regressor)

    def function(self, y):
        """Targets the regressor learns: the next row of ``y`` for each row (gaps
        filled with column means), or ``y`` itself with row-mean centring."""
        if self.row_mean_center:
            return y
        windows = SmallDataWindowTargetTransformer(prediction_horizon=1).transform(X=y)
        return SimpleImputer().fit_transform(windows)

    def inverse_function(self, y):
        """Identity: kept as the base class's inverse of ``function``."""
        return y

    def _roles(self):
        """(feature columns, target columns) in use: those resolved by ``fit``,
        else the settings (empty lists for None)."""
        features = getattr(self, "feature_columns_", None)
        targets = getattr(self, "target_columns_", None)
        if features is None or targets is None:
            features = self.feature_columns if _given(self.feature_columns) else []
            targets = self.target_columns if _given(self.target_columns) else []
        return features, targets

    def _input_data_transformation(self, X):
        """The feature columns of ``X`` in their listed order, or ``X`` without any."""
        features = self._roles()[0]
        if isinstance(features, list) and len(features) > 0:
            return X[:, features]
        return X

    def _output_data_transformation(self, X):
        """The target columns of ``X`` in their listed order, or ``X`` without any."""
        targets = self._roles()[1]
        if isinstance(targets, list) and len(targets) > 0:
            return X[:, targets]
        return X

    def _adjust_indices(self, target_columns=None, feature_columns=None):
        """Renumber the column roles (for data narrowed to the pipeline's columns);
        effective at the next column selection.  None stands for an empty list."""
        self.target_columns = target_columns if target_columns is not None else []
        self.feature_columns = feature_columns if feature_columns is not None else []
        if hasattr(self, "feature_columns_"):
            self.feature_columns_ = list(self.feature_columns)
            self.target_columns_ = list(self.target_columns)

    def _check_features_targets(self, X):
        """Resolve the column roles for the training matrix ``X``.

        Both given: copies of them; neither: every column of ``X`` but
        ``time_column``, one list object for both roles.  Sets ``feature_columns_``,
        ``target_columns_`` and ``is_exogenous_pipeline_``.

        Raises
        ------
        ValueError
            When only one of the two is given.
        IndexError
            When an index is not a column of ``X``, or two different indices name
            the same column (-1 and the last position); also a ``ValueError``.
        """
        features, targets = self.feature_columns, self.target_columns
        if _given(features) != _given(targets):
            raise ValueError(
                "If one of feature or target columns is specified, they must both be specified."
            )
        if getattr(X, "ndim", None) == 1:
            raise _SeriesShapeError(
                "X must be a 2-D array of rows (time steps) by columns; got one dimension "
                f"of length {len(X)}"
            )
        n_columns = X.shape[1]
        if not _given(features):
            features = [i for i in range(n_columns) if i != self.time_column]
            targets = features
        named = {}  # column position -> (role, index) of the first entry naming it
        for name, columns in (("feature_columns", features), ("target_columns", targets)):
            for c in columns:
                if not is_whole_number(c) or not -n_columns <= c < n_columns:
                    raise _ColumnIndexError(
                        f"{name} holds {c!r}: column indices must be integers from "
                        f"{-n_columns} to {n_columns - 1} (X has {n_columns} columns)"
                    )
                # The roles are compared and matched by index value, so a column named
                # by both a negative index and its non-negative twin would count as two.
                first = named.setdefault(int(c) % n_columns, (name, int(c)))
                if first[1] != c:
                    raise _ColumnIndexError(
                        f"{name} holds {c!r} and {first[0]} holds {first[1]!r}, which name the "
                        f"same column of X ({n_columns} columns): name each column by one index"
                    )
        self.feature_columns_ = [int(c) for c in features]
        if targets is features:
            self.target_columns_ = self.feature_columns_
        else:
            self.target_columns_ = [int(c) for c in targets]
        self.is_exogenous_pipeline_ = _is_exogenous(self.feature_columns_, self.target_columns_)

    def _check_settings(self):
        """Refuse window settings and regressors that fitting cannot use.

        A look-back below 1 is refused where the rolling reads windows of that
        length (exogenous and row-mean-centred pipelines), which would be cut short
        or fail; a plain pipeline cuts its own windows, and the look-back only
        counts the rows kept for forecasting as a slice from the end does (0 keeps
        every row, -2 all but the first two), so there it need only be an integer,
        as rows are sliced by integers.
        """
        if self.row_mean_center or getattr(self, "is_exogenous_pipeline_", False):
            _check_window_setting("lookback_window", self.lookback_window)
        elif not is_whole_count(self.lookback_window):
            raise _WindowSettingTypeError(
                f"lookback_window must be an integer; got {self.lookback_window!r}")
        if is_whole_count(self.prediction_horizon) and self.prediction_horizon < 1:
            raise _NoStepsError(
                f"prediction_horizon must be an integer of at least 1; got {self.prediction_horizon!r}")
        _check_horizon(self.prediction_horizon)
        steps = getattr(self.regressor, "steps", None)
        if steps is None:
            if self.regressor is not None:
                clone(self.regressor)  # no estimator: the type error of copying it to fit
            if self.row_mean_center:
                raise _NotAPipelineError(
                    "regressor must be a pipeline of one step (the model) when row_mean_center is "
                    f"True; got {self.regressor!r}")
            raise _NotAPipelineError(
                "regressor must be a pipeline (window transformer, imputer, [scaler,] model) "
                f"when row_mean_center is False; got {self.regressor!r}"
            )
        if self.row_mean_center and len(steps) != 1:
            raise ValueError(Messages.get_message(message_id="TAVORITSLIBS0013E"))

    def _row_mean_blocks(self):
        """For each target, its block (feature position) in the row-mean windows."""
        features, targets = self._roles()
        if len(set(features)) != len(features) or sorted(features) != sorted(targets):
            raise ValueError(
                "row_mean_center needs feature_columns and target_columns to hold the same "
                f"columns, each once; got {features} and {targets}"
            )
        return [features.index(c) for c in targets]

    def _check_future_exogenous(self, Z):
        """Check future exogenous rows; True when they are to be used.

        Rows of another shape than ``prediction_horizon`` rows by one column
        per exogenous column are logged (TAVORITSLIBS0008W) and not used: the
        call goes on as if none had been given, and False comes back.

        Raises
        ------
        ValueError
            When ``Z`` is not a NumPy array (catalogue message), or has more
            than two dimensions with ``prediction_horizon`` rows and one column
            per exogenous column (other shapes log the warning).
        IndexError, ValueError
            One error of both kinds when ``Z`` has fewer than two dimensions
            and its column count is read: a 0-D array, or a 1-D one of
            ``prediction_horizon`` entries (other lengths log the warning).
        """
        if not isinstance(Z, np.ndarray):
            raise ValueError(Messages.get_message(message_id="TAVORITSLIBS0090E"))
        features, targets = self._roles()
        n_exog = len(_column_layout(features, targets)[2])
        horizon = self.prediction_horizon
        if Z.ndim == 0 or (Z.ndim == 1 and Z.shape[0] == horizon):
            raise _missing_columns_error(Z, n_exog)
        if Z.shape[:2] != (horizon, n_exog):
            LOGGER.warning(Messages.get_message(horizon, n_exog, message_id="TAVORITSLIBS0008W"))
            return False
        if Z.ndim > 2:  # the rows and columns fit, but each entry would be an array
            raise ValueError(
                "supporting_features must be a 2-D array of future rows (one row per forecast "
                f"step, one column per exogenous column); got shape {Z.shape}"
            )
        return True

    def _row_mean_lookback(self):
        """The length of the row-mean windows: as the last ``fit`` used it (the
        model reads windows of that length), the current setting before any
        ``fit``."""
        return getattr(self, "fitted_settings_", {}).get("lookback_window", self.lookback_window)

    def _future_exogenous(self, supporting_features, X, exogenous_positions, horizon):
        """`get_future_exogenous_input` for a rolling prediction over ``horizon``
        steps; a horizon of 0 predicts no step, and one row stands in for the
        future rows it never reads."""
        return get_future_exogenous_input(
            self.exogenous_imputer, supporting_features, X, exogenous_positions,
            1 if horizon == 0 else horizon,
        )

    def _has_future(self, supporting_features):
        if supporting_features is None:
            return False
        return self._check_future_exogenous(supporting_features)

    def fit(self, X, y):
        """Fit the one-step regressor on the series ``X`` and forecast after it.

        ``y`` is used only when ``use_target_columns_`` is false; otherwise the
        targets are the target columns of ``X``.  Returns the estimator.
        """
        # X is used as given: only the columns a role reads are checked, by the
        # steps that read them (window transformer, imputer, target check).
        self._check_features_targets(X)
        self._check_settings()
        self._check_args()
        random_state = getattr(self, "random_state", None)
        n_targets = len(self.target_columns_)
        if X.shape[0] > self.lookback_window:
            self.cached_last_window_train_set_ = X[-self.lookback_window :].copy()
        else:
            self.cached_last_window_train_set_ = X.copy()
        if getattr(self, "use_target_columns_", True):
            y = self._output_data_transformation(X)
        X = self._input_data_transformation(X)
        if self.row_mean_center:
            window_transformer = MultiWindowOp(lookback_window=self.lookback_window)
            rowmean_transformer = RowCenterOp(
                lookback_window=self.lookback_window, random_state=random_state
            )
            if (str(X.dtype).startswith("<") and sys.byteorder == "big") or (
                str(X.dtype).startswith(">") and sys.byteorder == "little"
            ):
                X = X.byteswap().view(X.dtype.newbyteorder())
                y = y.byteswap().view(y.dtype.newbyteorder())
            # The model learns the series in window-block order; predictions are
            # put back in target order after rolling.
            y = np.asarray(y)[:, np.argsort(self._row_mean_blocks())]
            Xw, yw = window_transformer.fit_transform(X, y)
            X, y = rowmean_transformer.fit_transform(Xw, yw)
            super().fit(X, y)
        elif _fits_as_a_pipeline(self.regressor):
            self._fit_one_step(X, y)
        else:
            # a pipeline class with a fit of its own is fitted by it, on the targets of `function`
            super().fit(X, y)
        fut_exog = None
        self.exogenous_imputer = None
        if getattr(self, "is_exogenous_pipeline_", False):
            self.exogenous_imputer = SimpleImputer()
            exogenous_indices = _column_layout(self.feature_columns_, self.target_columns_)[2]
            self.exogenous_imputer.fit(X[:, exogenous_indices])
            fut_exog = get_future_exogenous_input(
                self.exogenous_imputer, None, X, exogenous_indices, self.prediction_horizon
            )
        self.fitted_settings_ = {"lookback_window": self.lookback_window}
        X_cached = self.cached_last_window_train_set_
        forecasts = self.predict_rowwise_2d(X=X_cached, supporting_features=fut_exog)
        self.forecasts_ = forecasts[-1:].reshape(-1, n_targets)
        return self

    def _fit_one_step(self, X, y):
        """Fit the pipeline to predict each row's successor in ``y``.

        The transformer steps see every row of ``X`` (a window row depends on
        its neighbours); the model learns only from the rows that have a next
        row, since the last row's target is unknown.  Taken for a pipeline that
        fits as scikit-learn's does; a pipeline class with its own ``fit`` is
        fitted by it (by the base class), on every row.
        """
        if X.shape[0] < 2:
            raise ValueError(
                f"X must have at least 2 rows to learn one step ahead; got {X.shape[0]}"
            )
        self._validate_params()
        y = check_array(y, input_name="y", ensure_2d=False, dtype="numeric", force_all_finite=False)
        if not np.isfinite(y).all():
            source = ("the target columns of X" if getattr(self, "use_target_columns_", True)
                      else "y")
            raise ValueError(f"{source} must hold finite values to learn from; got NaN or infinity")
        self._training_dim = y.ndim
        y_2d = y.reshape(-1, 1) if y.ndim == 1 else y
        self._fit_transformer(y_2d)
        y_next = self.transformer_.transform(y_2d)
        if y_next.ndim == 2 and y_next.shape[1] == 1:
            y_next = y_next.squeeze(axis=1)
        self.regressor_ = clone(self.regressor)
        head = self.regressor_[:-1]
        rows = head.fit_transform(X, y_next)
        self.regressor_.steps[:-1] = head.steps
        self.regressor_.steps[-1][1].fit(rows[:-1], y_next[:-1])

    def __sklearn_is_fitted__(self):
        return hasattr(self, "regressor_")

    @property
    def n_features_in_(self):
        """Columns of the training matrix given to ``fit``."""
        if getattr(self, "cached_last_window_train_set_", None) is None:
            raise AttributeError("n_features_in_ is set by fit")
        return self.cached_last_window_train_set_.shape[1]

    def __setstate__(self, state):
        state.setdefault("debug", False)
        state.setdefault("use_target_columns_", True)
        state.setdefault("exogenous_imputer", None)
        self.__dict__.update(state)

    def predict(self, X=None, prediction_type=None, supporting_features=None):
        """Predict by ``prediction_type`` ("forecast", "rowwise" or "rowwise_2d";
        None means ``estimator_prediction_type``).

        ``X`` holds new rows that continue the training data (all columns);
        ``supporting_features`` the future rows of the exogenous columns, one
        row per forecast step: rows of another shape are logged once
        (TAVORITSLIBS0008W) and the prediction goes on without them.

        Raises
        ------
        ValueError
            For ``supporting_features`` that is not a 2-D NumPy array, and for
            an unknown prediction type (also a ``TypeError`` when it is no text).
        Exception
            When ``X`` holds NaN.
        """
        if not hasattr(self, "debug"):
            self.debug = False
        has_future = self._has_future(supporting_features)
        if X is not None:
            X = check_array(
                X, dtype=np.float64, force_all_finite=False, ensure_2d=False, ensure_min_samples=0
            )
            if np.isnan(X).sum() > 0:
                raise Exception(Messages.get_message(message_id="TAVORITSLIBS0067E"))
        if prediction_type is None:
            prediction_type = self.estimator_prediction_type
        expected_method_name = "predict_{}".format(prediction_type)
        try:
            method = getattr(self, expected_method_name)
        except AttributeError:
            method = None
        if not method:
            unknown = ValueError if isinstance(prediction_type, str) else _PredictionTypeError
            raise unknown(Messages.get_message({prediction_type}, message_id="TAVORITSLIBS0011E"))
        if has_future:
            return method(X=X, supporting_features=supporting_features)
        return method(X=X)

    def _continuation(self, X):
        """``X`` as 2-D rows with the column count of the training data."""
        X = np.asarray(X)
        cached = self.cached_last_window_train_set_
        if X.ndim != 2 or X.shape[1] != cached.shape[1]:
            raise ValueError(
                f"X must be a 2-D array of rows with the {cached.shape[1]} columns of the "
                f"training data; got shape {X.shape}"
            )
        return X

    def predict_forecast(self, X=None, supporting_features=None):
        """The forecast of the ``prediction_horizon`` rows after the known series:
        (horizon, targets).  Without ``X`` (and, for an exogenous pipeline,
        without future rows, usable or not) the stored forecast made by ``fit``
        itself, not a copy (None before ``fit``)."""
        has_future = self._has_future(supporting_features)
        # future rows given to an exogenous pipeline ask for a new forecast, even
        # rows of a shape that is logged and left unused
        if X is None and (supporting_features is None or not self.is_exogenous_pipeline_):
            return self.forecasts_
        try:
            targets = self._roles()[1]
            n_targets = len(targets) if targets else np.asarray(X).shape[1]
            if self.cached_last_window_train_set_ is None:
                check_is_fitted(self, "regressor_")
            if X is not None:
                rows = np.concatenate([self.cached_last_window_train_set_, self._continuation(X)])
            else:
                rows = self.cached_last_window_train_set_
        except Exception as err:
            raise Exception(Messages.get_message(str(err), message_id="TAVORITSLIBS0055E")) from err
        # row-mean windows keep the fitted length, so the rows they are cut from do too
        kept = self._row_mean_lookback() if self.row_mean_center else self.lookback_window
        rows = rows[-kept:]
        if has_future:
            result = self.predict_rowwise_2d(X=rows, supporting_features=supporting_features)
        else:
            result = self.predict_rowwise_2d(X=rows)
        return result[-1:].reshape(-1, n_targets)

    def predict_rowwise(self, X, supporting_features=None):
        """For every row of ``X``, the forecast of the rows after it:
        (rows, ``prediction_horizon``, targets)."""
        has_future = self._has_future(supporting_features)
        if X is None:
            raise ValueError(Messages.get_message(message_id="TAVORITSLIBS0012E"))
        check_is_fitted(self, "regressor_")
        targets = self._roles()[1]
        n_targets = len(targets) if targets else np.asarray(X).shape[1]
        cached = self.cached_last_window_train_set_
        rows = np.concatenate([cached, self._continuation(X)])
        if has_future:
            result = self.predict_rowwise_2d(X=rows, supporting_features=supporting_features)
        else:
            result = self.predict_rowwise_2d(X=rows)
        result = result[cached.shape[0] :]
        return result.reshape(result.shape[0], -1, n_targets)

    def predict_rowwise_2d(self, X, supporting_features=None):
        """Rolling predictions from every row of ``X`` (all columns): one row per
        window row, the ``prediction_horizon`` steps side by side, each step the
        targets in ``target_columns`` order."""
        has_future = self._has_future(supporting_features)
        # X is read as the array it is: selecting the feature columns of None or
        # of a list is a TypeError, which comes before the fitted pipeline is read
        X = self._input_data_transformation(X)
        check_is_fitted(self, "regressor_")
        if self.row_mean_center:
            pipeline = self.regressor_
            steps = getattr(pipeline, "steps", None)
            if steps is None:
                model = pipeline
            elif len(steps) != 1:
                raise ValueError(Messages.get_message(message_id="TAVORITSLIBS0013E"))
            else:
                model = steps[-1][1]
            window_transformer = MultiWindowOp(lookback_window=self._row_mean_lookback())
            windows, _ = window_transformer.fit_transform(X)
            result = self._predict_rolling_recursive(
                X=windows, model=model, remaining_prediction_horizon=self.prediction_horizon
            )
            # back from window-block order to target order, step by step
            blocks = np.asarray(self._row_mean_blocks())
            k = len(blocks)
            order = (np.arange(result.shape[1] // k)[:, None] * k + blocks[None, :]).ravel()
            return result[:, order]
        if getattr(self, "is_exogenous_pipeline_", False):
            if has_future:
                return self._predict_rolling_exog(X, supporting_features=supporting_features)
            return self._predict_rolling_exog(X)
        return self._predict_rolling(X)

    def _predict_rolling_recursive(self, X, model=None, remaining_prediction_horizon=0):
        """Row-mean-centred rolling: centre the series-major window rows ``X``,
        predict one step, map it back, slide every series' window on by its
        prediction, and call itself for the steps that remain while more than one
        remains; returns the steps side by side (at least one: 2.5 remaining steps
        are three).

        This class's own method takes the further steps in a loop, which gives the
        same numbers; where the method is overridden (in a subclass or on the
        object), each further step is a call of the override.
        """
        X = np.array(X, dtype=np.float64)
        if not _is_own_method(self, "_predict_rolling_recursive"):
            y_pred, X = self._row_mean_step(X, model)
            if remaining_prediction_horizon > 1:
                rest = self._predict_rolling_recursive(
                    X=X, model=model, remaining_prediction_horizon=remaining_prediction_horizon - 1
                )
                y_pred = np.concatenate([y_pred, rest], axis=1)
            return y_pred
        predictions = []
        n_steps = math.ceil(remaining_prediction_horizon) if remaining_prediction_horizon > 1 else 1
        for _ in range(n_steps):
            y_pred, X = self._row_mean_step(X, model)
            predictions.append(y_pred)
        return np.concatenate(predictions, axis=1)

    def _row_mean_step(self, X, model):
        """One step of the row-mean-centred rolling: the predictions of the next
        value of every series (series values) and the window rows slid on by
        them.  Writes the predictions into ``X`` before sliding."""
        random_state = getattr(self, "random_state", None)
        L = self._row_mean_lookback()
        rowmean_transformer = RowCenterOp(lookback_window=L, random_state=random_state)
        Xt = rowmean_transformer.fit_transform(X=X)[0]
        yt = model.predict(Xt)
        if yt.ndim == 1:
            yt = yt.reshape(-1, 1)
        y_pred = rowmean_transformer.inverse_transform(yt)
        k = y_pred.shape[1]
        X[:, L * np.arange(1, k)] = y_pred[:, : k - 1]
        return y_pred, np.concatenate([X[:, 1:], y_pred[:, -1:]], axis=1)

    def _predict_rolling(self, X, supporting_features=None):
        """Rolling prediction through the fitted pipeline (window transformer,
        imputer, [scaler,] model) from every row of the feature matrix ``X``."""
        features, targets = self._roles()
        target_positions, outputs, exogenous_positions = _column_layout(features, targets)
        F = len(features)
        H = self.prediction_horizon
        if exogenous_positions:
            # a horizon below 0 predicts no step either: one row stands in for
            # the future rows it never reads
            supporting_features = self._future_exogenous(
                supporting_features, X, exogenous_positions,
                0 if is_whole_count(H) and H < 0 else H,
            )
        else:
            supporting_features = None
        if self.debug:
            print("targets:", target_positions)
            print("exogenous:", exogenous_positions)
        steps = self.regressor_.steps
        window_transformer, model = steps[0][1], steps[-1][1]
        svr = "SVR" in self.short_name
        W = window_transformer.transform(X)
        W = steps[1][1].transform(W)
        P = W
        R = None
        for k in range(H):
            if svr:
                P = steps[2][1].transform(W)
            y = model.predict(P)
            if y.ndim == 1:
                y = y.reshape(-1, 1)
            if self.debug:
                print("Xt:", P.shape)
                print("Xt:", P)
                print("yt", y.shape)
            R = y if R is None else np.concatenate([R, y], axis=1)
            B = W if svr else P
            N = np.full((B.shape[0], F), np.nan)
            _write_outputs(N, target_positions, outputs, y)
            if exogenous_positions:
                last_block = B[:, -F:]
                N[:-1, exogenous_positions] = last_block[1:, exogenous_positions]
                N[-1, exogenous_positions] = supporting_features[k]
            shifted = np.concatenate([B[:, F:], N], axis=1)
            if svr:
                W = shifted
            else:
                P = shifted
        return R

    def _predict_rolling_exog(self, X, supporting_features=None):
        """Rolling prediction of an exogenous pipeline: every history row's window
        is rolled on step by step, taking the predicted targets and the next
        exogenous values (real ones inside the history, future ones after it)."""
        features, targets = self._roles()
        target_indices, outputs, exogenous_indices = _column_layout(features, targets)
        H = self.prediction_horizon
        X = np.asarray(X, dtype=np.float64)
        n = X.shape[0]
        if exogenous_indices:
            # a horizon below 0 predicts no step, as in the plain rolling
            supporting_features = self._future_exogenous(
                supporting_features, X, exogenous_indices,
                0 if is_whole_count(H) and H < 0 else H,
            )
        else:
            supporting_features = None
        if self.debug:
            print("targets:", target_indices)
            print("exogenous:", exogenous_indices)
        steps = self.regressor_.steps
        window_transformer = steps[0][1]
        estimator = steps[-1][1]
        imputer = steps[1][1]
        scaler = steps[2][1] if "SVR" in self.short_name else None
        Xt = imputer.transform(window_transformer.transform(X))
        if scaler is not None:
            Xt = scaler.transform(Xt)
        lookahead = getattr(window_transformer, "lookahead_window", 0)
        if lookahead > 1:
            raise ValueError(
                "Features based on lookahead greater than one is not supported for one step "
                "ahead models."
            )
        # The look-back is read afresh here (fit refused one below 1): a window of
        # no rows is cut short and rolls on imputed values.
        if is_whole_count(self.lookback_window) and self.lookback_window < 1:
            _check_window_setting("lookback_window", self.lookback_window)
        maxwin = self.lookback_window + 1 + lookahead
        # The rows of `SmallDataWindowTransformer` are its last lookback_window
        # rows flattened, so the feature row of every window is a slice of the
        # windows, taken for all of them at once, where the imputer and scaler
        # treat every row on its own (else the batch could change a window's row)
        # and give arrays, whose rows are read by position.
        batched = (
            type(window_transformer) is SmallDataWindowTransformer
            and is_own_method(window_transformer, "transform", SmallDataWindowTransformer)
            and window_transformer.lookback_window <= maxwin - lookahead
            and predicts_row_by_row(imputer) and _own_transform(imputer)
            and (scaler is None or (predicts_row_by_row(scaler) and _own_transform(scaler)))
            and all(_get_output_config("transform", step)["dense"] == "default"
                    for step in (imputer, scaler) if step is not None)
        )

        def make_Xt_from_Xseg(Xseg):
            n_windows, slots, width = Xseg.shape
            if n_windows == 0:
                return Xt
            if batched:
                rows = window_transformer.lookback_window
                newest = slots - 1 - lookahead
                M = Xseg[:, newest - rows + 1 : newest + 1].reshape(n_windows, rows * width)
                M = imputer.transform(M)
                if scaler is not None:
                    M = scaler.transform(M)
                Xt[:n_windows] = M
                return Xt
            for j in range(n_windows):
                M = imputer.transform(window_transformer.transform(Xseg[j]))
                if scaler is not None:
                    M = scaler.transform(M)
                Xt[j] = M[-1 - lookahead]
            return Xt

        # Window l holds rows l - maxwin + 1 + lookahead .. l + lookahead; rows
        # outside the history are NaN.
        Xseg = row_windows(X, -(maxwin - 1 - lookahead), maxwin).reshape(n, maxwin, X.shape[1])
        if exogenous_indices and lookahead > 0 and n > 0:
            Xseg[-1, -1, exogenous_indices] = supporting_features[0]
        Xt = make_Xt_from_Xseg(Xseg)
        last_index = -1 - lookahead
        y_pred = None
        for k in range(H):
            yt = estimator.predict(Xt)
            if yt.ndim == 1:
                yt = yt.reshape(-1, 1)
            if self.debug:
                print("Xt:", Xt.shape)
                print("Xt:", Xt)
                print("yt", yt.shape)
                print("yt:", yt)
            y_pred = yt if y_pred is None else np.concatenate([y_pred, yt], axis=1)
            if k == H - 1:
                break
            # Fancy indexing copies, so these survive the shift below; the
            # shift itself is overlap-safe and the slot views write in place.
            next_exogenous = Xseg[1:, -1, :][:, exogenous_indices]
            Xseg[:, :-1] = Xseg[:, 1:]
            _write_outputs(Xseg[:, last_index, :], target_indices, outputs, yt[:n])
            if exogenous_indices:
                last_slot = Xseg[:, -1, :]
                last_slot[:-1, exogenous_indices] = next_exogenous
                last_slot[-1, exogenous_indices] = supporting_features[k + lookahead]
            Xt = make_Xt_from_Xseg(Xseg)
        return y_pred

    @property
    def get_estimators(self):
        """The regressor handed to the base class, in a one-element list."""
        return [getattr(self, "regressor", None)]
