"""Exogenous flatteners: per-series target rows joined to the exogenous window."""
import inspect
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import (
    DifferenceFlatten,
    DifferenceFlattenX,
    Flatten,
    LocalizedFlatten,
    LocalizedFlattenX,
    NormalizedFlatten,
    NormalizedFlattenX,
)

# class, attribute of its per-series flattener, per-series class, (difference, standardize)
CLASSES = [
    (LocalizedFlattenX, "tmp_localized_flatten_", LocalizedFlatten, (False, False)),
    (DifferenceFlattenX, "tmp_difference_flatten_", DifferenceFlatten, (True, False)),
    (NormalizedFlattenX, "tmp_localized_flatten_", NormalizedFlatten, (False, True)),
]


def span(lookback_win):
    if not isinstance(lookback_win, list):
        return lookback_win
    return max(max(e) + 1 if isinstance(e, list) else e for e in lookback_win)


def ref_joined(X, F, T, A, lookback_win, P, difference, standardize):
    """Row per (window, target): the target's own row, then the window's exogenous values."""
    L = span(lookback_win)
    per_feature = lookback_win if isinstance(lookback_win, list) else [lookback_win] * len(F)
    target_span = max(span(per_feature[F.index(t)]) for t in T) if isinstance(
        lookback_win, list) else L
    rows, targets, future = [], [], []
    for e in range(L, X.shape[0] - P + 1):
        if A:
            exo = X[e:e + P][:, A].ravel()
        elif not isinstance(lookback_win, list):  # the window step by step
            exo = X[e - L:e][:, [f for f in F if f not in T]].ravel()
        else:
            exo = np.concatenate([
                X[e - np.array(w), f] if isinstance(w, list) else X[e - w:e, f]
                for f, w in zip(F, per_feature) if f not in T
            ])
        for t in T:
            v = X[e - target_span:e, t]
            y = X[e:e + P, t]
            future.append(y)
            row = np.diff(v) if difference else v
            y = y - v[-1] if difference else y
            if standardize:
                s = row.std() or 1.0
                row, y = (row - row.mean()) / s, (y - row.mean()) / s
            rows.append(np.concatenate([row, exo]))
            targets.append(y)
    return np.array(rows), np.array(targets), np.array(future)


@pytest.fixture
def X():
    return np.cumsum(np.random.default_rng(11).normal(size=(25, 5)), axis=0)


CASES = [  # F, T, A, lookback_win, pred_win
    ([0, 1, 2], [0, 1], [], 3, 1),
    ([0, 1, 2], [0], [], [3, 5, 2], 1),
    ([0, 1, 2, 4], [2, 0], [], 4, 2),
    ([0, 1, 2], [0, 1], [], [2, 6, 3], 3),
    ([2, 0, 1], [0, 2], [], [5, 3, [1, 2]], 1),
    ([0, 1], [0, 1], [3, 4], 4, 2),
    ([0, 1, 2], [0, 1], [3], [3, 4, 2], 1),
]


