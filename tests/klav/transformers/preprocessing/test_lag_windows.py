"""TimeTensorTransformer and Flatten against a direct loop over the window definition."""
import pickle

import numpy as np
import pandas as pd
import pytest
from scipy import sparse
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import (
    DifferenceFlatten,
    Flatten,
    LocalizedFlatten,
    LocalizedFlattenX,
    TimeTensorTransformer,
)
from tavori_ts_libs.utils.messages.messages import Messages


def span(lookback_win):
    if not isinstance(lookback_win, list):
        return lookback_win
    return max([-1] + [max(e) + 1 if isinstance(e, list) else e for e in lookback_win])


def ref_triple(X, F, T, A, lookback_win, P, S):
    """Windows ending before rows e = L + S .. n - P, one at a time."""
    L = span(lookback_win)
    xs, ys, ls = [], [], []
    for e in range(L + S, X.shape[0] - P + 1):
        xs.append(X[e - L:e][:, F])
        ys.append(X[e:e + P][:, T] if P > 1 else X[e + P - 1, T])
        if A:
            ls.append(X[e:e + P][:, A])
    return np.array(xs), np.array(ys), np.array(ls)


def ref_flat(X, F, T, A, lookback_win, P, S):
    """One regression row and one target row per window."""
    L = span(lookback_win)
    rows, targets = [], []
    for e in range(L + S, X.shape[0] - P + 1):
        if isinstance(lookback_win, list):
            parts = [X[e - np.array(w), F[j]] if isinstance(w, list) else X[e - w:e, F[j]]
                     for j, w in enumerate(lookback_win)]
        else:
            parts = [X[e - L:e][:, F].ravel()]
        if A:
            parts.append(X[e:e + P][:, A].ravel())
        rows.append(np.concatenate(parts))
        targets.append(X[e:e + P][:, T].ravel())
    return np.array(rows), np.array(targets)


@pytest.fixture
def X():
    return np.random.default_rng(7).normal(size=(40, 5))


CASES = [
    # F, T, A, lookback_win, pred_win, skip_observation
    ([0, 1], [1], [], 3, 1, 0),
    ([0, 1, 2], [0, 2], [], 4, 3, 2),
    ([4, 0, 4], [1], [2, 3], 2, 2, 1),
    ([0, 1], [0], [2], 5, 1, 0),
    ([0, 1], [0], [2], [3, 1], 2, 0),
    ([0, 1, 3], [0, 1], [], [[1, 3], 2, [6, 1, 1]], 1, 3),
    ([2], [2], [0, 1], [[12]], 4, 0),
    ([], [1], [2], 3, 2, 0),
]


@pytest.mark.parametrize("F, T, A, lookback_win, P, S", CASES)
def test_windows_and_rows_equal_the_definition(X, F, T, A, lookback_win, P, S):
    expected_x, expected_y, expected_lx = ref_triple(X, F, T, A, lookback_win, P, S)
    windows, targets, look_ahead = (
        TimeTensorTransformer(F, T, A, lookback_win, P, S).fit(X).transform(X)
    )
    np.testing.assert_array_equal(windows, expected_x.reshape(windows.shape))
    np.testing.assert_array_equal(targets, expected_y)
    if A:
        np.testing.assert_array_equal(look_ahead, expected_lx)
    else:
        assert look_ahead.shape == (0,)

    rows, flat_targets = Flatten(F, T, A, lookback_win, P, S).fit(X).transform(X)
    expected_rows, expected_targets = ref_flat(X, F, T, A, lookback_win, P, S)
    np.testing.assert_array_equal(rows, expected_rows)
    np.testing.assert_array_equal(flat_targets, expected_targets)
    assert rows.ndim == flat_targets.ndim == 2


def test_worked_example_row_layouts():
    X = np.arange(21.0).reshape(7, 3)  # X[r, c] = 3 r + c
    rows, targets = Flatten([0, 1], [0], [2], [3, 1], 2).fit(X).transform(X)
    np.testing.assert_array_equal(rows[0], [0, 3, 6, 7, 11, 14])  # X[0..2,0], X[2,1], X[3..4,2]
    np.testing.assert_array_equal(targets, [[9, 12], [12, 15], [15, 18]])
    # an integer look-back interleaves the features step by step; a list keeps them apart
    for lookback_win, first_row in ((3, [0, 1, 3, 4, 6, 7]), ([3, 3], [0, 3, 6, 1, 4, 7])):
        rows, _ = Flatten([0, 1], [0], None, lookback_win, 2).fit(X).transform(X)
        assert rows[0].tolist() == first_row


