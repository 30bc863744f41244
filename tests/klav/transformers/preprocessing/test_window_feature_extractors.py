"""Window feature extractors: feature rows, both computation paths, targets, settings."""
import pickle
from multiprocessing import cpu_count

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from tavori_ts_libs.klav.transformers.feature_engineering.timeseries import function_map
from tavori_ts_libs.klav.transformers.preprocessing import lag_feature_transforms as lft

# class -> (func_list, pd_func_list) that its rows must hold
EXTRACTOR_LISTS = [
    (lft.WaveletFeatures, ["wavelet_feature_haar"], None),
    (lft.FFTFeatures, ["fft_coefficient_real"], None),
    (lft.SummaryStatistics, None, ["mean", "max", "min", "median", "sum", "std", "var"]),
    (lft.AdvancedSummaryStatistics, lft.FUNC_LIST_ASS, None),
    (lft.HigherOrderStatistics, ["quantile_25", "quantile_75", "quantile_range"],
     ["sum", "skew", "kurt"]),
    (lft.TimeSeriesFeatureUnion, lft.FUNC_LIST_UNION, lft.PD_FUNC_LIST_UNION),
]


def reference_rows(X, feature_cols, lookback, func_list, pd_func_list, pred_win=1):
    """Feature rows window by window, column by column, straight from the
    function map and pandas."""
    rows = []
    for end in range(lookback, len(X) - pred_win + 1):
        row = []
        for c in feature_cols:
            column = pd.Series(np.asarray(X, dtype=float)[end - lookback:end, c])
            for name in func_list or []:
                row.extend(np.atleast_1d(function_map.mapper(name)(column)).tolist())
            if pd_func_list is not None:
                row.extend(column.agg(pd_func_list).tolist())
        rows.append(row)
    return np.array(rows, dtype=float)


@pytest.fixture
def series():
    rng = np.random.default_rng(7)
    X = rng.normal(size=(40, 3)).cumsum(axis=0)
    X[10:20, 2] = 1.5  # a flat stretch: zero variance windows
    return X


@pytest.fixture
def frame_path(monkeypatch):
    """Force the per-window path with a caller's mapper that records its calls."""
    calls = []

    def recording_mapper(name):
        func = function_map.mapper(name)

        def wrapped(values):
            calls.append(type(values))
            return func(values)
        return wrapped

    monkeypatch.setattr(lft, "mapper", recording_mapper)
    return calls


def test_feature_lists():
    assert len(lft.FUNC_LIST_UNION) == 18
    assert lft.FUNC_LIST_UNION[13] == "wavelet_feature_haar"
    assert lft.FUNC_LIST_UNION[14] == "fft_coefficient_real"
    assert lft.PD_FUNC_LIST_UNION[4] == lft.PD_FUNC_LIST_UNION[7] == "sum"
    assert len(lft.PD_FUNC_LIST_UNION) == 10
    for name in lft.FUNC_LIST_UNION:
        function_map.mapper(name)


@pytest.mark.parametrize("cls, keyword, name", [
    (lft.WaveletFeatures, "func_list", "FUNC_LIST_WT"),
    (lft.SummaryStatistics, "pd_func_list", "PD_FUNC_LIST_SS"),
    (lft.HigherOrderStatistics, "pd_func_list", "PD_FUNC_LIST_HOF"),
    (lft.TimeSeriesFeatureUnion, "func_list", "FUNC_LIST_UNION"),
])
def test_a_list_replaced_in_the_module_is_the_one_used(series, monkeypatch, cls, keyword, name):
    est = cls([0, 2], [1], lookback_win=6, n_jobs=1).fit(series)
    replacement = ["fft_coefficient_real"] if keyword == "func_list" else ["median"]
    lists = {k: v for k, v in zip(("func_list", "pd_func_list"), next(
        (f, p) for c, f, p in EXTRACTOR_LISTS if c is cls))}
    lists[keyword] = replacement
    monkeypatch.setattr(lft, name, replacement)
    rows, _ = est.transform(series)
    np.testing.assert_allclose(rows, reference_rows(series, [0, 2], 6, **lists), rtol=1e-10)


