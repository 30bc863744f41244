"""Small predicates shared by the argument checks of the estimators and helpers."""

import decimal
import numbers

import numpy as np


def is_whole_number(value):
    """True when ``value`` is a Python ``int`` or a NumPy integer scalar, but not a bool.

    ``bool`` and ``numpy.bool_`` are rejected, as are floats (even ``2.0``), strings and
    ``None``. Other types merely registered as ``numbers.Integral`` (neither ``int`` nor a
    NumPy integer) do not count.
    """
    return isinstance(value, (int, np.integer)) and not isinstance(value, bool)


def is_whole_count(value):
    """True for an int, a NumPy integer or a bool of either kind (a bool counts
    as 0 or 1); floats holding whole numbers do not count."""
    return is_whole_number(value) or isinstance(value, (bool, np.bool_))


def whole_number_value(value, default=None):
    """``value`` as an ``int`` when it is a whole number of a numeric kind, else ``default``.

    Integers of any kind (bools and NumPy integers included) are taken, and
    floats, ``Decimal`` and ``Fraction`` values when they are whole (2.0,
    ``Decimal("2")``).  Fractional values, NaN, infinities and non-numbers
    (texts, None) give ``default``: a value is never rounded.
    """
    if not isinstance(value, (numbers.Number, decimal.Decimal, np.number, np.bool_)):
        return default
    try:
        whole = int(value)
    except (TypeError, ValueError, OverflowError, ArithmeticError):
        return default
    return whole if whole == value else default