@pytest.mark.parametrize(
    "P, n_windows, target_shape, first_target",
    [(1, 7, (7, 2), [3]), (2, 6, (6, 2, 2), [3, 4]), (0, 8, (8, 2), [2])],
)
def test_horizons(P, n_windows, target_shape, first_target):
    X = np.arange(40.0).reshape(10, 4)
    t = TimeTensorTransformer([0, 1, 2], [1, 3], lookback_win=3, pred_win=P)
    windows, targets, _ = t.fit(X).transform(X)
    assert windows.shape == (n_windows, 3, 3)
    assert targets.shape == target_shape
    # first target rows, read from column 1 (values 4 r + 1)
    first = targets[0] if P > 1 else targets[:1]
    np.testing.assert_array_equal(first[:, 0], [4 * r + 1 for r in first_target])


def test_flat_form_for_negative_lookback():
    X = np.arange(24).reshape(8, 3)
    t = TimeTensorTransformer([2, 0], [0], lookback_win=-1, skip_observation=2)
    _x, _y, _lx = t.fit(X).transform(X)
    np.testing.assert_array_equal(_x, X[2:, [2, 0]].ravel())
    np.testing.assert_array_equal(_y, _x)
    assert not np.shares_memory(_x, _y) and _lx.shape == (0,)
    rows, targets = Flatten([2], [2], lookback_win=-1).fit(X).transform(X)
    np.testing.assert_array_equal(rows, X[:, [2]])
    np.testing.assert_array_equal(targets, X[:, [2]])


@pytest.mark.parametrize(
    "dtype, rows_dtype",
    [(np.int64, np.int64), (np.int32, np.int32), (np.float32, np.float32), (object, np.float64)],
)
def test_element_types_are_kept_object_becomes_float(dtype, rows_dtype):
    X = np.arange(30).reshape(10, 3).astype(dtype)
    windows, targets, look_ahead = TimeTensorTransformer([0, 1], [2], [1], 2).fit(X).transform(X)
    for out in (windows, targets, look_ahead):
        assert out.dtype == rows_dtype
    np.testing.assert_array_equal(windows[0], [[0, 1], [3, 4]])
    rows, targets = Flatten([0, 1], [2], [1], 2).fit(X).transform(X)
    assert rows.dtype == targets.dtype == rows_dtype
    # per-feature rows are built as 64-bit floats
    rows, _ = Flatten([0, 1], [2], None, [2, [1]]).fit(X).transform(X)
    assert rows.dtype == np.float64
    np.testing.assert_array_equal(rows[0], [0, 3, 4])


def test_frame_and_y_give_the_same_windows(X):
    t = TimeTensorTransformer([0, 2], [1], [3], 3, 2, 1).fit(X)
    frame = pd.DataFrame(X, columns=list("abcde"))
    for got, expected in zip(t.transform(frame, y=np.ones(40)), t.transform(X)):
        np.testing.assert_array_equal(got, expected)
    assert all(not np.shares_memory(out, X) for out in t.transform(X))


def message(*args, message_id):
    return Messages.get_message(*args, message_id=message_id)


def test_size_and_setting_checks():
    X = np.zeros((10, 4))
    # exactly one window
    TimeTensorTransformer([0], [0], lookback_win=6, pred_win=2, skip_observation=2).fit(X)
    with pytest.raises(Exception) as err:
        TimeTensorTransformer([0], [0], lookback_win=7, pred_win=2, skip_observation=2).fit(X)
    assert str(err.value) == message("7", "2", "10", message_id="TAVORITSLIBS0029E")
    for attr, mid in (("feature_col_index", "TAVORITSLIBS0027E"),
                      ("target_col_index", "TAVORITSLIBS0028E")):
        t = TimeTensorTransformer([0], [0])
        setattr(t, attr, None)
        with pytest.raises(Exception, match=mid):
            t.fit(X)
    with pytest.raises(Exception, match="mapping lookback window"):
        TimeTensorTransformer([0, 1, 2], [0], lookback_win=[2, 4]).fit(X)
    with pytest.raises(Exception, match="skip observation should be greater than 0"):
        TimeTensorTransformer([0], [0], skip_observation=-1).fit(X)
    t = TimeTensorTransformer([0], [0], lookback_win=3)
    t.lookback_win_min, t.pred_win_min = 3, 0
    with pytest.raises(Exception) as err:
        t.fit(X)
    assert str(err.value) == message("3", message_id="TAVORITSLIBS0030E")
    t.lookback_win, t.pred_win = 4, 0
    with pytest.raises(Exception) as err:
        t.fit(X)
    assert str(err.value) == message("0", message_id="TAVORITSLIBS0031E")


