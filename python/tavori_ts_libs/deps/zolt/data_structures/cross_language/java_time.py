"""Host stand-ins of the Java time classes the library reaches as ``packages.java.time``.

``Duration`` holds whole milliseconds, ``DateTimeFormatter`` a pattern and
``ZonedDateTime`` an aware ``datetime``; each offers the few methods the
library and the engine's ``TRS.of`` use.
"""
import datetime as _dt

__all__ = ["Duration", "DateTimeFormatter", "ZonedDateTime"]

# The host format of the texts that ZonedDateTime.parse reads.
_HOST_FORMAT = "%Y-%m-%dT%H:%M:%S.%f%z"


class Duration:
    """A span of whole milliseconds."""

    def __init__(self, millis):
        self._millis = int(millis)

    @staticmethod
    def ofMillis(millis):
        """The duration of ``millis`` milliseconds."""
        return Duration(millis)

    def toMillis(self):
        return self._millis

    def toString(self):
        return f"PT{self._millis / 1000:g}S"

    def __eq__(self, other):
        return isinstance(other, Duration) and other._millis == self._millis

    def __hash__(self):
        return hash(self._millis)

    def __repr__(self):
        return f"Duration({self._millis} ms)"


class DateTimeFormatter:
    """A date-time pattern; ``ZonedDateTime.parse`` reads texts with an offset such as +0530."""

    def __init__(self, pattern):
        self.pattern = pattern

    @staticmethod
    def ofPattern(pattern):
        return DateTimeFormatter(pattern)


class _Instant:
    def __init__(self, millis):
        self._millis = millis

    def toEpochMilli(self):
        return self._millis


class ZonedDateTime:
    """A date-time with an offset."""

    def __init__(self, value):
        self._value = value

    @staticmethod
    def parse(text, formatter=None):
        """The date-time of a text "yyyy-MM-ddTHH:mm:ss.ffffff" followed by an offset (+hhmm, +hh:mm or Z).

        Raises
        ------
        ValueError
            When the text does not have that form.
        """
        try:
            value = _dt.datetime.strptime(text, _HOST_FORMAT)
        except ValueError:
            raise ValueError(f"date-time text {text!r} does not read as yyyy-MM-ddTHH:mm:ss.SSSSSS with an "
                             f"offset") from None
        return ZonedDateTime(value)

    def toInstant(self):
        """The instant, in whole milliseconds since the epoch (rounded down)."""
        epoch = _dt.datetime(1970, 1, 1, tzinfo=_dt.timezone.utc)
        return _Instant((self._value - epoch) // _dt.timedelta(milliseconds=1))

    def toString(self):
        return self._value.isoformat()

    def __repr__(self):
        return f"ZonedDateTime({self._value.isoformat()})"
