"""Invertible value transformers for series matrices, and a stationarizer.

A series matrix has one row per time step, in time order, and one column per
series. The column transformers rewrite the union of their ``feature_columns``
and ``target_columns`` (each column once) and keep every other column; their
``inverse_transform`` takes predictions of the target columns: one column per
entry of ``target_columns``, in that order, or, for several forecast steps
predicted at once, one such group of columns per step, side by side.

Every transform works on a copy of its input: the caller's array is never
written to.  Floating-point input keeps its element type; any other input
(integers, for instance) is copied to float64, so it is never truncated.

statsmodels is optional: without it the module still loads, and only
``DataStationarizer`` (tests and differencing) is unavailable.
"""
import copy
import decimal
import logging
import numbers
import warnings
from abc import abstractmethod

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.preprocessing import MinMaxScaler, StandardScaler
from sklearn.utils.validation import check_array, check_is_fitted

from tavori_ts_libs.deps.klav.preprocessing.value_kernels import (
    anscombe_inverse,
    anscombe_transform,
    fisher_inverse,
    fisher_transform,
    inv_log_transform as _get_inv_log_transform,
    inv_mean_transform as _inv_mean_transform,
    log_transform as _get_log_transform,
    mean_transform as _mean_transform,
    reciprocal_inverse,
    reciprocal_transform,
    sqrt_inverse,
    sqrt_transform,
)
from tavori_ts_libs.deps.klav.preprocessing._value_inputs import (
    _ColumnPositionError,
    _check_fitted_width,
    _checked_columns,
    _fit_input,
    _float_copy,
    _per_column,
    _read_column_count,
    _refuse_sparse,
    _require_array,
    _require_column_lists,
    _require_columns,
    _step_params,
    _transform_input,
    _used_as_given,
    _validate,
)
from tavori_ts_libs.deps.klav.series_prep.models.base import StateSpaceTransformer
from tavori_ts_libs.utils.arguments import is_whole_count, is_whole_number

LOGGER = logging.getLogger(__name__)

try:
    from statsmodels.tsa.stattools import adfuller, kpss
    from statsmodels.tsa.statespace.tools import diff
    from statsmodels.stats.multitest import multipletests
except ImportError:
    LOGGER.error("ImportError in function : statsmodels is not installed ")

_SKIP_RECORD_ERROR = (
    "The Number of record to skip should be smaller than the length of time series data"
)
_LOOKBACK_ERROR = "value of lookback_win > 0"


# ---------------------------------------------------------------------------
# Kernels
# ---------------------------------------------------------------------------

# The value kernels (logarithm, pointwise formulas, mean step) live in
# value_kernels, shared with the windowed estimator's value schemes; the log
# and mean kernels keep their former names here, where the log transformers
# look them up at each call.


def _min_max_scaling(x, max_clm, scale_factor):
    """Scale downwards from the column maximum: (max - x) / span, entry j for column j."""
    return (np.asarray(max_clm, dtype=np.float64) - np.asarray(x, dtype=np.float64)) / np.asarray(
        scale_factor, dtype=np.float64
    )


def _inv_min_max_scaling(x, max_clm, scale_factor, clm_index):
    """Map min-max scaled predictions of the target columns back: max - t * span.

    ``max_clm`` and ``scale_factor`` hold one entry per training column;
    ``clm_index`` lists the target columns in the order of the prediction
    columns (repeated once per forecast step). Returns a new 2-D array; a 1-D
    ``x`` is one row.
    """
    x, (maxima, spans) = _step_params(x, clm_index, max_clm, scale_factor)
    return -(x * spans - maxima)


def _inv_std_scaling(x, scale, mean, clm_index):
    """Undo a standard scaling of the columns ``clm_index`` of x: value * scale + mean.

    ``scale`` and ``mean`` are per-column arrays from which ``clm_index``
    selects. Returns a new 2-D array of x's floating-point type, float64 for
    other input (a 1-D ``x`` is one row); other columns keep their values and
    ``x`` is not modified.
    """
    out = _float_copy(x)
    if out.ndim == 1:
        out = out.reshape(1, -1)
    index = list(clm_index)
    out[:, index] = (
        out[:, index] * np.asarray(scale, dtype=np.float64)[index]
        + np.asarray(mean, dtype=np.float64)[index]
    )
    return out


