import numpy as np
import pandas as pd
import pytest

from tavori_ts_libs.deps.zolt.ml.causal_modeling.util import numpy_to_dataframe, timeseries_to_numpy


def test_numpy_to_dataframe_columns():
    assert list(numpy_to_dataframe(np.arange(3.0)).columns) == ["d_0"]
    frame = numpy_to_dataframe(np.ones((3, 3)), timestamps=[1, 2, 3])
    assert list(frame.columns) == ["timestamp", "d_0", "d_1", "d_2"] and frame["timestamp"].dtype == float
    names = ["a", "b"]
    assert list(numpy_to_dataframe(np.ones((2, 2)), [5, 6], names, "t").columns) == ["t", "a", "b"]
    assert names == ["a", "b"]
    assert numpy_to_dataframe(np.ones((4, 0))).shape == (4, 0)


@pytest.mark.parametrize("kwargs", [
    dict(data=[[1.0]]), dict(data=np.ones((2, 2)), data_column_names=("a", "b")),
    dict(data=np.ones((2, 2)), data_column_names=[]), dict(data=np.ones((3, 1)), timestamps=np.ones((1, 3))),
])
def test_numpy_to_dataframe_assertions(kwargs):
    with pytest.raises(AssertionError):
        numpy_to_dataframe(**kwargs)


def test_timeseries_to_numpy():
    class Series:
        def to_df(self, convert_dates=True):
            assert convert_dates is False
            return pd.DataFrame({"timestamp": [1, 2], "value": [0.5, 1.5]})

    values, times = timeseries_to_numpy(Series())
    assert values.shape == (2, 1) and list(times) == [1.0, 2.0]


def test_timeseries_to_numpy_on_a_data_library_series():
    from tavori_ts_libs.deps.zolt.series_prep import series_prep
    frame = pd.DataFrame({"t": pd.to_datetime([1000, 3000], unit="ms"), "v": [0.5, 1.5]})
    values, times = timeseries_to_numpy(series_prep(frame, ts_column="t"))
    assert values.tolist() == [[0.5], [1.5]] and times.tolist() == [1000, 3000]  # ticks, not dates
