"""The toolkit path of the lag-window module: the library's classes, except a
`Flatten` and `AdvancedSummaryStatistics` under the framework's column names."""
import numpy as np
import pytest

from tavori_ts_libs.deps.klav.preprocessing import lag_feature_transforms as toolkit
from tavori_ts_libs.klav.transformers.preprocessing import lag_feature_transforms


def test_toolkit_path_hands_out_the_library_classes():
    assert toolkit.TimeTensorTransformer is lag_feature_transforms.TimeTensorTransformer
    assert toolkit.mapper is lag_feature_transforms.mapper
    assert issubclass(toolkit.Flatten, lag_feature_transforms.Flatten)


def _table():
    # key, timestamp, two value columns; two series of 12 rows
    rows = [[key, t, float(t + 100 * key), float(-t)] for key in (1, 2) for t in range(12)]
    return np.array(rows, dtype=object)


@pytest.mark.parametrize("lookback", [1, 3])
def test_flatten_windows_each_series_of_a_keyed_table_like_the_library(lookback):
    X = _table()
    got = toolkit.Flatten([2, 3], [2], lookback_win=lookback, id_column=0,
                          time_column=1).fit(X).transform(X)
    library = lag_feature_transforms.Flatten([0, 1], [0], lookback_win=lookback)
    parts = [library.fit(p).transform(p) for p in (X[:12, 2:].astype(float),
                                                    X[12:, 2:].astype(float))]
    for i in range(2):
        np.testing.assert_array_equal(got[i], np.concatenate([p[i] for p in parts]))


def test_flatten_defaults_read_every_value_column_and_refuse_bad_columns():
    X = _table()
    rows, targets = toolkit.Flatten(id_column=0, time_column=1).fit(X).transform(X)
    assert rows.shape == (22, 2) and targets.shape == (22, 2)
    with pytest.raises(ValueError, match="not column positions"):
        toolkit.Flatten(feature_columns=[7]).fit(X)


def test_summary_statistics_match_the_library():
    X = np.random.default_rng(0).normal(size=(30, 2))
    got = toolkit.AdvancedSummaryStatistics([1], [0], lookback_win=5).fit(X).transform(X)
    want = lag_feature_transforms.AdvancedSummaryStatistics([0], [1], lookback_win=5, n_jobs=1)
    want = want.fit(X[:, [1, 0]]).transform(X[:, [1, 0]])
    for g, w in zip(got, want):
        np.testing.assert_allclose(g, w)