# ---------------------------------------------------------------------------
# Transformers
# ---------------------------------------------------------------------------


class DualTransformer(BaseEstimator, TransformerMixin):
    """Base of the invertible value transformers.

    ``transform`` maps a series matrix into the transformed space, keeping its
    rows; ``inverse_transform`` maps predictions back to the series' scale.
    """

    def fit(self, X, y=None):
        """Learn nothing and return the transformer itself."""
        return self

    def __sklearn_is_fitted__(self):
        """What scikit-learn's ``check_is_fitted`` asks: the transformers that
        learn nothing are ready from construction on, the others once ``fit``
        has set their fitted attributes (names ending in an underscore)."""
        if isinstance(self, (_PointwiseTransformer, SoftPlus)):
            return True
        return any(k.endswith("_") and not k.startswith("__") for k in vars(self))

    # The two abstract operations raise rather than return None, so a subclass
    # that misses one fails loudly instead of handing None down a pipeline.
    @abstractmethod
    def transform(self, X):
        """Return the transformed matrix; every subclass provides its own."""
        raise NotImplementedError(f"{type(self).__name__} does not implement transform")

    @abstractmethod
    def inverse_transform(self, X):
        """Map predictions back to the series' scale; every subclass provides its own."""
        raise NotImplementedError(
            f"{type(self).__name__} does not implement inverse_transform"
        )


class _ColumnTransformer(DualTransformer):
    """Value transformer of the union of ``feature_columns`` and ``target_columns``.

    Parameters
    ----------
    feature_columns : list of int, default [0]
        Positions of the feature columns; negative positions count from the end.
    target_columns : list of int, default [0]
        Positions of the target columns, in the order of the prediction columns
        that ``inverse_transform`` receives.
    """

    def __init__(self, feature_columns=[0], target_columns=[0]):
        self.feature_columns = feature_columns
        self.target_columns = target_columns


class _PointwiseTransformer(_ColumnTransformer):
    """Column transformer that applies a fixed formula to every selected value."""

    # Subclasses set ``_forward`` and ``_inverse``: whole-array formulas.  The
    # inverse keeps a floating-point type of the predictions unless it is
    # defined to give doubles (the logarithm's).
    _inverse_gives_doubles = False

    def transform(self, X):
        """Apply the formula to the feature and target columns.

        Parameters
        ----------
        X : 2-D numeric array, finite values only.

        Returns
        -------
        A new array of the shape of X, of its floating-point type (float64 for
        other input); the other columns are copied.

        Raises
        ------
        ValueError
            When X holds NaN or infinities, has no rows or more than two dimensions.
        IndexError
            For a 1-D X or a column position outside X.
        """
        _validate(X)
        _used_as_given(X)
        out = _float_copy(X)
        _require_column_lists(self)
        _require_columns(out)
        columns = _checked_columns(self, out.shape[1])
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            out[:, columns] = self._forward(out[:, columns])
        return out

    def inverse_transform(self, X):
        """Apply the inverse formula to every value of a prediction array.

        Parameters
        ----------
        X : 1-D or 2-D numeric array of predictions, finite values only.

        Returns
        -------
        A new array of the shape of X, of its floating-point type (float64 for
        other input, and always for `Log`).
        """
        _validate(X)
        values = np.asarray(X)
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            result = self._inverse(values.astype(np.float64))
        if values.dtype.kind == "f" and not self._inverse_gives_doubles:
            result = result.astype(values.dtype, copy=False)
        return result


class Log(_PointwiseTransformer):
    """Sign-symmetric logarithm of the selected columns; the inverse saturates at about +-1.8e308."""

    _inverse_gives_doubles = True

    # The kernels are looked up by their module names at each call, as the mean
    # log transformers do, so all three always share one pair of kernels.
    @staticmethod
    def _forward(x):
        return _get_log_transform(x)

    @staticmethod
    def _inverse(y):
        return _get_inv_log_transform(y)


class Sqrt(_PointwiseTransformer):
    """Square root of the selected columns; the inverse squares (negative x gives NaN)."""

    _forward = staticmethod(sqrt_transform)
    _inverse = staticmethod(sqrt_inverse)