# A non-integer setting together with a column list unset, too few rows or a
# look-back list of the wrong length: the column, row and window checks speak first.
@pytest.mark.parametrize("settings, columns_unset, rows, text", [
    (dict(lookback_win=2.0), "feature_col_index", 10, message(message_id="TAVORITSLIBS0027E")),
    (dict(pred_win=1.5), "target_col_index", 10, message(message_id="TAVORITSLIBS0028E")),
    (dict(lookback_win=8.0), None, 8, message("8.0", "1", "8", message_id="TAVORITSLIBS0029E")),
    (dict(lookback_win=[2.0, 3]), None, 10, "1 or more feature columns should have mapping"),
])
def test_size_and_column_checks_come_before_the_integer_check(settings, columns_unset, rows,
                                                              text):
    t = TimeTensorTransformer([0, 1, 2], [0], **settings)
    if columns_unset:
        setattr(t, columns_unset, None)
    with pytest.raises(Exception) as err:
        t.fit(np.zeros((rows, 3)))
    assert str(err.value).startswith(text)


def test_transform_errors():
    X = np.zeros((10, 4))
    with pytest.raises(NotFittedError):
        TimeTensorTransformer([0], [0]).transform(X)
    t = TimeTensorTransformer([0], [0], lookback_win=0).fit(X)  # 0 passes fit...
    with pytest.raises(Exception) as err:  # ...but cuts no window
        t.transform(X)
    assert type(err.value) is Exception
    assert str(err.value) == message("0", message_id="TAVORITSLIBS0033E")
    t = TimeTensorTransformer([0], [0]).fit(X)
    with pytest.raises(ValueError, match="TAVORITSLIBS0032E"):
        t.transform(np.zeros((10, 5)))
    with pytest.raises(IndexError):
        TimeTensorTransformer([0, 4], [0]).fit(X).transform(X)
    for targets in ([0], [0, 1]):  # flattening needs a horizon of at least 1
        with pytest.raises(ValueError, match="pred_win must be at least 1 .* got 0"):
            Flatten([0], targets, pred_win=0).fit(X).transform(X)


@pytest.mark.parametrize(
    "lookback_win, error",
    [([2, 0], ValueError), ([3, -1], ValueError), ([[1, 0], 2], IndexError),
     ([[-2], 2], IndexError), ([2.0, 1], TypeError)],
)
def test_lookbacks_and_lags_below_one_are_refused_at_fit(lookback_win, error):
    X = np.zeros((10, 3))
    with pytest.raises(error, match="lookback_win entry"):
        Flatten([0, 1], [0], lookback_win=lookback_win).fit(X)
    # a setting changed after fit is refused when the rows are gathered
    f = Flatten([0, 1], [0], lookback_win=[2, 1]).fit(X)
    f.lookback_win = lookback_win
    with pytest.raises(error):
        f.transform(X)
    # transformers that take only the window length from the list accept such entries
    if error is not TypeError:
        windows, _, _ = TimeTensorTransformer([0, 1], [0], lookback_win=lookback_win).fit(
            X).transform(X)
        assert windows.shape[1] == span(lookback_win)


def test_flatten_builders_on_the_other_kind_of_object_and_lists_without_windows():
    X = np.arange(30.0).reshape(10, 3)
    f = Flatten([0, 1], [2], lookback_win=3).fit(X)
    del f.skip_observation
    with pytest.raises(ValueError, match="unpack"):  # the earlier windowing gives two results
        f.new_transform(X)
    f = Flatten([0, 1], [2], lookback_win=[2, 1]).fit(X)
    f.lookback_win = [-1, -2]  # no lag windows to take the features' rows from
    with pytest.raises(IndexError):
        f.transform(X)
    with pytest.raises(IndexError, match="no lag windows"):  # refused at fit with that type too
        Flatten([0, 1], [2], lookback_win=[-1, -2]).fit(X)


