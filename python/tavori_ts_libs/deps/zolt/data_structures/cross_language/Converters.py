"""Conversions between host tables or numeric arrays and the library's time series."""
import abc

__all__ = ["Converters"]


class Converters(metaclass=abc.ABCMeta):
    """The conversions a bridge between the host and the engine offers.

    ``from_`` operations go from a host table (``df``) or numeric array
    (``np_array``) to a single (``ts``) or multiple (``mts``) time series;
    ``bound_`` operations go from a series bounded to a range back to a
    numeric array or a table.  ``granularity`` and ``start_time`` are the two
    parts of a time reference system.

    Parameters
    ----------
    java_bridge : object
        The bridge the conversions belong to; its ``_tsc`` is the library context.
    """

    def __init__(self, java_bridge):
        self._java_bridge = java_bridge
        self._tsc = self._java_bridge._tsc

    @abc.abstractmethod
    def from_df_to_ts(self, df, ts_column=None, value_column=None, granularity=None, start_time=None):
        """A single time series from a table of time ticks and values."""
        return None

    @abc.abstractmethod
    def from_numpy_to_ts(self, np_array, granularity=None, start_time=None):
        """A single time series from a numeric array."""
        return None

    @abc.abstractmethod
    def from_df_observations_to_mts(self, df, key_column, ts_column=None, value_column=None, granularity=None,
                                    start_time=None):
        """A multiple time series from a table of keyed observations."""
        return None

    @abc.abstractmethod
    def from_df_instants_to_mts(self, df, key_columns=None, ts_column=None, granularity=None, start_time=None):
        """A multiple time series from a table of instants."""
        return None

    @abc.abstractmethod
    def from_numpy_to_mts(self, np_array, granularity=None, start_time=None):
        """A multiple time series from a numeric array."""
        return None

    @abc.abstractmethod
    def bound_ts_to_numpy(self, bound_ts):
        """A numeric array from a single time series bounded to a range."""
        return None

    @abc.abstractmethod
    def bound_ts_to_df(self, bound_ts, array_index_to_col=False):
        """A table from a single time series bounded to a range."""
        return None

    @abc.abstractmethod
    def bound_mts_to_numpy(self, bound_mts):
        """A numeric array from a multiple time series bounded to a range."""
        return None

    @abc.abstractmethod
    def bound_mts_to_df(self, bound_mts, format="observations", array_index_to_col=False, key_col=None):
        """A table from a multiple time series bounded to a range, laid out by ``format``."""
        return None