@pytest.mark.parametrize("cls, func_list, pd_func_list", EXTRACTOR_LISTS)
@pytest.mark.parametrize("n_jobs", [1, 2])
def test_extractor_rows_match_reference(series, cls, func_list, pd_func_list, n_jobs):
    est = cls([0, 2], [1], lookback_win=6, n_jobs=n_jobs).fit(series)
    rows, targets = est.transform(series)
    want = reference_rows(series, [0, 2], 6, func_list, pd_func_list)
    assert rows.shape == want.shape
    np.testing.assert_allclose(rows, want, rtol=1e-10, atol=1e-12)
    np.testing.assert_array_equal(targets, series[6:, [1]])
    assert est._output_data_dim == (None, rows.shape[1] * 2)


@pytest.mark.parametrize("cls, func_list, pd_func_list", EXTRACTOR_LISTS)
def test_batched_and_per_window_paths_agree(series, frame_path, cls, func_list, pd_func_list):
    est = cls([0, 1, 2], [0], lookback_win=5, n_jobs=1).fit(series)
    per_window, targets = est.transform(series)
    assert frame_path or func_list is None  # the caller's mapper really ran
    frame_path.clear()
    lft_mapper = lft.mapper
    lft.mapper = function_map.mapper  # the built-in map: batched path
    try:
        batched, batched_targets = est.transform(series)
    finally:
        lft.mapper = lft_mapper
    assert not frame_path  # no per-window call
    assert batched.shape == per_window.shape
    np.testing.assert_allclose(batched, per_window, rtol=1e-10, atol=1e-12)
    np.testing.assert_array_equal(batched_targets, targets)


def test_callers_mapper_sees_window_columns(series, frame_path):
    est = lft.AdvancedSummaryStatistics([0], [1], lookback_win=4, n_jobs=1).fit(series)
    rows, _ = est.transform(series)
    assert len(frame_path) == rows.shape[0] * len(lft.FUNC_LIST_ASS)
    assert set(frame_path) == {pd.Series}


def test_feature_row_names_and_order():
    est = lft.HigherOrderStatistics([0, 1], [0], lookback_win=4)
    frame = pd.DataFrame(np.arange(8.0).reshape(4, 2))
    row = est._apply_transformer_func(frame, func_list=["quantile_25", "fft_coefficient_real"],
                                      pd_func_list=["mean", "max"])
    assert list(row.columns) == [
        "c0_quantile_25", "c0_fft_coefficient_real_0", "c0_fft_coefficient_real_1",
        "c0_fft_coefficient_real_2", "c0_mean", "c0_max",
        "c1_quantile_25", "c1_fft_coefficient_real_0", "c1_fft_coefficient_real_1",
        "c1_fft_coefficient_real_2", "c1_mean", "c1_max",
    ]
    assert list(row.index) == [0]
    np.testing.assert_allclose(row[["c1_mean", "c1_max"]].values, [[4.0, 7.0]])


@pytest.mark.parametrize("results, columns, values", [
    ({"pair": (1, 2)}, ["p_pair"], [(1, 2)]),
    ({"one": 2.5, "pair": (1, 2)}, ["p_one", "p_pair"], [2.5, (1, 2)]),
    ({"pair": (1, 2), "three": [4, 5, 6]}, ["p_pair", "p_three_0", "p_three_1", "p_three_2"],
     [(1, 2), 4, 5, 6]),
])
def test_a_tuple_result_is_one_value(monkeypatch, results, columns, values):
    monkeypatch.setattr(lft, "mapper", lambda name: lambda column: results[name])
    est = lft.TimeTensorTransformer([0], [0])
    row = est._apply_custom_transformer_func(list(results), pd.Series([1.0, 2.0]), "p_")
    assert list(row.columns) == columns and list(row.index) == [0]
    assert row.iloc[0].tolist() == values


@pytest.mark.parametrize("targets, pred_win, shape", [
    ([1], 1, (35, 1)), ([0, 1], 1, (35, 2)), ([1], 3, (33, 3)), ([0, 1], 3, (33, 6)),
])
def test_target_shapes_step_major(series, targets, pred_win, shape):
    est = lft.SummaryStatistics([0], targets, lookback_win=5, pred_win=pred_win, n_jobs=1)
    rows, y = est.fit(series).transform(series, y=np.zeros(len(series)))
    assert y.shape == shape and rows.shape[0] == shape[0]
    # first window: targets of step 0, then step 1, ...
    np.testing.assert_array_equal(y[0], series[5:5 + pred_win, targets].ravel())