class Reciprocal(_PointwiseTransformer):
    """Reciprocal of the value plus one, 1 / (x + 1); the inverse is 1 / y - 1."""

    _forward = staticmethod(reciprocal_transform)
    _inverse = staticmethod(reciprocal_inverse)


class Anscombe(_PointwiseTransformer):
    """Anscombe transform 2 * sqrt(x + 0.375); the inverse is y**2 / 4.0 - 0.375."""

    _forward = staticmethod(anscombe_transform)
    _inverse = staticmethod(anscombe_inverse)


class Fisher(_PointwiseTransformer):
    """Fisher z-transform of values clipped to [-0.99999999, 0.99999999]; the inverse is tanh."""

    _forward = staticmethod(fisher_transform)
    _inverse = staticmethod(fisher_inverse)


class SoftPlus(DualTransformer):
    """Inverse soft-plus ln(exp(x) - 1) forward and soft-plus ln(exp(y) + 1) back, on every column."""

    def transform(self, X):
        """Return a new array holding ln(exp(x) - 1) of every value of a 2-D X
        (of X's floating-point type; float64 for other input).

        Raises
        ------
        ValueError
            When X holds NaN or infinities, has no rows or more than two dimensions.
        IndexError
            For a 1-D X.
        """
        _validate(X)
        _used_as_given(X, _read_column_count)
        values = _float_copy(X)
        _require_columns(values)
        # computed in doubles and stored in the copy's type, as the other formulas
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            values[...] = np.log(np.exp(values.astype(np.float64)) - 1)
        return values

    def inverse_transform(self, X):
        """Return a new array holding ln(exp(y) + 1) of every value of X, of two
        or more dimensions (of X's floating-point type; float64 for other input).

        The predictions are not validated: NaN stays NaN and -inf gives 0.
        """
        _require_array(X, unchecked="shape")
        _used_as_given(X, _read_column_count)
        values = _float_copy(X)
        if values.ndim < 2:
            _require_columns(values)
        with np.errstate(over="ignore"):
            values[...] = np.log(np.exp(values.astype(np.float64)) + 1)
        return values


class _MeanTransformer(_ColumnTransformer):
    """Column transformer that divides by or subtracts the training means of the columns."""

    _operation = None
    _with_log = False

    def fit(self, X, y=None):
        """Learn the mean of every feature and target column of X.

        Parameters
        ----------
        X : 2-D numeric array, finite values only.
        y : ignored

        Returns
        -------
        self, with ``clm_index_`` (the transformed columns) and ``mean_clm_`` (one
        entry per column of X; the neutral 1.0 or 0.0 outside ``clm_index_``).
        """
        data, columns = _fit_input(self, X)
        means = data[:, columns].mean(axis=0) + 0.0
        neutral = 1.0 if self._operation == "division" else 0.0
        mean_clm = _per_column(means, columns, data.shape[1], neutral)
        self.clm_index_ = columns
        self.mean_clm_ = mean_clm
        self.n_features_in_ = data.shape[1]
        return self

    def transform(self, X):
        """Return a new copy of X (`_float_copy`) with the fitted columns mean-transformed.

        Raises
        ------
        NotFittedError
            Before ``fit``.
        ValueError
            When X holds NaN or infinities, has no rows or more than two dimensions.
        """
        check_is_fitted(self, "mean_clm_")
        out, columns = _transform_input(self, X)
        values = _mean_transform(out[:, columns], self._operation, self.mean_clm_[columns])
        if self._with_log:
            values = _get_log_transform(values)
        out[:, columns] = values
        return out

    def inverse_transform(self, X):
        """Map predictions of the target columns back with their training means.

        Parameters
        ----------
        X : predictions, one column per entry of ``target_columns`` (or several
            forecast steps of such groups side by side); 1-D for one row.

        Returns
        -------
        A new float64 array of the shape of X.
        """
        check_is_fitted(self, "mean_clm_")
        _validate(X)
        values = np.asarray(X, dtype=np.float64)
        if self._with_log:
            values = _get_inv_log_transform(values)
        return _inv_mean_transform(values, self.mean_clm_, self.target_columns, self._operation)


