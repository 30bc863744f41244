"""Factory of data-library series from data frames."""


def series_prep(df, ts_column="timestamp", value_column="value"):
    """Make a ``TimeSeries`` from the columns ``ts_column`` (times) and ``value_column`` of ``df``.

    Raises
    ------
    ImportError
        When the data library's series engine is not available.
    """
    try:
        from tavori_ts_libs.deps.zolt.data_structures.series_prep.TimeSeries import TimeSeries
    except ImportError as err:
        raise ImportError("the data library's TimeSeries is not available") from err
    return TimeSeries.from_df(df, ts_column=ts_column, value_column=value_column)