def test_per_feature_lookback_uses_the_longest_window(series):
    est = lft.customTimeSeriesFeatures([0, 1], [0], ["identity"], None,
                                       lookback_win=[4, 6], n_jobs=1).fit(series)
    rows, _ = est.transform(series)
    assert rows.shape == (34, 12)
    np.testing.assert_array_equal(rows[0], np.concatenate([series[0:6, 0], series[0:6, 1]]))


def test_single_window_series():
    X = np.arange(10.0).reshape(5, 2)
    rows, y = lft.SummaryStatistics([0, 1], [1], lookback_win=4, n_jobs=1).fit(X).transform(X)
    assert rows.shape == (1, 14)
    np.testing.assert_array_equal(y, [[9.0]])


@pytest.mark.parametrize("n_jobs, stored", [(-1, 1), (0, 1), (4, 4)])
def test_n_jobs_lower_bound(n_jobs, stored):
    assert lft.FFTFeatures([0], [0], n_jobs=n_jobs).n_jobs == stored
    assert lft.customTimeSeriesFeatures([0], [0], None, ["mean"], n_jobs=n_jobs).n_jobs == stored
    assert lft.RandomTimeSeriesFeatures([0], [0], n_jobs=n_jobs).n_jobs == stored
    assert lft.WaveletFeatures([0], [0]).n_jobs == max(cpu_count() - 1, 1)


@pytest.mark.parametrize("n_jobs, error", [
    (1.0, None),  # joblib runs a job count of 1.0 one task after another
    (2.0, ValueError),  # and refuses any other float
    (1.5, ValueError),
])
@pytest.mark.parametrize("cls", [lft.SummaryStatistics, lft.RandomTimeSeriesFeatures])
def test_a_float_job_count_is_joblibs_to_judge(series, cls, n_jobs, error):
    est = cls([0, 2], [1], lookback_win=5, n_jobs=n_jobs).fit(series)
    transform = getattr(est, "predict_transform", est.transform)
    if error is not None:
        with pytest.raises(error):
            transform(series)
        return
    rows = transform(series)[0]
    est.n_jobs = 1
    np.testing.assert_allclose(rows, transform(series)[0], atol=1e-10)  # the two paths agree to 1e-10


@pytest.mark.parametrize("kwargs, message_id", [
    ({}, "TAVORITSLIBS0030E"),
    ({"lookback_win": 3}, "TAVORITSLIBS0030E"),
    ({"lookback_win": 4, "pred_win": 0}, "TAVORITSLIBS0031E"),
])
def test_window_setting_errors(series, kwargs, message_id):
    est = lft.TimeSeriesFeatureUnion([0], [0], n_jobs=1, **kwargs)
    with pytest.raises(Exception, match=message_id):
        est.fit(series)
    with pytest.raises(Exception, match=message_id):
        est.transform(series)


def test_transform_before_fit_and_wrong_columns(series):
    est = lft.WaveletFeatures([0], [0], lookback_win=4, n_jobs=1)
    with pytest.raises(NotFittedError):
        est.transform(series)
    est.fit(series)
    with pytest.raises(ValueError, match="TAVORITSLIBS0032E"):
        est.transform(series[:, :2])


def test_custom_features_read_lists_at_every_call(series):
    funcs = ["trend_slop"]
    est = lft.customTimeSeriesFeatures([0, 1], [0], funcs, ["mean", "max"],
                                       lookback_win=4, n_jobs=1).fit(series)
    assert est.transform(series)[0].shape[1] == 6
    funcs.append("abs_energy")
    assert est.transform(series)[0].shape[1] == 8
    est.set_params(func_list=None, pd_func_list=list(lft.PD_FUNC_LIST_SS))
    summary = lft.SummaryStatistics([0, 1], [0], lookback_win=4, n_jobs=1).fit(series)
    np.testing.assert_array_equal(est.transform(series)[0], summary.transform(series)[0])
    est.set_params(pd_func_list=None)
    with pytest.raises(AttributeError):
        est.transform(series)
    with pytest.raises(TypeError):
        lft.customTimeSeriesFeatures([0], [0], ["mean"])