class MeanDivision(_MeanTransformer):
    """Divides the selected columns by their training means; a zero mean counts as 1."""

    _operation = "division"


class MeanSubtraction(_MeanTransformer):
    """Subtracts the training means from the selected columns."""

    _operation = "substraction"


class MeanDivisionLog(_MeanTransformer):
    """Mean division followed by the sign-symmetric logarithm."""

    _operation = "division"
    _with_log = True


class MeanSubtractionLog(_MeanTransformer):
    """Mean subtraction followed by the sign-symmetric logarithm."""

    _operation = "substraction"
    _with_log = True


class TSMinMaxScaler(_ColumnTransformer):
    """Min-max scaling of the selected columns, running downwards.

    A column's training maximum maps to 0 and its minimum to 1: v becomes
    (max - v) / (max - min), with a span of zero counted as 1.
    """

    def fit(self, X, y=None):
        """Learn the minimum, maximum and span of every feature and target column.

        Sets ``clm_index_`` and ``min_clm_``, ``max_clm_``, ``scale_factor_`` (one
        entry per column of X, 1.0 outside ``clm_index_``). Returns self.
        """
        # the parameter arrays are sized from X's column count before its
        # columns are read
        data, columns = _fit_input(self, X, use=_read_column_count)
        min_clm = _per_column(data[:, columns].min(axis=0), columns, data.shape[1], 1.0)
        max_clm = _per_column(data[:, columns].max(axis=0), columns, data.shape[1], 1.0)
        scale_factor = max_clm - min_clm
        scale_factor[scale_factor == 0] = 1.0
        self.clm_index_ = columns
        self.min_clm_ = min_clm
        self.max_clm_ = max_clm
        self.scale_factor_ = scale_factor
        self.n_features_in_ = data.shape[1]
        return self

    def transform(self, X):
        """Return a new copy of X (`_float_copy`) with the fitted columns min-max scaled."""
        check_is_fitted(self, ["scale_factor_", "max_clm_"])
        out, columns = _transform_input(self, X)
        out[:, columns] = _min_max_scaling(
            out[:, columns], self.max_clm_[columns], self.scale_factor_[columns]
        )
        return out

    def inverse_transform(self, X):
        """Map scaled predictions of the target columns back: max - t * span.

        Returns a new 2-D float64 array; a 1-D X is one row.
        """
        check_is_fitted(self, ["scale_factor_", "max_clm_"])
        _validate(X)
        return _inv_min_max_scaling(X, self.max_clm_, self.scale_factor_, self.target_columns)


class TSStandardScaler(_ColumnTransformer):
    """Standard scaling (centre and unit spread) of the selected columns."""

    def fit(self, X, y=None):
        """Fit a scikit-learn ``StandardScaler`` on the feature and target columns.

        Sets ``clm_index_``, ``scaler_`` (fitted on the columns ``clm_index_``) and
        ``mean_clm_``, ``scale_clm_`` (the scaler's mean and spread laid out per
        column of X; 0.0 and 1.0 outside ``clm_index_``). Returns self.
        """
        data, columns = _fit_input(self, X)
        scaler = StandardScaler().fit(data[:, columns])
        mean_clm = _per_column(scaler.mean_, columns, data.shape[1], 0.0)
        scale_clm = _per_column(scaler.scale_, columns, data.shape[1], 1.0)
        self.clm_index_ = columns
        self.scaler_ = scaler
        self.mean_clm_ = mean_clm
        self.scale_clm_ = scale_clm
        self.n_features_in_ = data.shape[1]
        return self

    def transform(self, X):
        """Return a new copy of X (`_float_copy`) with the fitted columns standard-scaled."""
        check_is_fitted(self, "scaler_")
        out, columns = _transform_input(self, X)
        out[:, columns] = self.scaler_.transform(X=out[:, columns])
        return out

    def inverse_transform(self, X):
        """Map scaled predictions of the target columns back: t * scale + mean.

        Each prediction column is inverted with the mean and spread of its own
        target column (``target_columns`` order, repeated per forecast step).
        Returns a new 2-D float64 array; a 1-D X is one row.
        """
        check_is_fitted(self, "scaler_")
        _validate(X)
        x, (scales, means) = _step_params(
            X, self.target_columns, self.scale_clm_, self.mean_clm_
        )
        return x * scales + means


