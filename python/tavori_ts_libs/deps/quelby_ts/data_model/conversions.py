"""Series layouts of the block framework and the keywords that name the
columns of a data-model input."""
import enum

__all__ = ["TimeSeriesType", "KEY_SOURCE_ARG", "TIMESTAMP_SOURCE_ARG", "VALUE_SOURCE_ARG"]

KEY_SOURCE_ARG = "key_source"
TIMESTAMP_SOURCE_ARG = "timestamp_source"
VALUE_SOURCE_ARG = "value_source"


class TimeSeriesType(enum.Enum):
    """Layout a block works in: one series, or several series side by side."""

    SINGLE = "single"
    MULTI = "multi"
