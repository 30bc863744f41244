"""Element kernels of the value transforms.

The sign-symmetric logarithm and its inverse; the square-root, reciprocal,
Anscombe and Fisher formulas and their inverses; and the per-column mean step
(division or subtraction) with its inverse over predictions of the target
columns; and the columns a value transform rewrites.  The value transformers of `transformer` and the value schemes of the
windowed forecasting estimator both compute with these, so the two give the
same numbers.

Every kernel takes a number or an array, works in float64 and returns a new
value of the same shape (a NumPy double for a number); values outside a
formula's domain follow floating-point rules (NaN, or an infinity) without a
warning.
"""
import operator

import numpy as np

__all__ = [
    "FISHER_BOUND", "OPERATION_ERROR", "POINTWISE_KERNELS", "log_transform",
    "inv_log_transform", "inv_log_transform_unbounded", "sqrt_transform", "sqrt_inverse",
    "reciprocal_transform", "reciprocal_inverse", "anscombe_transform", "anscombe_inverse",
    "fisher_transform", "fisher_inverse", "mean_transform", "inv_mean_transform",
    "selected_columns",
]

FISHER_BOUND = 0.99999999
OPERATION_ERROR = (
    "The `operation` value specified is incorrect. It should be 'division' or 'subtraction'.`"
)
# Largest argument whose exponential is a finite double.
_EXP_LIMIT = np.log(np.finfo(np.float64).max)


def _scalar_or_array(result):
    """A 0-d result as a NumPy scalar, anything else unchanged."""
    return result[()] if result.ndim == 0 else result


def _as_float(x):
    return np.asarray(x, dtype=np.float64)


def log_transform(x):
    """Sign-symmetric logarithm: ln(1 + x) for x >= 0, -ln(1 - x) otherwise.

    Odd; 0 (and -0.0) maps to 0.0, NaN to NaN and the infinities keep their sign.
    """
    x = _as_float(x)
    magnitude = np.log(1 + np.abs(x))
    return _scalar_or_array(np.where(x >= 0, magnitude, -magnitude))


def inv_log_transform(x):
    """Inverse of `log_transform`: exp(x) - 1 for x >= 0, 1 - exp(-x) otherwise.

    The argument is first limited to +-ln(largest double), so every non-NaN
    input gives a finite result: the value transformers promise finite inverses.
    """
    x = _as_float(x)
    return _inv_log(x, np.minimum(x, _EXP_LIMIT), np.maximum(x, -_EXP_LIMIT))


def inv_log_transform_unbounded(x):
    """`inv_log_transform` without the limit: results beyond the largest double
    overflow to +-inf.  The windowed estimator turns infinite predictions into
    NaN, marking them as out of range rather than as the largest double."""
    x = _as_float(x)
    return _inv_log(x, x, x)


def _inv_log(x, high, low):
    """exp(high) - 1 where x >= 0, 1 - exp(-low) elsewhere."""
    with np.errstate(over="ignore"):
        positive = np.exp(high) - 1
        negative = 1 - np.exp(-low)
    return _scalar_or_array(np.where(x >= 0, positive, negative))


def sqrt_transform(x):
    """Square root; NaN for negative values."""
    with np.errstate(invalid="ignore"):
        return _scalar_or_array(np.sqrt(_as_float(x)))


def sqrt_inverse(y):
    """Inverse of `sqrt_transform`: the square."""
    return _scalar_or_array(_as_float(y) ** 2)


def reciprocal_transform(x):
    """Reciprocal of the value shifted by one, 1 / (x + 1); +inf at -1."""
    with np.errstate(divide="ignore"):
        return _scalar_or_array(1 / (_as_float(x) + 1))


def reciprocal_inverse(y):
    """Inverse of `reciprocal_transform`: 1 / y - 1."""
    with np.errstate(divide="ignore"):
        return _scalar_or_array(1 / _as_float(y) - 1)


def anscombe_transform(x):
    """Anscombe transform 2 * sqrt(x + 3/8); NaN below -3/8."""
    with np.errstate(invalid="ignore"):
        return _scalar_or_array(2 * np.sqrt(_as_float(x) + 0.375))