class _NotAScalerError(TypeError, AttributeError):
    """``base_scaler`` lacks ``fit`` or ``transform``: the attribute error of
    calling it, and a type error saying what it must be."""


class XYScaler(DualTransformer):
    """Base scaler to scale both X and Y."""

    def __init__(self, base_scaler):
        self.base_scaler = base_scaler

    def fit(self, X, y):
        """Fit one deep copy of ``base_scaler`` on X (``X_scaler_``) and another on y (``y_scaler_``).

        Parameters
        ----------
        X : input data, finite values only.
        y : target data, handed to the y scaler unchanged.

        Returns
        -------
        self

        Raises
        ------
        TypeError, AttributeError
            One error of both kinds when ``base_scaler`` has no ``fit`` or no
            ``transform``.
        """
        _validate(X)
        if not (hasattr(self.base_scaler, "fit") and hasattr(self.base_scaler, "transform")):
            raise _NotAScalerError(
                "base_scaler must be a scikit-learn style scaler with fit, transform and "
                f"inverse_transform, got {self.base_scaler!r}"
            )
        self.X_scaler_ = copy.deepcopy(self.base_scaler)
        self.y_scaler_ = copy.deepcopy(self.base_scaler)
        self.X_scaler_.fit(X)
        try:
            self.y_scaler_.fit(y)  # y goes to the scaler as it is
        except ValueError as err:
            if y is None:
                raise ValueError(
                    "y must be the target data, an array-like of numbers with one row per "
                    "time step; got None"
                ) from err
            raise
        if np.ndim(X) == 2:
            self.n_features_in_ = np.shape(X)[1]
        return self

    def transform(self, X, y=None):
        """Return the pair (scaled X, scaled y), with None in place of y when y is None."""
        _validate(X)
        check_is_fitted(self, "X_scaler_")
        new_X = self.X_scaler_.transform(X)
        new_y = None if y is None else self.y_scaler_.transform(y)
        return new_X, new_y

    def fit_transform(self, X, y, **fit_params):
        """Fit on X and y, then return ``transform`` of X and y."""
        return self.fit(X, y, **fit_params).transform(X, y)

    def inverse_transform(self, X):
        """Map scaled target data back to the scale of the y seen by ``fit``."""
        _validate(X)
        check_is_fitted(self, "y_scaler_")
        return self.y_scaler_.inverse_transform(X)


class MinMaxXYScaler(XYScaler):
    """XY Scaler to scale both X and Y using sklearn MinMaxScaler"""

    def __init__(self):
        super().__init__(base_scaler=MinMaxScaler())


class StandardXYScaler(XYScaler):
    """XY Scaler to scale both X and Y using sklearn StandardScaler"""

    def __init__(self):
        super().__init__(base_scaler=StandardScaler())


