"""Exceptions of the time-series data library."""


class TSError(Exception):
    """Error of the data library, carrying one message text."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


class TSErrorWithMessage(TSError):
    """Error of the data library raised back to the engine with its message."""
