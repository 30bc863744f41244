"""Utilities for function cacheing"""

import datetime as dt
import json
import logging
from functools import wraps

LOGGER = logging.getLogger(__name__)

# Clock of the cache period: the local wall clock, so a change of the system
# clock moves the expiry.  Read through the module so tests can replace it.
_now = dt.datetime.now

_DEFAULT_MAXAGE = dt.timedelta(hours=1)
_RESET_KEYWORD = "__call_memo_reset"


def _checked_maxage(maxage):
    # Any value the age test can compare with a time difference is taken
    # (a NumPy timedelta64 as well); anything else would fail every call.
    try:
        _DEFAULT_MAXAGE > maxage
    except TypeError:
        raise TypeError(
            "`maxage` must be a datetime.timedelta (for example datetime.timedelta(seconds=5)), "
            "got {!r} of type {}".format(maxage, type(maxage).__name__)
        ) from None
    return maxage


class CallMemo:
    """Wraps a function call with an in-memory cache

    One cache period, started at ``_createdon`` (a naive local date-time), is
    shared by every function the object wraps; each wrapped function keeps its
    own results.

    Parameters
    ----------
    maxage : datetime.timedelta
        timedelta for maximum age of cache before it will expire

    Raises
    ------
    TypeError
        ``maxage`` is not a ``datetime.timedelta``.
    """

    def __init__(self, maxage=_DEFAULT_MAXAGE):
        self._createdon = _now()
        self._maxage = _checked_maxage(maxage)

    def set_maxage(self, maxage):
        """Set the maximum age of the cache.

        Parameters
        ----------
        maxage : datetime.timedelta
            duration beyond which the cache will be reset; applies from the
            next call of any wrapped function.

        Raises
        ------
        TypeError
            ``maxage`` cannot be compared with a ``datetime.timedelta``.
        """
        self._maxage = _checked_maxage(maxage)

    def cache_vararg_kwarg(self, function):
        """Cache a function that takes a combination of positional and keyword arguments.

        Each wrapped function keeps its own results; the cache period is the
        object's, shared by all of them.  When a call finds the period older
        than the maximum age, the called function's results are dropped (those
        of the other functions stay) and a new period starts for all.  Pass ``__call_memo_reset=True`` among the keyword
        arguments to reset the cache for that call.
        """
        memo = {}

        @wraps(function)
        def wrapper(*args, **kwargs):
            age = _now() - self._createdon
            if age > self._maxage:
                LOGGER.info("max age exceeded, clearing all cached entries")
                memo.clear()
                self._createdon = _now()
            reset = kwargs.pop(_RESET_KEYWORD, False)
            key = (args, json.dumps(kwargs))
            if reset and key in memo:
                if "filename" in kwargs:
                    LOGGER.info("Cache reset for model: %s", kwargs["filename"])
                else:
                    LOGGER.info("Cache reset.")
                del memo[key]
            if key in memo:
                return memo[key]
            result = function(*args, **kwargs)
            memo[key] = result
            return result

        return wrapper