class DataStationarizer(StateSpaceTransformer):
    """Detrends and differences columns as the ADF and KPSS tests decide.

    ``fit`` tests every feature and target column with the augmented
    Dickey-Fuller test (null: unit root) and the KPSS test (null: stationary
    around a linear trend), corrects all p-values together with the
    Benjamini-Yekutieli procedure at level ``alpha`` and decides per column:
    "Differentiate" when KPSS rejects, otherwise "Detrend", plus "Differentiate"
    when ADF does not reject either.

    Parameters
    ----------
    feature_columns, target_columns : lists of column positions to make stationary.
    skip_record : int, default 0
        Number of leading rows left out of the trend-line fit of "Detrend"
        (0 or more; a negative count raises ValueError when a column is
        detrended); the line is still subtracted from every row.
    alpha : float, default 0.05
        False-discovery level of the joint correction.
    """

    def __init__(self, feature_columns=[0], target_columns=[0], skip_record=0, alpha=0.05):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.skip_record = skip_record
        self.alpha = alpha

    def _conclude_adf_and_kpss_results(self, adf_reject, kpss_reject):
        """Turn one column's pair of reject flags into a new list of actions."""
        if adf_reject and kpss_reject:
            return ["Differentiate"]
        if adf_reject:
            return ["Detrend"]
        if kpss_reject:
            return ["Differentiate"]
        return ["Detrend", "Differentiate"]

    def _chosen_columns(self, n_columns=None):
        columns = _checked_columns(self, n_columns)
        if not columns:
            raise ValueError(
                "DataStationarizer needs at least one column in feature_columns or target_columns"
            )
        return columns

    def fit(self, X, y=None):
        """Test the chosen columns of X and decide how to make each stationary.

        Stores ``trainX_`` (a copy of X, `_float_copy`), ``clm_index_`` (the tested
        columns) and ``clm_decisions_`` (one list of actions per tested column).
        A failing ``fit`` leaves an earlier fit's state whole.

        Parameters
        ----------
        X : 2-D array, one row per time step; the chosen columns must be finite.
        y : ignored

        Returns
        -------
        self

        Raises
        ------
        ValueError
            When both column lists are empty, or the chosen columns hold NaN or
            infinities, or X has no rows.
        """
        _require_array(X, unchecked="index")
        _refuse_sparse(X)
        _require_column_lists(self)
        _used_as_given(X)
        data = np.asarray(X)
        _require_columns(data)
        columns = self._chosen_columns(data.shape[1])
        check_array(data[:, columns], accept_sparse=True, dtype=None, ensure_2d=False)
        # The tests only read the columns, so they run on the stored copy itself.
        train = _float_copy(data)

        adf_results, kpss_results = [], []
        with warnings.catch_warnings():
            warnings.filterwarnings("ignore")
            for j in columns:
                series = train[:, j]
                adf_results.append(adfuller(series, regression="ct"))
                try:
                    kpss_result = kpss(series, regression="ct")
                except ValueError as exc:
                    LOGGER.warning(
                        "KPSS test failed on column %s (%s); its p-value is taken as 1", j, exc
                    )
                    kpss_result = (0, 1, 0, {})
                kpss_results.append(kpss_result)

        n_columns = len(columns)
        pvals = [r[1] for r in adf_results] + [r[1] for r in kpss_results]
        # alpha is first used by the correction, after the tests have run
        if not isinstance(self.alpha, (numbers.Real, np.number, np.bool_)):
            raise TypeError(f"alpha must be a number between 0 and 1, got {self.alpha!r}")
        with warnings.catch_warnings():
            warnings.filterwarnings("ignore")
            reject = multipletests(pvals=pvals, alpha=self.alpha, method="fdr_by", is_sorted=False)[0]

        decisions = [
            self._conclude_adf_and_kpss_results(
                adf_reject=reject[k], kpss_reject=reject[n_columns + k]
            )
            for k in range(n_columns)
        ]
        self.trainX_ = train
        self.clm_index_ = list(columns)
        self.clm_decisions_ = decisions
        self.n_features_in_ = train.shape[1]
        return self

    def _detrend(self, series):
        """Subtract the least-squares line in time fitted on the rows from ``skip_record`` on."""
        n = len(series)
        # a count of rows that leaves none to fit is refused first, whatever its type
        if isinstance(self.skip_record, (numbers.Real, decimal.Decimal, np.number)) and (
            self.skip_record >= n
        ):
            raise Exception(_SKIP_RECORD_ERROR)
        if not is_whole_count(self.skip_record):
            raise TypeError(f"skip_record must be an int (rows left out of the trend fit), got {self.skip_record!r}")
        skip = int(self.skip_record)
        if skip >= n:  # NumPy's bool, which is no number type
            raise Exception(_SKIP_RECORD_ERROR)
        if skip < 0:
            raise ValueError(
                f"skip_record must be 0 or more (rows left out of the trend fit), got {skip}"
            )
        design = np.vander(np.arange(float(n)), N=2)
        coef = np.linalg.pinv(design[skip:]).dot(series[skip:])
        return series - design.dot(coef)

    def _transform(self, X, y=None):
        """Apply each tested column's actions to X and return a new matrix of
        X's floating-point type (float64 for other input).

        Detrending keeps the column's length; differencing drops its first value.
        The result holds the last rows that every transformed column covers (one
        row fewer than X when a column is differenced); untested columns keep
        their values.
        """
        out = _float_copy(X)
        transformed = []
        for j, decisions in zip(self.clm_index_, self.clm_decisions_):
            series = out[:, j].copy()
            if "Detrend" in decisions:
                series = self._detrend(series)
            if "Differentiate" in decisions:
                series = diff(series, k_diff=1)
            transformed.append((j, series))
        length = min((len(s) for _, s in transformed), default=out.shape[0])
        out = out[out.shape[0] - length :]
        for j, series in transformed:
            out[:, j] = series[len(series) - length :]
        return out

    def fit_transform(self, X, y, **fit_params):
        """Fit on X, then return X transformed (one row fewer when a column is differenced)."""
        self.fit(X, y)
        return self._transform(X)

    def transform(self, X, is_lookback_appended=False, lookback_win=0):
        """Transform new rows that follow the training data.

        The training matrix is joined in front of X, the joined rows are
        transformed (trend lines fitted anew) and the last ``len(X)`` rows are
        returned.

        Parameters
        ----------
        X : 2-D array with the columns of the training matrix.
        is_lookback_appended : bool, default False
            Whether X begins with ``lookback_win`` look-back rows that repeat the
            end of the training data; those rows are replaced by the training rows.
        lookback_win : int, default 0
            Number of look-back rows; must be above 0 when ``is_lookback_appended``.

        Returns
        -------
        A new array of ``len(X)`` rows (fewer only when the joined data
        are shorter).
        """
        _require_array(X, unchecked="index")
        _refuse_sparse(X)
        _require_column_lists(self)
        _used_as_given(X)
        data = np.asarray(X)
        _require_columns(data)
        columns = self._chosen_columns(data.shape[1])
        check_array(data[:, columns], accept_sparse=True, dtype=None, ensure_2d=False)
        if is_lookback_appended:
            # a count that is not above 0 is refused first, whatever its number type
            if isinstance(lookback_win, (numbers.Real, decimal.Decimal, np.number)) and not (
                lookback_win > 0
            ):
                raise ValueError(_LOOKBACK_ERROR)
            if not is_whole_count(lookback_win):
                raise TypeError(f"lookback_win must be an int (the look-back rows in front of X), got {lookback_win!r}")
            if not lookback_win > 0:
                raise ValueError(_LOOKBACK_ERROR)
        # NotFittedError is also an AttributeError, the error of a missing trainX_
        check_is_fitted(self, "trainX_")
        _check_fitted_width(self, data)
        if is_lookback_appended:
            joined = np.concatenate([self.trainX_, data[int(lookback_win):]])
        else:
            joined = np.concatenate([self.trainX_, data])
        out = self._transform(joined)
        n_rows = data.shape[0]
        return out[max(out.shape[0] - n_rows, 0) :]


