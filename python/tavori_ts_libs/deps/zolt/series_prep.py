"""Factory of data-library series from the columns of a data frame."""
from tavori_ts_libs.deps.zolt.data_structures.context import get_or_create as _get_context

__all__ = ["series_prep"]


def series_prep(df, ts_column=None, value_column=None, granularity=None, start_time=None):
    """A ``TimeSeries`` of one value column of a data frame.

    Parameters
    ----------
    df : pandas.DataFrame
        The observations, one per row.
    ts_column : str, optional
        Column of the time ticks (integers) or times; None for the row positions.
    value_column : str, optional
        Column of the values; None for the only column besides ``ts_column``.
    granularity, start_time : optional
        Time reference system of the series (see ``from_df_to_ts`` of the
        context's converters).

    Returns
    -------
    TimeSeries
    """
    return _get_context().java_bridge.converters.from_df_to_ts(df, ts_column, value_column, granularity, start_time)
