"""Minimal local implementation of the structured-logging library `vrek`.

Named channels over the standard :mod:`logging` module.  A channel writes
through the logger ``vrek.<NAME>``, so the usual logging set-up (handlers,
levels, ``caplog`` in tests) applies; ``logging.getLogger("vrek")`` governs
every channel at once.

Two levels finer than ``DEBUG`` are registered with :mod:`logging`:
``DEBUG2`` (9) and ``DEBUG3`` (8).

Every written line passes through :func:`redact`, which masks the user part of
URLs (``scheme://user:secret@host``) and the values of credential-like
``key=value`` pairs, so a credential that slips into a message is not stored.
The call tracer :func:`logged_function` writes function names only, never
arguments or results.
"""
import functools
import logging
import re

__all__ = ["DEBUG2", "DEBUG3", "Channel", "use_channel", "logged_function", "redact"]

DEBUG2 = 9
DEBUG3 = 8
logging.addLevelName(DEBUG2, "DEBUG2")
logging.addLevelName(DEBUG3, "DEBUG3")

_FAULT_CODE = re.compile(r"^<[A-Z]{3}[0-9]{8}[FEWITD]>$")
_URL_USERINFO = re.compile(r"(?P<scheme>[A-Za-z][A-Za-z0-9+.-]*://)[^/\s@]+@")
_SECRET_PAIR = re.compile(
    r"(?P<key>\b[\w-]*(?:password|passwd|api[_-]?key|apikey|token|secret)\b['\"]?\s*[=:]\s*)"
    r"(?P<q>['\"]?)[^\s'\",;&]+",
    re.IGNORECASE,
)

_channels = {}


def redact(text):
    """Return ``text`` with URL user parts and credential-like values masked.

    Parameters
    ----------
    text : str

    Returns
    -------
    str
        ``https://user:key@host/x`` becomes ``https://***@host/x`` and
        ``password=abc`` becomes ``password=***``.
    """
    text = _URL_USERINFO.sub(r"\g<scheme>***@", text)
    return _SECRET_PAIR.sub(r"\g<key>\g<q>***", text)


class Channel:
    """A named log channel.

    Each level method takes either a %-format and its values
    (``log.debug("Model %s is valid", name)``) or a fault code followed by a
    finished message (``log.warning("<COR80155031W>", "text")``); a coded
    line is written as ``"<code> message"`` and the code is kept on the
    record as ``fault_code``.

    Parameters
    ----------
    name : str
        Channel name; the logger used is ``vrek.<name>``.
    """

    def __init__(self, name):
        if not isinstance(name, str) or not name:
            raise TypeError(f"use_channel: `name` must be a non-empty str, got {name!r}")
        self.name = name
        self.logger = logging.getLogger(f"vrek.{name}")

    def __repr__(self):
        return f"Channel({self.name!r})"

    def _log(self, level, msg, args):
        if not self.logger.isEnabledFor(level):
            return
        code = None
        if isinstance(msg, str) and _FAULT_CODE.match(msg) and args:
            code, msg, args = msg, args[0], args[1:]
        try:
            text = str(msg) % args if args else str(msg)
        except (TypeError, ValueError):
            text = " ".join(map(str, (msg,) + tuple(args)))
        if code is not None:
            text = f"{code} {text}"
        self.logger.log(
            level, redact(text), stacklevel=3,
            extra={"channel": self.name, "fault_code": code},
        )

    def debug3(self, msg, *args):
        """Write a line at level DEBUG3."""
        self._log(DEBUG3, msg, args)

    def debug2(self, msg, *args):
        """Write a line at level DEBUG2."""
        self._log(DEBUG2, msg, args)

    def debug(self, msg, *args):
        """Write a line at level DEBUG."""
        self._log(logging.DEBUG, msg, args)

    def info(self, msg, *args):
        """Write a line at level INFO."""
        self._log(logging.INFO, msg, args)

    def warning(self, msg, *args):
        """Write a line at level WARNING (usually ``code, message``)."""
        self._log(logging.WARNING, msg, args)

    def error(self, msg, *args):
        """Write a line at level ERROR (usually ``code, message``)."""
        self._log(logging.ERROR, msg, args)


def use_channel(name):
    """Return the channel called ``name``, made on first use and kept."""
    try:
        return _channels[name]
    except (KeyError, TypeError):
        pass
    return _channels.setdefault(name, Channel(name))


def logged_function(level_method):
    """Make a call tracer that writes at the level of ``level_method``.

    Parameters
    ----------
    level_method : callable
        A channel's level method, for example ``log.debug2``.

    Returns
    -------
    callable
        A decorator for functions, static methods and class methods.  The
        decorated call writes ``"calling <name>"`` and ``"returned from <name>"``
        (or ``"<name> raised <ExceptionClass>"``) and returns the function's
        result unchanged.  Arguments, results and exception texts are never
        written, so credentials handed to a traced call stay out of the log.
    """
    if not callable(level_method):
        raise TypeError("logged_function: `level_method` must be a channel level method")

    def decorate(func):
        if isinstance(func, (staticmethod, classmethod)):
            return type(func)(decorate(func.__func__))
        if not callable(func):
            raise TypeError("logged_function: the decorated object must be callable")
        name = getattr(func, "__qualname__", getattr(func, "__name__", repr(func)))

        @functools.wraps(func)
        def traced(*args, **kwargs):
            level_method("calling %s", name)
            try:
                result = func(*args, **kwargs)
            except BaseException as exc:
                level_method("%s raised %s", name, type(exc).__name__)
                raise
            level_method("returned from %s", name)
            return result

        return traced

    return decorate