class TargetColumnsSelector(BaseEstimator):
    """Keeps only the target columns of a matrix."""

    def __init__(self, target_columns=[0]):
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Learn nothing and return the selector itself."""
        return self

    def transform(self, X):
        """Return a new 2-D array of the columns ``target_columns`` of X, in that order.

        A single position given as an int instead of a list selects its column
        as a new 1-D array, as NumPy indexing with it does; a slice selects its
        columns as a new 2-D array.
        """
        _require_array(X, unchecked="index")
        _used_as_given(X)
        data = np.asarray(X)
        if data.ndim < 2:
            _require_columns(data)
        column = self.target_columns
        if is_whole_number(column):
            n_columns = data.shape[1]
            if not -n_columns <= column < n_columns:
                raise IndexError(
                    f"target_columns is column {column}, but X has {n_columns} columns "
                    f"(positions {-n_columns} to {n_columns - 1})"
                )
            return data[:, column].copy()
        if isinstance(column, slice) or column is Ellipsis:
            return data[:, column].copy()
        if column is not None and (isinstance(column, (str, bytes)) or not isinstance(
                column, (list, tuple, range, np.ndarray, pd.Index))):
            # selecting columns with it raises NumPy's IndexError
            raise _ColumnPositionError(
                f"target_columns must be a list of column positions (ints), got {column!r}"
            )
        return data[:, _checked_columns(self, data.shape[1], names=("target_columns",))]