@pytest.mark.parametrize("F, T, A, lookback_win, P", CASES)
@pytest.mark.parametrize("cls, attr, inner, mode", CLASSES)
def test_joined_rows_targets_and_inverse(X, cls, attr, inner, mode, F, T, A, lookback_win, P):
    if A and cls is NormalizedFlattenX:
        pytest.skip("NormalizedFlattenX takes no look-ahead columns")
    kwargs = {"look_ahead_fcol_index": A} if A else {}
    est = cls(F, T, lookback_win=lookback_win, pred_win=P, **kwargs).fit(X)
    assert type(getattr(est, attr)) is inner and type(est.tmp_flatten_) is Flatten
    rows, targets = est.transform(X)
    r_rows, r_targets, future = ref_joined(X, F, T, A, lookback_win, P, *mode)
    np.testing.assert_allclose(rows, r_rows, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(targets, r_targets, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(est.inverse_transform(targets), future, atol=1e-9)


@pytest.mark.parametrize(
    "F, T, lookback_win, flatten_features, diff_lb, flatten_lb, t, f",
    [
        ([0, 1, 2], [0], [3, 5, 2], [1, 2], [3], [5, 2], 2, 0),
        ([0, 1, 2], [0], 4, [1, 2], 4, 4, 0, 0),
        ([0, 1, 2], [0, 1], [2, 6, 3], [2], [2, 6], [3], 0, 3),
        ([2, 0, 1], [0, 2], [5, 3, 4], [1], [5, 3], [4], 0, 1),
    ],
)
@pytest.mark.parametrize("cls, attr, inner, mode", CLASSES)
def test_column_and_lookback_split(cls, attr, inner, mode, F, T, lookback_win,
                                   flatten_features, diff_lb, flatten_lb, t, f):
    X = np.random.default_rng(0).normal(size=(12, 3))
    est = cls(F, T, lookback_win=lookback_win).fit(X)
    assert est.flatten_features_ == flatten_features
    assert est.diff_lookback_win_ == diff_lb and est.flatten_lookback_win_ == flatten_lb
    assert getattr(est, attr).skip_observation == t and est.tmp_flatten_.skip_observation == f
    assert getattr(est, attr).feature_col_index == T == getattr(est, attr).target_col_index
    # both blocks cut the same windows
    n_windows = len(est.tmp_flatten_.transform(X)[0])
    assert len(est.transform(X)[0]) == n_windows * len(T)


def test_exogenous_row_repeated_per_target_series():
    X = np.arange(30.0).reshape(10, 3)
    rows, _ = LocalizedFlattenX([0, 1, 2], [0, 1], lookback_win=2).fit(X).transform(X)
    assert rows.shape == (16, 4)
    np.testing.assert_array_equal(rows[0], [0, 3, 2, 5])
    np.testing.assert_array_equal(rows[1], [1, 4, 2, 5])
    np.testing.assert_array_equal(rows[0::2, 2:], rows[1::2, 2:])


def test_look_ahead_replaces_the_exogenous_history():
    X = np.arange(50.0).reshape(10, 5)
    est = LocalizedFlattenX([0, 1, 2], [0, 1], [3], lookback_win=2, pred_win=2).fit(X)
    assert est.flatten_features_ == [] and est.flatten_lookback_win_ == 2
    rows, _ = est.transform(X)
    # target window (2 values) then column 3 over the two predicted rows; column 2 nowhere
    np.testing.assert_array_equal(rows[0], [0, 5, 13, 18])
    # features equal to targets fit with look-ahead columns
    DifferenceFlattenX([0, 1], [0, 1], [3], lookback_win=3).fit(X)


@pytest.mark.parametrize("cls", [LocalizedFlattenX, DifferenceFlattenX])
def test_look_ahead_with_longer_exogenous_lookback_is_refused_at_fit(cls):
    X = np.random.default_rng(1).normal(size=(20, 4))
    est = cls([0, 1, 2], [0, 1], [3], lookback_win=[3, 3, 6])
    with pytest.raises(ValueError, match="different numbers of windows"):
        est.fit(X)
    assert not hasattr(est, "tmp_flatten_")
    # a shorter exogenous look-back lines up and is accepted
    cls([0, 1, 2], [0, 1], [3], lookback_win=[3, 4, 2]).fit(X).transform(X)


@pytest.mark.parametrize("cls, attr, inner, mode", CLASSES)
@pytest.mark.parametrize("settings, rows, error, fragment", [
    # the row check of the inner fits comes before the integer check
    ({"lookback_win": 20.0}, 8, Exception, "TAVORITSLIBS0029E"),
    # so does the column split
    ({"feature_col_index": [0], "lookback_win": 2.0}, 8, Exception,
     "feature columns should be larger"),
    ({"lookback_win": 2.0}, 8, TypeError, "^lookback_win must be an integer"),
    ({"lookback_win": [2, 3.0, 2]}, 8, TypeError, "lookback_win entry 1"),
    ({"pred_win": 1.0}, 8, TypeError, "^pred_win must be an integer"),
    # a text as targets is checked as a set of columns first
    ({"target_col_index": "abc"}, 8, Exception, "are not present in"),
    ({"target_col_index": 5}, 8, TypeError, "target_col_index must be a list"),
])
def test_settings_are_checked_in_order(cls, attr, inner, mode, settings, rows, error, fragment):
    settings = {"feature_col_index": [0, 1, 2], "target_col_index": [0], **settings}
    est = cls(**settings)
    with pytest.raises(error, match=fragment) as raised:
        est.fit(np.zeros((rows, 3)))
    if error is Exception:
        assert type(raised.value) is Exception


@pytest.mark.parametrize("cls", [LocalizedFlattenX, DifferenceFlattenX])
def test_too_few_rows_come_before_the_look_ahead_refusal(cls):
    est = cls([0, 1, 2], [0], [2], lookback_win=[3, 6, 2])
    with pytest.raises(Exception, match="TAVORITSLIBS0029E"):
        est.fit(np.zeros((6, 3)))
    with pytest.raises(ValueError, match="different numbers of windows"):
        est.fit(np.zeros((10, 3)))


@pytest.mark.parametrize("cls, attr, inner, mode", CLASSES)
def test_outer_skip_observation_is_not_read(cls, attr, inner, mode):
    X = np.random.default_rng(3).normal(size=(12, 3))
    a = cls([0, 1, 2], [0], lookback_win=3).fit(X)
    b = cls([0, 1, 2], [0], lookback_win=3, skip_observation=1.5).fit(X)
    for got, want in zip(a.transform(X), b.transform(X)):
        np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("cls, attr, inner, mode", CLASSES)
def test_setting_errors(cls, attr, inner, mode):
    X = np.random.default_rng(2).normal(size=(20, 4))
    with pytest.raises(Exception, match="feature columns should be larger"):
        cls([0, 1], [0, 1], lookback_win=3).fit(X)
    with pytest.raises(Exception, match="are not present in"):
        cls([0, 1, 2], [3], lookback_win=3).fit(X)
    with pytest.raises(Exception, match="mapping lookback window"):
        cls([0, 1, 2], [0], lookback_win=[3, 4]).fit(X)
    with pytest.raises(Exception, match="`target_col_index` is set to `None`"):
        cls([0, 1, 2], None, lookback_win=3).fit(X)
    est = cls([0, 1, 2], [0], lookback_win=3)
    est.set_params(feature_col_index=None, target_col_index=None)
    with pytest.raises(Exception, match="`feature_col_index` is set to `None`"):
        est.fit(X)
    cls([2, 1], [1, 1], lookback_win=3)._check_meta_data()
    cls([0, 1, 2], [0], lookback_win=(3, 4))._check_window_params()
    with pytest.raises(NotFittedError):
        cls([0, 1, 2], [0], lookback_win=3).transform(X)
    with pytest.raises(NotFittedError):
        cls([0, 1, 2], [0], lookback_win=3).inverse_transform(np.zeros(3))


def test_difference_variant_with_a_single_row_target_lookback():
    # the target block holds no difference, only the exogenous history remains
    X = np.random.default_rng(4).normal(size=(20, 3))
    est = DifferenceFlattenX([0, 1, 2], [0], lookback_win=[1, 4, 4]).fit(X)
    rows, targets = est.transform(X)
    assert est.tmp_difference_flatten_.skip_observation == 3
    np.testing.assert_array_equal(rows[0], np.r_[X[0:4, 1], X[0:4, 2]])
    np.testing.assert_allclose(targets[:, 0], X[4:, 0] - X[3:-1, 0])
    np.testing.assert_allclose(est.inverse_transform(targets), X[4:, [0]])


@pytest.mark.parametrize("cls, attr, inner, mode", CLASSES)
def test_inverse_follows_the_latest_transform(X, cls, attr, inner, mode):
    est = cls([0, 1, 2], [0, 1], lookback_win=4).fit(X)
    est.transform(X)
    _, targets = est.transform(X[8:])
    *_, future = ref_joined(X[8:], [0, 1, 2], [0, 1], [], 4, 1, *mode)
    np.testing.assert_allclose(est.inverse_transform(targets), future, atol=1e-9)
    if mode != (False, False):
        with pytest.raises(ValueError, match="most recent transform"):
            est.inverse_transform(targets[:2])


def test_constructors_and_params():
    for est in (LocalizedFlattenX([0, 1], [0]), DifferenceFlattenX([0, 1], [0], None),
                NormalizedFlattenX([0, 1], [0])):
        assert est.look_ahead_fcol_index == []
        assert (est.lookback_win, est.pred_win, est.skip_observation) == (1, 1, 0)
    # LocalizedFlattenX defaults to an empty list, yet no two objects share one
    assert inspect.signature(LocalizedFlattenX).parameters["look_ahead_fcol_index"].default == []
    a, b = LocalizedFlattenX([0, 1], [0]), LocalizedFlattenX([0, 1], [0], None)
    a.look_ahead_fcol_index.append(2)
    assert b.look_ahead_fcol_index == [] == LocalizedFlattenX([0, 1], [0]).look_ahead_fcol_index
    assert LocalizedFlattenX.__doc__ == NormalizedFlattenX.__doc__ == " "
    assert "look_ahead_fcol_index" not in NormalizedFlattenX([0, 1], [0]).get_params()
    with pytest.raises(TypeError):
        NormalizedFlattenX([0, 1], [0], look_ahead_fcol_index=[2])


@pytest.mark.parametrize("cls, attr, inner, mode", CLASSES)
def test_skip_observation_has_no_effect_refit_rebuilds_and_pickles(X, cls, attr, inner, mode):
    a = cls([0, 1, 2], [0], lookback_win=3).fit(X)
    b = cls([0, 1, 2], [0], lookback_win=3, skip_observation=4).fit(X)
    for got, want in zip(a.transform(X), b.transform(X)):
        np.testing.assert_array_equal(got, want)
    first_inner = getattr(a, attr)
    a.set_params(lookback_win=[4, 2, 3]).fit(X)
    assert getattr(a, attr) is not first_inner and a.diff_lookback_win_ == [4]
    _, targets = a.transform(X)
    restored = pickle.loads(pickle.dumps(a))
    np.testing.assert_array_equal(restored.inverse_transform(targets), a.inverse_transform(targets))
    assert clone(a).get_params() == a.get_params()


def _with_own_inner_transform(cls, attr, inner):
    """``cls`` whose per-series step windows the doubled series through its own
    ``transform`` (its inverse, inherited, gives doubled values back)."""
    doubled = type("Doubled" + inner.__name__, (inner,), {
        "transform": lambda self, X, y=None: inner.transform(self, np.asarray(X) * 2.0, y)})

    def _pre_fit(self, X, y=None):
        cls._pre_fit(self, X, y)
        setattr(self, attr, doubled(**getattr(self, attr).get_params()))
    return type("Own" + cls.__name__, (cls,), {"_pre_fit": _pre_fit})


# a per-series step with its own transform is called on the stateless pair too
# (as a windowed estimator predicts), and its inverse maps the predictions back
@pytest.mark.parametrize("cls, attr, inner, mode", CLASSES)
def test_a_per_series_step_of_its_own_is_called_through_transform(X, cls, attr, inner, mode):
    est = _with_own_inner_transform(cls, attr, inner)([0, 1, 2], [0, 1], lookback_win=3)
    est.fit(X)
    rows, targets = est.transform(X)
    want = est.inverse_transform(targets)
    (state_rows, state_targets), state = est._transform_with_state(X)
    np.testing.assert_array_equal(state_rows, rows)
    np.testing.assert_array_equal(state_targets, targets)
    np.testing.assert_array_equal(est._inverse_with_state(targets, state), want)
