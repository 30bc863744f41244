"""Coded raising and argument checks of the model-management framework.

A framework module obtains its reporter once, at import::

    log = vrek.use_channel("MDLMNG")
    error = fault_reporter.get(log)

and then raises coded faults with ``error("<COR12345678E>", ValueError(...))``
and checks its arguments with ``error.type_check``, ``error.type_check_all``,
``error.value_check``, ``error.file_check`` and ``error.dir_check``, each
taking a fault code first.  A fault code is "<", three capital letters, eight
digits, a level letter and ">"; the reporter passes it on unchanged.

Before every raise the reporter writes one error line on its channel.  One
exception object gets at most ``MAX_EXCEPTION_LOG_MESSAGES`` such lines, then
one closing line, then none, however often it is passed on; the count lives on
the exception object (``_quelby_core_nexception_log_messages``), so it is
shared by all reporters.  ``ENABLE_ERROR_CHECKS`` set to false turns every
check off; it never stops raising.
"""
from collections.abc import Iterable, Iterator
import os
from types import GeneratorType

__all__ = ["ENABLE_ERROR_CHECKS", "MAX_EXCEPTION_LOG_MESSAGES", "FaultReporter", "NotAnExceptionError", "get"]

ENABLE_ERROR_CHECKS = True
MAX_EXCEPTION_LOG_MESSAGES = 4

_fault_reporters = {}

_COUNTER = "_quelby_core_nexception_log_messages"


def get(log_chan):
    """Return the reporter kept for the name of ``log_chan``.

    The first reporter made for a channel name is kept for the whole process;
    later calls with a channel of the same name get it back, bound to the
    first channel object.

    Parameters
    ----------
    log_chan : vrek channel
        Any object with a ``name`` attribute and an ``error(code, text)``
        method.

    Returns
    -------
    FaultReporter
    """
    name = log_chan.name
    return _fault_reporters.setdefault(name, FaultReporter(log_chan))


def _type_names(types):
    return tuple(t.__name__ for t in types)


class NotAnExceptionError(AttributeError, TypeError):
    """The reporter was handed something to raise that is no exception."""


