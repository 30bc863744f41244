"""Value schemes of the windowed estimator.

A scheme maps the feature and target columns of a series matrix before
windowing (`_input_data_transformation`) and maps the predictions of the
target columns back afterwards (`_output_data_transformation`).  The pointwise
schemes apply an element kernel to every value; the mean schemes divide by, or
subtract, the column means learned at fitting, optionally followed by the
sign-symmetric logarithm.  The element kernels are those of the value
transformers (`value_kernels`); the estimator's logarithm inverse is not
clamped, so that values beyond the floating-point range become infinite and
then NaN predictions instead of the largest double.

The functions taking ``self`` are members of `KLAVTimeSeriesEstimator`.
"""
import contextlib
import threading

import numpy as np

from tavori_ts_libs.deps.klav.preprocessing.value_kernels import (
    POINTWISE_KERNELS,
    anscombe_transform,
    fisher_transform,
    inv_log_transform_unbounded,
    inv_mean_transform,
    log_transform,
    mean_transform,
    reciprocal_transform,
    selected_columns,
    sqrt_transform,
)
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators._checks import _error
from tavori_ts_libs.utils.overrides import is_own_method

_VALUE_SCHEMES = ("log", "mean_division", "mean_substraction", "mean_division_log",
                  "mean_substraction_log", "sqrt", "reciprocal", "anscombe", "fisher")
_MEAN_OPERATIONS = {"mean_division": "division", "mean_substraction": "substraction",
                    "mean_division_log": "division", "mean_substraction_log": "substraction"}

# The one-value functions of the schemes under their own names.
_get_log_transform = log_transform


def fisher_fun(d):
    """Inverse hyperbolic tangent of ``d`` clipped to [-0.99999999, 0.99999999]."""
    return fisher_transform(d)


def sqrt_fun(d):
    """Square root of ``d``; NaN for negative values."""
    return sqrt_transform(d)


def reci_fun(d):
    """Reciprocal of ``d`` shifted by one, 1 / (d + 1); +inf at -1."""
    return reciprocal_transform(d)


def anscombe_fun(d):
    """Anscombe transform 2 * sqrt(d + 3/8); NaN below -3/8."""
    return anscombe_transform(d)


def _get_inv_log_transform(x):
    """Inverse of the sign-symmetric logarithm, e^x - 1 for x >= 0, else 1 - e^(-x);
    not clamped: beyond the floating-point range the result is +inf or -inf."""
    return inv_log_transform_unbounded(x)


def _column_means(X, columns, operation):
    """Means of ``columns`` of ``X`` over all rows; a zero mean becomes 1.0 for division."""
    means = X[:, columns].mean(axis=0) if len(columns) else np.empty(0)
    means = np.asarray(means, dtype=np.float64)
    if operation == "division":
        means = np.where(means == 0, 1.0, means)
    return means


# The estimators whose fit runs on this thread: a value scheme called for one
# of them learns its means, also through a class's own
# `_input_data_transformation` that takes X alone.
_FITTING = threading.local()


@contextlib.contextmanager
def _learning_means(estimator):
    """Have the value schemes of ``estimator`` learn their means on this thread
    for the duration (see `_input_data_transformation`)."""
    fitting = _FITTING.__dict__.setdefault("estimators", [])
    fitting.append(estimator)
    try:
        yield
    finally:
        fitting.pop()


def _input_for_fit(estimator, X):
    """The value scheme of the training input ``X``, means learned: through a
    class's own `_input_data_transformation` with X alone, as the estimator
    calls it."""
    from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators._estimator import (
        KLAVTimeSeriesEstimator,
    )
    if is_own_method(estimator, "_input_data_transformation", KLAVTimeSeriesEstimator):
        return estimator._input_data_transformation(X, learn_means=True)
    with _learning_means(estimator):
        return estimator._input_data_transformation(X)


def _selected_columns(self):
    """The distinct feature and target columns, ascending."""
    return selected_columns(self.feature_columns, self.target_columns)


def _input_data_transformation(self, X, *, learn_means=False):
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
    if operation is None:
        X[:, columns] = POINTWISE_KERNELS[scheme][0](X[:, columns])
        return X
    learn_means = learn_means or any(e is self for e in getattr(_FITTING, "estimators", ()))
    if learn_means or not hasattr(self, "mean_clm"):
        self.mean_clm_index = columns
        self.mean_clm = _column_means(X, columns, operation)
    X[:, columns] = mean_transform(X[:, columns], operation, self._stored_means(columns))
    if scheme.endswith("_log"):
        X[:, columns] = log_transform(X[:, columns])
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
        inverse = _get_inv_log_transform if scheme == "log" else POINTWISE_KERNELS[scheme][1]
        return inverse(y)
    if scheme.endswith("_log"):
        y = _get_inv_log_transform(y)
    target_means = self._stored_means(self.target_columns)
    return inv_mean_transform(y, target_means, range(len(target_means)), operation)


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