@pytest.mark.parametrize("func_list, pd_func_list", [
    ([], pd.Index(["mean", "max"])),
    (np.array(["trend_slop", "abs_energy"]), None),
    (pd.Index(["abs_energy"]), np.array(["sum", "mean"])),
])
def test_custom_feature_lists_of_any_sequence_kind(series, func_list, pd_func_list):
    as_list = [None if names is None else list(names) for names in (func_list, pd_func_list)]
    expected = lft.customTimeSeriesFeatures([0, 1], [0], *as_list, lookback_win=4,
                                            n_jobs=1).fit(series).transform(series)[0]
    est = lft.customTimeSeriesFeatures([0, 1], [0], func_list, pd_func_list,
                                       lookback_win=4, n_jobs=1).fit(series)
    np.testing.assert_array_equal(est.transform(series)[0], expected)


@pytest.mark.parametrize("func_list", [["abs_energy", "trend_slop"], []])
def test_an_empty_aggregation_list_adds_no_column(series, frame_path, func_list):
    # frame_path: the per-window run, which once met pandas' "no results"
    est = lft.customTimeSeriesFeatures([0, 1], [0], func_list, [], lookback_win=4,
                                       n_jobs=1).fit(series)
    rows = est.transform(series)[0]
    est.pd_func_list = None
    np.testing.assert_array_equal(rows, est.transform(series)[0])


def test_unknown_feature_name_fails_the_whole_call(series):
    est = lft.customTimeSeriesFeatures([0], [0], ["no_such_feature"], None,
                                       lookback_win=4, n_jobs=1).fit(series)
    before = est._output_data_dim
    with pytest.raises(ValueError, match="no_such_feature"):
        est.transform(series)
    assert est._output_data_dim == before


@pytest.mark.parametrize("func_list, pd_func_list, dtype", [
    (["trend_slop", "count_above_mean"], ["median"], np.float64),
    (["count_above_mean"], ["max", "sum"], np.int64),  # integers stay integers
])
def test_integer_data(frame_path, func_list, pd_func_list, dtype):
    X = np.random.default_rng(2).integers(-50, 50, size=(30, 2))
    est = lft.customTimeSeriesFeatures([0, 1], [1], func_list, pd_func_list,
                                       lookback_win=5, n_jobs=1).fit(X)
    per_window = est.transform(X)[0]
    lft.mapper = function_map.mapper  # monkeypatch restores the caller's mapper afterwards
    batched = est.transform(X)[0]
    assert per_window.dtype == batched.dtype == dtype
    np.testing.assert_allclose(batched, per_window, rtol=1e-12)


def test_pickled_and_cloned_extractors(series):
    est = lft.AdvancedSummaryStatistics([0, 2], [1], lookback_win=5, n_jobs=2).fit(series)
    rows = est.transform(series)[0]
    again = pickle.loads(pickle.dumps(est))
    np.testing.assert_array_equal(again.transform(series)[0], rows)
    copy = clone(est)
    assert copy.get_params() == est.get_params()
    np.testing.assert_array_equal(copy.fit(series).transform(series)[0], rows)


_SLOPE = function_map.FEATURE_FUNCTIONS["trend_slop"]


def _doubled_slope(values):
    return 2.0 * _SLOPE(values)


class _OwnRowBuilder(lft.AdvancedSummaryStatistics):
    def _apply_transformer_func(self, df, func_list=None, pd_func_list=None):
        return super()._apply_transformer_func(df, func_list, pd_func_list) * 2.0


class _OwnFeatureRow(lft.AdvancedSummaryStatistics):
    def _apply_custom_transformer_func(self, func_list, values, col_prefix=""):
        return super()._apply_custom_transformer_func(func_list, values, col_prefix) * 2.0


def _instance_row_builder(est):
    stock = est._apply_transformer_func
    est._apply_transformer_func = lambda df, **lists: stock(df, **lists) * 2.0
    return est


def _replaced_function(monkeypatch):
    functions = {**function_map.FEATURE_FUNCTIONS, "trend_slop": _doubled_slope}
    monkeypatch.setattr(function_map, "FEATURE_FUNCTIONS", functions)


@pytest.mark.parametrize("make, patch", [
    (lambda: _OwnRowBuilder([0, 1], [0], lookback_win=5, n_jobs=1), None),
    (lambda: _OwnFeatureRow([0, 1], [0], lookback_win=5, n_jobs=1), None),
    (lambda: _instance_row_builder(
        lft.AdvancedSummaryStatistics([0, 1], [0], lookback_win=5, n_jobs=1)), None),
    (lambda: lft.AdvancedSummaryStatistics([0, 1], [0], lookback_win=5, n_jobs=1),
     _replaced_function),
], ids=["subclass row builder", "subclass feature row", "instance row builder",
        "registered function replaced"])