def anscombe_inverse(y):
    """Inverse of `anscombe_transform`: y**2 / 4 - 3/8."""
    return _scalar_or_array(_as_float(y) ** 2 / 4.0 - 0.375)


def fisher_transform(x):
    """Inverse hyperbolic tangent of the value clipped to [-FISHER_BOUND, FISHER_BOUND]."""
    return _scalar_or_array(np.arctanh(np.clip(_as_float(x), -FISHER_BOUND, FISHER_BOUND)))


def fisher_inverse(y):
    """Inverse of `fisher_transform`: the hyperbolic tangent."""
    return _scalar_or_array(np.tanh(_as_float(y)))


#: Forward and inverse kernel of every pointwise scheme, by scheme name.
POINTWISE_KERNELS = {
    "log": (log_transform, inv_log_transform),
    "sqrt": (sqrt_transform, sqrt_inverse),
    "reciprocal": (reciprocal_transform, reciprocal_inverse),
    "anscombe": (anscombe_transform, anscombe_inverse),
    "fisher": (fisher_transform, fisher_inverse),
}


def selected_columns(feature_columns, target_columns):
    """The distinct column positions named in either list, in ascending order: the
    columns a value transform rewrites."""
    return sorted(set(list(feature_columns) + list(target_columns)))


# What each mean operation does to a value and how it is undone.
_MEAN_OPERATIONS = {"division": (operator.truediv, operator.mul),
                    "substraction": (operator.sub, operator.add)}


def _mean_operation(operation):
    """The (apply, undo) pair of ``operation``; ValueError for any other value."""
    try:
        return _MEAN_OPERATIONS[operation]
    except (KeyError, TypeError):
        raise ValueError(OPERATION_ERROR) from None


def _mean_factors(means, operation):
    """The means as applied: for "division" a mean of exactly zero counts as 1.0."""
    means = _as_float(means)
    return np.where(means == 0, 1.0, means) if operation == "division" else means


def mean_transform(x, operation, mean_clm):
    """Divide by, or subtract, one mean per column.

    Parameters
    ----------
    x : array of shape (n_rows, n_columns)
        Selected columns of an input.
    operation : {"division", "substraction"}
        What to do with the means. A mean of exactly zero counts as 1.0 for
        "division", so its column comes back unchanged.
    mean_clm : 1-D array of n_columns means, entry j for column j.
        For "division" its zero entries are set to 1.0 in the array given
        (a writable NumPy array; other sequences are only read).

    Returns
    -------
    A new float64 array of the shape of ``x``; ``x`` is not modified.

    Raises
    ------
    ValueError
        For any other ``operation``.
    """
    apply, _ = _mean_operation(operation)
    if operation == "division" and isinstance(mean_clm, np.ndarray) and mean_clm.flags.writeable:
        mean_clm[mean_clm == 0] = 1.0
    return apply(_as_float(x), _mean_factors(mean_clm, operation))


def inv_mean_transform(x, mean_clm, clm_index, operation):
    """Map mean-transformed predictions of the target columns back.

    Multiplies by ("division") or adds ("substraction") the means of the target
    columns ``clm_index``, taken from the per-column ``mean_clm``. With several
    targets the element at flat (row-major) position p gets the mean of target
    p mod len(clm_index), which covers one column per target and several
    forecast steps side by side; with one target every element gets its mean.
    The result is a new float64 array of the shape of ``x``.

    Raises
    ------
    ValueError
        For an unknown ``operation``, an empty ``clm_index``, or an element
        count that is not a multiple of the number of targets.
    """
    _, undo = _mean_operation(operation)
    factors = _mean_factors(_as_float(mean_clm)[list(clm_index)], operation)
    x = _as_float(x)
    n_targets = len(factors)
    if n_targets == 0:
        raise ValueError("no target columns to map predictions back with")
    if n_targets == 1:
        return undo(x, factors[0])
    shape = x.shape
    return undo(x.reshape(-1, n_targets), factors).reshape(shape)