@pytest.mark.parametrize("bools, ints", [
    ({"lookback_win": True}, {"lookback_win": 1}),
    ({"pred_win": True}, {"pred_win": 1}),
    ({"skip_observation": np.True_}, {"skip_observation": 1}),
    ({"lookback_win": [np.True_, 2], "pred_win": np.True_}, {"lookback_win": [1, 2], "pred_win": 1}),
    ({"lookback_win": [[np.True_], True]}, {"lookback_win": [[1], 1]}),
])
@pytest.mark.parametrize("cls", [TimeTensorTransformer, Flatten, LocalizedFlatten,
                                 DifferenceFlatten, LocalizedFlattenX])
def test_bool_window_settings_count_as_their_integer(X, cls, bools, ints):
    columns = ([0, 1], [0, 1]) if cls in (LocalizedFlatten, DifferenceFlatten) else ([0, 1], [0])
    got = cls(*columns, **bools).fit(X).transform(X)
    want = cls(*columns, **ints).fit(X).transform(X)
    assert len(got) == len(want)
    for g, w in zip(got, want):
        np.testing.assert_array_equal(g, w)


@pytest.mark.parametrize("method", ["fit", "transform"])
def test_sparse_input_is_refused(method):
    X = np.arange(30.0).reshape(10, 3)
    t = TimeTensorTransformer([0], [1]).fit(X)
    with pytest.raises(TypeError, match="sparse"):
        getattr(t, method)(sparse.csr_matrix(X))


def test_construction_params_and_fit():
    t = TimeTensorTransformer([0, 2], [1])
    settings = (t.look_ahead_fcol_index, t.lookback_win, t.pred_win, t.skip_observation)
    assert settings == ([], 1, 1, 0)
    assert t.look_ahead_fcol_index is not TimeTensorTransformer([0], [0]).look_ahead_fcol_index
    assert t._input_data_dim == (None, 2) and t._output_data_dim == (None, (1, 2))
    assert Flatten([0, 1, 2], [0], lookback_win=3)._output_data_dim == (None, 9)
    X = np.zeros((5, 3))
    assert t.fit(X) is t and t.n_features_ == 3
    t._adjust_indices()
    assert (t.target_col_index, t.feature_col_index) == ([], [])
    t._adjust_indices([1], [0, 1])
    assert (t.target_col_index, t.feature_col_index) == ([1], [0, 1])
    f = Flatten([0, 1], [1], [2], [2, [1, 3]], 2, 1)
    assert f.get_params() == {
        "feature_col_index": [0, 1], "target_col_index": [1], "look_ahead_fcol_index": [2],
        "lookback_win": [2, [1, 3]], "pred_win": 2, "skip_observation": 1,
    }
    assert clone(f).get_params() == f.get_params()
    assert f.set_params(pred_win=3).pred_win == 3
    X = np.random.default_rng(0).normal(size=(12, 3))
    for got, expected in zip(f.fit_transform(X), f.fit(X).transform(X)):
        np.testing.assert_array_equal(got, expected)


def test_pickling_and_older_saved_objects():
    X = np.arange(36.0).reshape(12, 3)
    f = Flatten([0, 1], [1], [2], 3, 2, 1).fit(X)
    for got, expected in zip(pickle.loads(pickle.dumps(f)).transform(X), f.transform(X)):
        np.testing.assert_array_equal(got, expected)
    # an object saved before skipped rows and look-ahead columns existed
    for cls in (TimeTensorTransformer, Flatten):
        old = cls([0, 1], [1], lookback_win=3).fit(X)
        del old.skip_observation, old.look_ahead_fcol_index
        loaded = pickle.loads(pickle.dumps(old))
        assert loaded.skip_observation == 0 and loaded.look_ahead_fcol_index == []
        assert len(loaded.transform(X)) == (3 if cls is TimeTensorTransformer else 2)


def test_objects_without_skip_observation_use_the_earlier_windowing():
    X = np.arange(30).reshape(10, 3)
    t = TimeTensorTransformer([0, 1], [2], lookback_win=3).fit(X)
    del t.skip_observation
    windows, targets = t.transform(X)  # two results
    assert windows.shape == (7, 3, 2) and targets.shape == (7, 1)
    f = Flatten([0, 1], [2], lookback_win=3).fit(X)
    expected = f.transform(X)
    del f.skip_observation
    for got, exp in zip(f.transform(X), expected):
        np.testing.assert_array_equal(got, exp)
    with pytest.raises(ValueError):  # the earlier flattening expects two results
        Flatten([0, 1], [2], lookback_win=3).fit(X).old_transform(X)


