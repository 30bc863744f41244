"""The Flatten block on a keyed data-model table, and what its ``transform``
hands the wrapped flattener."""
import numpy as np
import pandas as pd

from tavori_ts_libs.deps.klav.preprocessing.lag_feature_transforms import Flatten as Toolkit
from tavori_ts_libs.deps.quelby_ts.blocks.transformers.klav_flatten import Flatten
from tavori_ts_libs.deps.quelby_ts.data_model import MultiTimeSeries


class Recording(Toolkit):
    def transform(self, *args, **kwargs):
        self.seen = (args, kwargs)
        return "result"


def _keyed():
    frame = pd.DataFrame({"id": ["x"] * 8 + ["y"] * 8, "t": list(range(8)) * 2,
                          "a": np.arange(16.0), "b": -np.arange(16.0)})
    return MultiTimeSeries(frame, key_column="id", timestamp_column="t")


def test_keyed_table_is_windowed_per_series_and_params_come_back():
    block = Flatten(feature_columns=["a", "b"], target_columns=["a"], id_column="id",
                    time_column="t", lookback_win=3)
    before = block.get_params()
    rows, targets = block.fit(_keyed()).transform(_keyed())
    assert rows.shape == (10, 6) and targets.shape == (10, 1)   # 5 windows per series
    np.testing.assert_array_equal(rows[5], [8, -8, 9, -9, 10, -10])  # first window of "y"
    np.testing.assert_array_equal(targets[:, 0], [3, 4, 5, 6, 7, 11, 12, 13, 14, 15])
    assert block.get_params() == before
    assert np.array_equal(block.run(_keyed())[0], rows)


def test_transform_hands_on_converted_x_and_y_only():
    block = Flatten(model=Recording(feature_columns=["a"], target_columns=["a"],
                                    id_column="id", time_column="t"))
    y = _keyed()
    assert block.transform(_keyed(), y, "ignored", value_source=None) == "result"
    (x_seen, y_seen), keywords = block._wrapped_model.seen
    assert isinstance(x_seen, np.ndarray) and y_seen is y and keywords == {}
    plain = np.ones((5, 1))
    block.transform(plain)
    assert block._wrapped_model.seen == ((plain, None), {})
