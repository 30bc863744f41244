"""Conversion routines shared by the modules of the causal-modelling package."""
import numpy as np
import pandas as pd


def numpy_to_dataframe(data, timestamps=None, data_column_names=None, time_column_name=None, copy=False):
    """Data frame of a data matrix, with an optional time column first.

    Parameters
    ----------
    data : ndarray
        1-D (one column) or 2-D (rows by columns) data.
    timestamps : sequence, optional
        One time stamp per row.
    data_column_names : list, optional
        Names of the data columns; default "d_0", "d_1", ...
    time_column_name : optional
        Name of the time column; default "timestamp".
    copy : bool
        Passed to the frame constructor.

    Returns
    -------
    DataFrame
    """
    assert isinstance(data, np.ndarray)
    if data.ndim == 1:
        data = np.expand_dims(data, axis=-1)
    N, dim = data.shape
    if data_column_names is None:
        data_column_names = ["d_%d" % i for i in range(dim)]
    assert isinstance(data_column_names, list)
    assert len(data_column_names) == dim
    if timestamps is not None:
        assert len(timestamps) == N
        timestamps = np.asarray(timestamps)
        if timestamps.ndim != 2:
            timestamps = np.expand_dims(timestamps, axis=-1)
        data = np.hstack([timestamps, data])
        if time_column_name is None:
            time_column_name = "timestamp"
        data_column_names = [time_column_name] + data_column_names
    return pd.DataFrame(data=data, columns=data_column_names, copy=copy)


def timeseries_to_numpy(data):
    """Convert a ``TimeSeries`` into two numpy objects: the data (2-D) and the time stamps (1-D)."""
    array = data.to_df(convert_dates=False).to_numpy()
    return array[:, 1:], array[:, 0]
