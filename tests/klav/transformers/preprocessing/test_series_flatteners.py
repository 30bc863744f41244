"""Per-series flatteners against a direct loop over windows and series."""
import inspect
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from tavori_ts_libs.klav.transformers.feature_engineering.base import TargetTransformer
from tavori_ts_libs.klav.transformers.preprocessing import lag_feature_transforms as lft
from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import (
    DifferenceFlatten,
    DifferenceNormalizedFlatten,
    LocalizedFlatten,
    NormalizedFlatten,
)
from tavori_ts_libs.utils.messages.messages import Messages

MSG_35 = Messages.get_message(message_id="TAVORITSLIBS0035E")


def span(lookback_win):
    if not isinstance(lookback_win, list):
        return lookback_win
    return max(max(e) + 1 if isinstance(e, list) else e for e in lookback_win)


def ref_rows(X, cols, lookback_win, P, S=0, difference=False, standardize=False):
    """Rows, targets and per-row (last, mean, std), one (window, series) pair at a time."""
    L = span(lookback_win)
    rows, targets, last, mean, std = [], [], [], [], []
    for e in range(L + S, X.shape[0] - P + 1):
        for c in cols:
            v = X[e - L:e, c].astype(float)
            t = X[e:e + P, c].astype(float)
            if difference:
                row, t = np.diff(v), t - v[-1]
            else:
                row = v
            m, s = row.mean(), row.std()
            if np.all(row == row[0]):  # a constant row counts as exactly constant
                m, s = row[0], 0.0
            s = 1.0 if s == 0 else s
            if standardize:
                row, t = (row - m) / s, (t - m) / s
            rows.append(row)
            targets.append(t)
            last.append(v[-1])
            mean.append(m)
            std.append(s)
    col = lambda a: np.array(a).reshape(-1, 1)  # noqa: E731
    return np.array(rows), np.array(targets), col(last), col(mean), col(std)


@pytest.fixture
def X():
    rng = np.random.default_rng(3)
    return np.cumsum(rng.normal(size=(30, 4)), axis=0) * [1.0, 10.0, 1000.0, 0.1]


CASES = [  # cols, lookback_win, pred_win, skip_observation
    ([0], 3, 1, 0),
    ([0, 2, 1], 4, 1, 2),
    ([3, 1], 5, 3, 0),
    ([1], 2, 4, 1),
    ([0, 1], [2, 4], 2, 0),
    ([2, 0], [[1, 3], 2], 1, 1),
]


