"""Argument checks shared by the anomaly scorers."""
import numbers

import numpy as np


def check_share(value, name, high=0.5):
    """Refuse a share that is not a number in (0, ``high``], naming ``name``."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not 0 < value <= high:
        raise ValueError(f"{name} must be a number in (0, {high}], got {value!r}")


def as_floats(value, name):
    """``value`` as a float array; None, text and other non-numbers are refused naming ``name``."""
    if value is None or isinstance(value, (str, bytes)):
        raise TypeError(f"{name} must be a number or an array of numbers, got {type(value).__name__}")
    try:
        return np.asarray(value, dtype=np.float64)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a number or an array of numbers, got {value!r}") from None


def check_width(estimator, X, n_columns):
    """Refuse ``X`` whose column count differs from the ``n_columns`` seen by ``fit``."""
    if X.shape[1] != n_columns:
        raise ValueError(
            f"X has {X.shape[1]} columns, but {type(estimator).__name__} was fitted on "
            f"{n_columns} columns"
        )