def test_module_class_declarations():
    from tavori_ts_libs.klav.transformers.preprocessing import lag_feature_transforms as lft

    # besides the listed members, the target transformers that invert with
    # per-row state have the stateless pair that thread-shared callers use
    stateless = ["_transform_with_state", "_inverse_with_state"]
    per_series = ["__init__", "transform", "inverse_transform"] + stateless
    exogenous = ["__init__", "_pre_fit", "_check_meta_data", "_check_window_params", "fit",
                 "transform", "inverse_transform"] + stateless
    extractor = ["__init__", "transform"]
    expected = {
        "TimeTensorTransformer": ("DataTransformer", [
            "__init__", "_check_meta_data", "_adjust_indices", "_check_window_params",
            "_apply_custom_transformer_func", "_apply_transformer_func", "fit", "o_transform",
            "transform", "n_transform", "__setstate__"]),
        "Flatten": ("TimeTensorTransformer",
                    ["__init__", "old_transform", "transform", "new_transform", "__setstate__"]),
        "LocalizedFlatten": ("TimeTensorTransformer, TargetTransformer",
                             ["__init__", "transform", "inverse_transform"]),
        "NormalizedFlatten": ("TimeTensorTransformer, TargetTransformer", per_series),
        "DifferenceFlatten": ("TimeTensorTransformer, TargetTransformer", per_series),
        "DifferenceNormalizedFlatten": ("DifferenceFlatten", per_series),
        "LocalizedFlattenX": ("TimeTensorTransformer, TargetTransformer",
                              ["__init__", "_pre_fit", "_check_window_params",
                               "_check_meta_data", "fit", "transform", "inverse_transform"]
                              + stateless),
        "DifferenceFlattenX": ("TimeTensorTransformer, TargetTransformer", exogenous),
        "NormalizedFlattenX": ("TimeTensorTransformer, TargetTransformer", exogenous),
        "RandomTimeTensorTransformer": ("TimeTensorTransformer",
                                        ["__init__", "predict_transform", "transform"]),
        "RandomTimeSeriesFeatures": ("RandomTimeTensorTransformer", [
            "__init__", "_init_features_bundle", "fit", "_transform", "transform",
            "predict_transform"]),
    }
    for name in ("WaveletFeatures", "FFTFeatures", "SummaryStatistics",
                 "AdvancedSummaryStatistics", "HigherOrderStatistics", "TimeSeriesFeatureUnion",
                 "customTimeSeriesFeatures"):
        expected[name] = ("TimeTensorTransformer", extractor)
    for name, (bases, operations) in expected.items():
        cls = getattr(lft, name)
        assert ", ".join(b.__name__ for b in cls.__bases__) == bases, name
        body = vars(cls)
        assert [k for k, v in body.items() if callable(v)] == operations, name
        # no class attributes besides the help text
        assert not [k for k, v in body.items() if not callable(v) and not k.startswith("__")]


class _DoubledWindows(Flatten):
    """Windows cut from the doubled series by a subclass's own windowing."""

    def n_transform(self, X, y=None):
        return super().n_transform(np.asarray(X) * 2.0, y)


def _doubled_on_the_object(est):
    est.n_transform = lambda X, y=None, cut=est.n_transform: cut(np.asarray(X) * 2.0, y)
    return est


# the windowing that Flatten flattens is the object's own n_transform
@pytest.mark.parametrize("F, T, A, lookback_win, P, S", CASES)
@pytest.mark.parametrize("make", [
    pytest.param(_DoubledWindows, id="subclass"),
    pytest.param(lambda *args: _doubled_on_the_object(Flatten(*args)), id="object"),
])
def test_flatten_flattens_the_windows_of_its_own_windowing(X, F, T, A, lookback_win, P, S, make):
    rows, targets = make(F, T, A, lookback_win, P, S).fit(X).transform(X)
    want_rows, want_targets = ref_flat(2.0 * X, F, T, A, lookback_win, P, S)
    np.testing.assert_array_equal(rows, want_rows)
    np.testing.assert_array_equal(targets, want_targets)