@pytest.mark.parametrize("cols, lookback_win, P, S", CASES)
@pytest.mark.parametrize(
    "cls, difference, standardize",
    [
        (LocalizedFlatten, False, False),
        (NormalizedFlatten, False, True),
        (DifferenceFlatten, True, False),
        (DifferenceNormalizedFlatten, True, True),
    ],
)
def test_rows_targets_and_inverse_match_the_definition(
    X, cls, difference, standardize, cols, lookback_win, P, S
):
    kwargs = dict(lookback_win=lookback_win, pred_win=P)
    if cls is not DifferenceNormalizedFlatten:
        kwargs["skip_observation"] = S
    else:
        S = 0
    est = cls(cols, list(cols), **kwargs).fit(X)
    rows, targets = est.transform(X)
    r_rows, r_targets, r_last, r_mean, r_std = ref_rows(
        X, cols, lookback_win, P, S, difference, standardize
    )
    np.testing.assert_allclose(rows, r_rows, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(targets, r_targets, rtol=1e-12, atol=1e-12)
    if difference:
        np.testing.assert_array_equal(est._x_last, r_last)
    if standardize:
        np.testing.assert_allclose(est._x_mean, r_mean, rtol=1e-12)
        np.testing.assert_allclose(est._x_std, r_std, rtol=1e-12)
    # the inverse of the targets gives back the future values of every series
    _, future, *_ = ref_rows(X, cols, lookback_win, P, S)
    np.testing.assert_allclose(est.inverse_transform(targets), future, rtol=1e-12, atol=1e-9)
    # predictions may come as one flat vector
    np.testing.assert_allclose(est.inverse_transform(targets.ravel()), future, atol=1e-9)


def test_worked_examples():
    a = np.array([1, 2, 4, 7, 11.0])
    b = np.array([10, 20, 30, 40, 50.0])
    est = DifferenceFlatten([0, 1], [0, 1], lookback_win=2, pred_win=2).fit(np.c_[a, b])
    rows, targets = est.transform(np.c_[a, b])
    np.testing.assert_array_equal(rows, [[1], [10], [2], [10]])
    np.testing.assert_array_equal(est._x_last, [[2], [20], [4], [30]])
    np.testing.assert_array_equal(targets, [[2, 5], [10, 20], [3, 7], [10, 20]])

    x = np.array([[1], [3], [6], [10], [15.0]])
    est = DifferenceNormalizedFlatten([0], [0], 3).fit(x)
    rows, targets = est.transform(x)
    np.testing.assert_array_equal(rows, [[-1, 1], [-1, 1]])
    np.testing.assert_array_equal(targets, [[3], [3]])
    np.testing.assert_array_equal(est.inverse_transform([3, 3]), [[10], [15]])

    # a window 1, 2, 3: mean 2, population std sqrt(2/3); sqrt(6) inverts to 4
    est = NormalizedFlatten([0], [0], 3).fit(np.array([[1], [2], [3], [4.0]]))
    est.transform(np.array([[1], [2], [3], [4.0]]))
    np.testing.assert_allclose(est._x_std, [[np.sqrt(2 / 3)]])
    np.testing.assert_allclose(est.inverse_transform([np.sqrt(6)]), [[4.0]])


def test_localized_keeps_integers_and_normalized_gives_floats():
    X = np.c_[np.arange(1, 7), np.arange(10, 70, 10)]
    rows, targets = LocalizedFlatten([0, 1], [0, 1], 2, 2).fit(X).transform(X)
    assert rows.dtype == targets.dtype == X.dtype
    np.testing.assert_array_equal(rows, [[1, 2], [10, 20], [2, 3], [20, 30], [3, 4], [30, 40]])
    np.testing.assert_array_equal(targets[:2], [[3, 4], [30, 40]])
    rows, targets = NormalizedFlatten([0], [0], 2).fit(X).transform(X[:5])
    assert rows.dtype == np.float64
    np.testing.assert_array_equal(rows, [[-1, 1]] * 3)


@pytest.mark.parametrize("dtype", [np.float16, np.float32, np.longdouble])
def test_normalized_rows_keep_the_float_type_of_the_data(dtype):
    X = np.array([[0.7, 1], [0.7, 3], [0.7, 5], [1.7, 8], [2.2, 9]], dtype=dtype)
    est = NormalizedFlatten([0, 1], [0, 1], 3).fit(X)
    rows, targets = est.transform(pd.DataFrame(X))
    assert rows.dtype == targets.dtype == est._x_mean.dtype == est._x_std.dtype == dtype
    want = NormalizedFlatten([0, 1], [0, 1], 3).fit(X.astype(float))
    want_rows, want_targets = want.transform(X.astype(float))
    np.testing.assert_allclose(rows.astype(float), want_rows, atol=2e-3)
    np.testing.assert_allclose(targets.astype(float), want_targets, rtol=2e-3)
    assert est._x_std[0, 0] == 1.0  # the constant first window of column 0
    np.testing.assert_array_equal(rows[0], [0, 0, 0])
    np.testing.assert_allclose(est.inverse_transform(targets).astype(float),
                               X[3:].reshape(-1, 1).astype(float), rtol=2e-3)


@pytest.mark.parametrize("value", [0.1, 0.7, 3.3])
def test_constant_rows_are_only_shifted(value):
    # numpy's mean of three equal values can miss the value by one ulp; such a
    # row must still get deviation 1 rather than a tiny one that blows it up.
    X = np.array([[value]] * 3 + [[value + 1.0]])
    est = NormalizedFlatten([0], [0], 3).fit(X)
    rows, targets = est.transform(X)
    np.testing.assert_array_equal(rows, [[0.0, 0.0, 0.0]])
    np.testing.assert_allclose(targets, [[1.0]])
    assert est._x_std[0, 0] == 1.0
    np.testing.assert_allclose(est.inverse_transform(targets), [[value + 1.0]])


def test_lookback_one_normalizes_to_zero_rows():
    X = np.array([[4.0], [7.0], [5.0]])
    rows, targets = NormalizedFlatten([0], [0]).fit(X).transform(X)
    np.testing.assert_array_equal(rows, [[0.0], [0.0]])
    np.testing.assert_array_equal(targets, [[3.0], [-2.0]])


@pytest.mark.parametrize(
    "cls", [NormalizedFlatten, DifferenceFlatten, DifferenceNormalizedFlatten]
)
def test_inverse_uses_the_latest_transform_and_refuses_other_row_counts(X, cls):
    est = cls([0, 1], [0, 1], lookback_win=3).fit(X)
    with pytest.raises(NotFittedError, match="transform"):
        est.inverse_transform(np.zeros(4))
    _, first_targets = est.transform(X)
    _, targets = est.transform(X[10:])
    _, future, *_ = ref_rows(X[10:], [0, 1], 3, 1)
    np.testing.assert_allclose(est.inverse_transform(targets), future, atol=1e-9)
    # lower and upper bounds inverted after one transform share the statistics
    np.testing.assert_allclose(
        est.inverse_transform(targets + 1) - est.inverse_transform(targets - 1),
        2 * getattr(est, "_x_std", np.ones_like(targets)),
        atol=1e-9,
    )
    # predictions for the rows of the first transform, or a single row, are refused
    for wrong in (first_targets, targets[:1], targets[:-2]):
        with pytest.raises(ValueError, match="most recent transform"):
            est.inverse_transform(wrong)


def test_localized_inverse_reshapes_only():
    est = LocalizedFlatten([0], [0], pred_win=3)
    np.testing.assert_array_equal(est.inverse_transform(np.arange(6)), [[0, 1, 2], [3, 4, 5]])
    est.pred_win = 1.0
    assert est.inverse_transform(np.arange(6)).shape == (6, 1)
    est.pred_win = 3
    with pytest.raises(ValueError):
        est.inverse_transform(np.arange(7))


def test_difference_lookback_one_gives_empty_rows_and_full_targets():
    x = np.array([[1.0, 10.0], [3.0, 20.0], [6.0, 40.0], [10.0, 70.0]])
    est = DifferenceFlatten([0, 1], [0, 1], pred_win=2).fit(x)
    rows, targets = est.transform(x)
    assert rows.shape == (4, 0)
    np.testing.assert_array_equal(est._x_last, [[1], [10], [3], [20]])
    np.testing.assert_array_equal(targets, [[2, 5], [10, 30], [3, 7], [20, 50]])
    np.testing.assert_array_equal(est.inverse_transform(targets),
                                  [[3, 6], [20, 40], [6, 10], [40, 70]])


@pytest.mark.parametrize("lookback_win", [1, [1, 1]])
def test_standardized_differences_refuse_windows_of_one_row(X, lookback_win):
    # a window of one row holds no difference: its mean and deviation are undefined
    est = DifferenceNormalizedFlatten([0, 1], [0, 1], lookback_win=lookback_win).fit(X)
    with pytest.raises(ValueError, match="at least 2"):
        est.transform(X)
    assert not hasattr(est, "_x_last")
    est = DifferenceNormalizedFlatten([0, 1], [0, 1], lookback_win=3).fit(X)
    est.set_params(lookback_win=lookback_win)
    with pytest.raises(ValueError, match="at least 2"):
        est.transform(X)


@pytest.mark.parametrize("cls", [LocalizedFlatten, NormalizedFlatten, DifferenceFlatten,
                                 DifferenceNormalizedFlatten])
def test_lookbacks_and_horizons_without_per_series_rows(X, cls):
    est = cls([0, 1], [0, 1], lookback_win=-1).fit(X)  # the flat form holds no windows
    with pytest.raises(IndexError):
        est.transform(X)
    est.set_params(lookback_win=0)
    with pytest.raises(Exception, match="TAVORITSLIBS0033E"):
        est.transform(X)
    # pred_win 0: one series fails as a reshape (ValueError), several as an index error
    est.set_params(lookback_win=3, pred_win=0)
    with pytest.raises(IndexError):
        est.transform(X)
    with pytest.raises(ValueError):
        cls([0], [0], lookback_win=3, pred_win=0).fit(X).transform(X)


@pytest.mark.parametrize("cls", [LocalizedFlatten, NormalizedFlatten, DifferenceFlatten,
                                 DifferenceNormalizedFlatten])
@pytest.mark.parametrize("targets", [[1, 0], [0], [0, 2], []])
def test_targets_must_equal_features(cls, targets):
    with pytest.raises(Exception, match=MSG_35):
        cls([0, 1], targets)
    with pytest.raises(Exception, match=MSG_35):
        cls([0, 1, 2], [0, 1])


def test_construction_settings():
    est = LocalizedFlatten([0, 1], [0, 1], 5)
    assert est._input_data_dim == (None, 2) and est._output_data_dim == (None, 10)
    assert LocalizedFlatten([], [])._output_data_dim == (None, 0)
    assert LocalizedFlatten([3, 3], [3, 3]).look_ahead_fcol_index == []
    for cls in (LocalizedFlatten, NormalizedFlatten, DifferenceFlatten,
                DifferenceNormalizedFlatten):
        est = cls([0], [0])
        assert (est.lookback_win, est.pred_win, est.skip_observation) == (1, 1, 0)
        assert isinstance(est, (lft.TimeTensorTransformer, TargetTransformer))
    # both call forms of NormalizedFlatten: with and without skip_observation
    assert NormalizedFlatten([0], [0], 3, 1).skip_observation == 0
    assert NormalizedFlatten([0], [0], 3, 1, 2).skip_observation == 2
    with pytest.raises(TypeError):
        DifferenceNormalizedFlatten([0], [0], 3, 1, 2)
    assert "skip_observation" not in DifferenceNormalizedFlatten([0], [0]).get_params()


def test_skip_observation_and_smallest_input(X):
    full = DifferenceFlatten([0], [0], 3).fit(X).transform(X)[0]
    skipped = DifferenceFlatten([0], [0], 3, skip_observation=2).fit(X).transform(X)[0]
    np.testing.assert_array_equal(skipped, full[2:])
    one = DifferenceFlatten([0], [0], 3, pred_win=2, skip_observation=1).fit(X[:6])
    assert one.transform(X[:6])[0].shape == (1, 2)


def test_frames_object_data_and_ignored_y(X):
    est = NormalizedFlatten([0, 1], [0, 1], 4).fit(X)
    expected = est.transform(X)
    for data, y in ((pd.DataFrame(X), None), (X.astype(object), X[:, 0]), (X, "ignored")):
        for got, want in zip(est.transform(data, y), expected):
            np.testing.assert_allclose(got, want)


def test_window_errors_reach_the_caller(X):
    est = NormalizedFlatten([0], [0], 3)
    with pytest.raises(NotFittedError):
        est.transform(X)
    est.fit(X)
    with pytest.raises(ValueError):
        est.transform(X[:, :2])
    with pytest.raises(Exception, match="TAVORITSLIBS0029E"):
        est.transform(X[:3])
    est.set_params(lookback_win=-1)
    with pytest.raises(IndexError):
        est.transform(X)
    est.set_params(lookback_win=3, pred_win=0)
    with pytest.raises(ValueError):
        est.transform(X)


@pytest.mark.parametrize("cls", [LocalizedFlatten, NormalizedFlatten, DifferenceFlatten,
                                 DifferenceNormalizedFlatten])
def test_pickle_and_clone_keep_settings_and_state(X, cls):
    est = cls([0, 2], [0, 2], 4, 2).fit(X)
    _, targets = est.transform(X)
    restored = pickle.loads(pickle.dumps(est))
    np.testing.assert_array_equal(restored.inverse_transform(targets),
                                  est.inverse_transform(targets))
    assert clone(est).get_params() == est.get_params()


def test_module_declares_the_flatteners():
    expected = {
        "NormalizedFlatten": (("TimeTensorTransformer", "TargetTransformer"),
                              ["feature_col_index", "target_col_index", "lookback_win",
                               "pred_win", "skip_observation"]),
        "DifferenceNormalizedFlatten": (("DifferenceFlatten",),
                                        ["feature_col_index", "target_col_index",
                                         "lookback_win", "pred_win"]),
        "LocalizedFlattenX": (("TimeTensorTransformer", "TargetTransformer"),
                              ["feature_col_index", "target_col_index", "look_ahead_fcol_index",
                               "lookback_win", "pred_win", "skip_observation"]),
        "NormalizedFlattenX": (("TimeTensorTransformer", "TargetTransformer"),
                               ["feature_col_index", "target_col_index", "lookback_win",
                                "pred_win", "skip_observation"]),
    }
    for name, (bases, params) in expected.items():
        cls = getattr(lft, name)
        assert tuple(b.__name__ for b in cls.__bases__) == bases
        assert list(inspect.signature(cls).parameters) == params
    for name in ("LocalizedFlatten", "DifferenceFlatten", "DifferenceFlattenX"):
        assert issubclass(getattr(lft, name), TargetTransformer)


@pytest.mark.parametrize("cls", [LocalizedFlatten, NormalizedFlatten, DifferenceFlatten])
def test_objects_without_skip_observation_use_no_skipped_rows(X, cls):
    est = cls([0, 1], [0, 1], 3, 2).fit(X)
    expected = est.transform(X)
    del est.skip_observation  # as saved before skipped rows existed
    for got, want in zip(est.transform(X), expected):
        np.testing.assert_array_equal(got, want)
    est.pred_win = 0
    with pytest.raises(IndexError):  # several series: numpy's index error
        est.transform(X)


def _doubled_windows(cls):
    """``cls`` whose windowing cuts the doubled series (a subclass's own n_transform)."""
    def n_transform(self, X, y=None):
        return cls.n_transform(self, np.asarray(X) * 2.0, y)
    return type("Doubled" + cls.__name__, (cls,), {"n_transform": n_transform})


# the rows come from the windows of the object's own windowing, also on the
# stateless pair, and the inverse maps the targets back to the doubled series
@pytest.mark.parametrize("cls, difference, standardize", [
    (LocalizedFlatten, False, False),
    (NormalizedFlatten, False, True),
    (DifferenceFlatten, True, False),
    (DifferenceNormalizedFlatten, True, True),
])
@pytest.mark.parametrize("cols, lookback_win, P", [([0, 2], 3, 1), ([1, 3, 0], [2, 4, 1], 2)])
def test_rows_come_from_the_objects_own_windowing(X, cls, difference, standardize, cols,
                                                   lookback_win, P):
    est = _doubled_windows(cls)(cols, cols, lookback_win=lookback_win, pred_win=P).fit(X)
    rows, targets, *_ = ref_rows(2.0 * X, cols, lookback_win, P, 0, difference, standardize)
    _, future, *_ = ref_rows(2.0 * X, cols, lookback_win, P)
    for (got_rows, got_targets), state in [(est.transform(X), None),
                                           est._transform_with_state(X)]:
        np.testing.assert_allclose(got_rows, rows, rtol=1e-12, atol=1e-12)
        np.testing.assert_allclose(got_targets, targets, rtol=1e-12, atol=1e-12)
        np.testing.assert_allclose(est._inverse_with_state(got_targets, state), future,
                                   rtol=1e-12, atol=1e-9)
