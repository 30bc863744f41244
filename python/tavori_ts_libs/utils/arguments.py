"""Small predicates shared by the argument checks of the estimators and helpers."""

import numpy as np


def is_whole_number(value):
    """True when ``value`` is a Python ``int`` or a NumPy integer scalar, but not a bool.

    ``bool`` and ``numpy.bool_`` are rejected, as are floats (even ``2.0``), strings and
    ``None``. Other types merely registered as ``numbers.Integral`` (neither ``int`` nor a
    NumPy integer) do not count.
    """
    return isinstance(value, (int, np.integer)) and not isinstance(value, bool)
