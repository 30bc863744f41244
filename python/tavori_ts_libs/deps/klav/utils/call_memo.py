"""Utilities for function cacheing"""

import datetime as dt
import json
import logging
import time
from functools import wraps

LOGGER = logging.getLogger(__name__)

# Clock of the cache periods: monotonic, so changes of the system clock do not
# move the expiry.  Read through the module so tests can replace it.
_now = time.monotonic

_DEFAULT_MAXAGE = dt.timedelta(hours=1)
_RESET_KEYWORD = "__call_memo_reset"


def _checked_maxage(maxage):
    if not isinstance(maxage, dt.timedelta):
        raise TypeError(
            "`maxage` must be a datetime.timedelta (for example datetime.timedelta(seconds=5)), "
            "got {!r} of type {}".format(maxage, type(maxage).__name__)
        )
    return maxage


class CallMemo:
    """Wraps a function call with an in-memory cache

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
            ``maxage`` is not a ``datetime.timedelta``.
        """
        self._maxage = _checked_maxage(maxage)

    def cache_vararg_kwarg(self, function):
        """Cache a function that takes a combination of positional and keyword arguments.

        Each wrapped function keeps its own results and its own cache period,
        which starts when it is wrapped; when a call finds the period older
        than the maximum age, that function's results are dropped and a new
        period starts.  Pass ``__call_memo_reset=True`` among the keyword
        arguments to reset the cache for that call.
        """
        memo = {}
        period = {"start": _now()}

        @wraps(function)
        def wrapper(*args, **kwargs):
            age = dt.timedelta(seconds=_now() - period["start"])
            if age > self._maxage:
                LOGGER.info("max age exceeded, clearing all cached entries")
                memo.clear()
                period["start"] = _now()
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