def test_a_callers_own_feature_code_is_run(series, monkeypatch, make, patch):
    want = reference_rows(series, [0, 1], 5, lft.FUNC_LIST_ASS, None)
    if patch is None:
        want = want * 2.0
    else:
        patch(monkeypatch)
        slope = lft.FUNC_LIST_ASS.index("trend_slop")
        width = len(lft.FUNC_LIST_ASS)
        want[:, [slope, width + slope]] *= 2.0
    rows, _ = make().fit(series).transform(series)
    np.testing.assert_allclose(rows, want, rtol=1e-10, atol=1e-10)


@pytest.fixture
def small_chunks(monkeypatch):
    """Chunks of 4 windows of 5 rows x 2 columns (3 on the per-window path), so
    that a short series crosses several chunk boundaries and ends in a short chunk."""
    from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import _features
    monkeypatch.setattr(_features, "_CHUNK_VALUES", 40)
    monkeypatch.setattr(_features, "_CHUNK_FRAMES", 3)


@pytest.mark.parametrize("path", ["batched", "per-window"])
@pytest.mark.parametrize("cls, func_list, pd_func_list", EXTRACTOR_LISTS)
def test_rows_cut_in_chunks_keep_window_order(series, small_chunks, monkeypatch, path, cls,
                                              func_list, pd_func_list):
    if path == "per-window":
        monkeypatch.setattr(lft, "mapper", lambda name: function_map.mapper(name))
    est = cls([0, 2], [1], lookback_win=5, n_jobs=2).fit(series)
    rows, targets = est.transform(series)
    np.testing.assert_allclose(rows, reference_rows(series, [0, 2], 5, func_list, pd_func_list),
                               rtol=1e-10, atol=1e-12)
    np.testing.assert_array_equal(targets, series[5:, [1]])


@pytest.mark.parametrize("skip", [0, 3])
def test_every_window_of_random_features_in_chunks(series, small_chunks, skip):
    est = lft.RandomTimeSeriesFeatures([0, 2], [1], lookback_win=5, n_jobs=1,
                                       random_state=0).fit(series)
    est.skip_observation = skip
    rows, targets = est.predict_transform(series)
    want = lft.customTimeSeriesFeatures([0, 2], [1], est.func_list, est.pd_func_list,
                                        lookback_win=5, n_jobs=1).fit(series[skip:])
    np.testing.assert_array_equal(rows, want.transform(series[skip:])[0])
    np.testing.assert_array_equal(targets, series[5 + skip:, [1]])


@pytest.mark.parametrize("rows, lookback, n_jobs, memory_gb", [
    (300_000, 1000, 2, 1),  # all windows at once took 2.4 GB
    (20_000, 10, 5000, 2),  # a thread per chunk: 5000 thread stacks
])
def test_long_series_and_large_job_counts_within_an_address_space_cap(in_child, rows, lookback,
                                                                      n_jobs, memory_gb):
    out = in_child(f"""
        import numpy as np
        from tavori_ts_libs.klav.transformers.preprocessing import lag_feature_transforms as lft
        X = np.random.default_rng(0).normal(size=({rows}, 1)).cumsum(axis=0)
        est = lft.HigherOrderStatistics([0], [0], lookback_win={lookback}, n_jobs={n_jobs}).fit(X)
        rows = est.transform(X)[0]
        est.n_jobs = 1
        head = est.transform(X[:3000])[0]
        print(rows.shape[0], np.array_equal(rows[:len(head)], head))
    """, memory_gb=memory_gb)
    assert out == f"{rows - lookback} True"


def test_a_subclass_cutting_its_own_windows_is_honoured(series):
    class Doubled(lft.SummaryStatistics):
        def n_transform(self, X, y=None):
            _x, _y, _lx = super().n_transform(X, y)
            return 2 * _x, _y, _lx

    rows, _ = Doubled([0, 2], [1], lookback_win=5, n_jobs=1).fit(series).transform(series)
    np.testing.assert_allclose(rows, reference_rows(2 * series, [0, 2], 5, None, lft.PD_FUNC_LIST_SS),
                               rtol=1e-10, atol=1e-12)