class FaultReporter:
    """Raises exceptions on behalf of one log channel, logging them first.

    Parameters
    ----------
    log_chan : vrek channel
        Kept as ``log_chan``; the reporter calls only its ``error`` method.
    """

    def __init__(self, log_chan):
        self.log_chan = log_chan

    def _handle_exception_messages(self, log_code, exception):
        """Count one more pass of ``exception`` and write at most one line.

        An exception that refuses the counter attribute (a frozen exception,
        an exception class) is not counted: each of its passes is logged as a
        first pass.  A value that is no exception and refuses it raises
        `NotAnExceptionError`, unlogged.
        """
        count = getattr(exception, _COUNTER) + 1 if hasattr(exception, _COUNTER) else 0
        try:
            setattr(exception, _COUNTER, count)
        except (AttributeError, TypeError) as refused:
            if not _is_exception(exception):
                raise _not_an_exception(exception, "exception") from refused
            count = 0
        if count < MAX_EXCEPTION_LOG_MESSAGES:
            self.log_chan.error(log_code, "exception raised: {}".format(repr(exception)))
        elif count == MAX_EXCEPTION_LOG_MESSAGES:
            self.log_chan.error(
                log_code,
                "reached MAX_EXCEPTION_LOG_MESSAGES of `{}`, will no log exception `{}`".format(
                    MAX_EXCEPTION_LOG_MESSAGES, repr(exception)
                ),
            )

    def log_raise(self, log_code, exception, root_exception=None):
        """Log ``exception`` under ``log_code`` and raise it.

        Parameters
        ----------
        log_code : str
            Fault code written with the line, for example "<COR80419785E>".
        exception : BaseException instance or class
            What is raised.
        root_exception : BaseException, optional
            When given (and true), logged after ``exception`` under the same
            code and set as the raised exception's cause.

        Raises
        ------
        exception
            Always.
        NotAnExceptionError
            An AttributeError and TypeError, when ``exception`` or a true
            ``root_exception`` is neither an exception instance nor an
            exception class.  Such a value is counted and logged like an
            exception where it takes the counter attribute; where it refuses
            it, the error comes at its pass, with nothing logged for it.
        """
        self._handle_exception_messages(log_code, exception)
        if root_exception:
            try:
                self._handle_exception_messages(log_code, root_exception)
            except NotAnExceptionError as refused:
                raise _not_an_exception(root_exception, "root_exception") from refused.__cause__
            _require_exception(exception, "exception")
            _require_exception(root_exception, "root_exception")
            raise exception from root_exception
        _require_exception(exception, "exception")
        raise exception

    __call__ = log_raise

    def type_check(self, log_code, *types, allow_none=False, **variables):
        """Check that every keyword value is an instance of one of ``types``.

        Parameters
        ----------
        log_code : str
            Fault code of a failure.
        *types : type
            Accepted classes (subclasses and registered classes match).
        allow_none : bool, default False
            Let a value be None.
        **variables
            The values to check, named as they should appear in the message.

        Raises
        ------
        RuntimeError
            No types or no variables given.
        TypeError
            "type check failed: variable `name` has type `T` not in `(...)`",
            for the first failing value.
        """
        if not ENABLE_ERROR_CHECKS:
            return None
        self._check_call(log_code, types, variables)
        for name, value in variables.items():
            if allow_none and value is None:
                continue
            if not isinstance(value, types):
                self._fail_variable(log_code, name, value, _type_names(types), allow_none)
        return None

    def type_check_all(self, log_code, *types, allow_none=False, **variables):
        """Check that every keyword value is a re-iterable container of ``types``.

        A value must be an ``Iterable`` that is neither a ``str`` nor an
        iterator (a generator, a ``map``, a list iterator...): a one-shot
        iterator would be used up by the check.  Rejected values are not
        advanced.  Each element must be an instance of one of ``types``;
        ``allow_none`` lets a value be None, never an element.

        Raises
        ------
        RuntimeError
            No types or no variables given.
        TypeError
            "type check failed: variable `name` has type `T` not in
            `('Iterable',)`" for a rejected container, "type check failed:
            element of `name` has type `T` not in `(...)`" for an element.
        """
        if not ENABLE_ERROR_CHECKS:
            return None
        self._check_call(log_code, types, variables)
        top_level_types = (Iterable,)
        invalid_types = (str, GeneratorType, Iterator)
        for name, value in variables.items():
            if allow_none and value is None:
                continue
            if not isinstance(value, top_level_types) or isinstance(value, invalid_types):
                self._fail_variable(
                    log_code, name, value, _type_names(top_level_types), allow_none
                )
            for element in value:
                if not isinstance(element, types):
                    self(
                        log_code,
                        TypeError(
                            "type check failed: element of `{}` has type `{}` not in `{}`".format(
                                name, type(element).__name__, _type_names(types)
                            )
                        ),
                    )
        return None

    def value_check(self, log_code, condition, msg="", *args):
        """Raise ``ValueError`` unless ``condition`` is true.

        Parameters
        ----------
        log_code : str
            Fault code of a failure.
        condition : object
            Already computed; its truth decides.
        msg : str, default ""
            Format text with ``{}`` placeholders, formatted with ``args`` only
            when the check fails.
        *args
            Values for ``msg``.

        Raises
        ------
        ValueError
            "value check failed: " followed by the formatted ``msg``.
        """
        if not ENABLE_ERROR_CHECKS:
            return None
        if condition:
            return None
        self(log_code, ValueError("value check failed: {}".format(msg.format(*args))))

    def file_check(self, log_code, *file_paths):
        """Check that each path exists and is a regular file (links followed).

        A path is shown in the message as its plain text form (``str``), so
        a bytes path reads ``b'/x'``.

        Raises
        ------
        FileNotFoundError
            "File path `p` does not exist" or "Path `p` is not a file".
        """
        if not ENABLE_ERROR_CHECKS:
            return None
        for path in file_paths:
            if not os.path.exists(path):
                self(log_code, FileNotFoundError("File path `{}` does not exist".format(path)))
            if not os.path.isfile(path):
                self(log_code, FileNotFoundError("Path `{}` is not a file".format(path)))
        return None

    def dir_check(self, log_code, *dir_paths):
        """Check that each path exists and is a directory (links followed).

        Raises
        ------
        FileNotFoundError
            "Directory path `p` does not exist".
        NotADirectoryError
            "Path `p` is not a directory".
        """
        if not ENABLE_ERROR_CHECKS:
            return None
        for path in dir_paths:
            if not os.path.exists(path):
                self(log_code, FileNotFoundError("Directory path `{}` does not exist".format(path)))
            if not os.path.isdir(path):
                self(log_code, NotADirectoryError("Path `{}` is not a directory".format(path)))
        return None

    def _check_call(self, log_code, types, variables):
        if not types:
            self(log_code, RuntimeError("invalid type check: no types specified"))
        if not variables:
            self(log_code, RuntimeError("invalid type check: no variables specified"))

    def _fail_variable(self, log_code, name, value, valid_type_names, allow_none):
        if allow_none:
            valid_type_names += ("NoneType",)
        self(
            log_code,
            TypeError(
                "type check failed: variable `{}` has type `{}` not in `{}`".format(
                    name, type(value).__name__, valid_type_names
                )
            ),
        )


def _is_exception(obj):
    return isinstance(obj, BaseException) or (
        isinstance(obj, type) and issubclass(obj, BaseException)
    )


def _not_an_exception(value, name):
    return NotAnExceptionError(
        "log_raise: `{}` must be an exception instance or class, not `{}`".format(name, type(value).__name__)
    )


def _require_exception(value, name):
    """Refuse a ``value`` to raise (the argument ``name`` of ``log_raise``) that is no exception."""
    if not _is_exception(value):
        raise _not_an_exception(value, name)
