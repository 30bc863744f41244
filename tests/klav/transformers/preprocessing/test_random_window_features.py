"""Random window sampling and random feature bundles."""
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from tavori_ts_libs.klav.transformers.feature_engineering.timeseries import function_map
from tavori_ts_libs.klav.transformers.preprocessing import lag_feature_transforms as lft


def series(n_rows, n_cols=3, seed=0):
    return np.random.default_rng(seed).normal(size=(n_rows, n_cols))


@pytest.mark.parametrize("n_rows, n_intervals, count", [
    (100, "sqrt", 10), (100, "log", 4), (1000, "sqrt", 31), (1000, "log", 6),
    (10, 0.25, 2), (100, 0.001, 1), (100, 0.29, 28), (100, np.float32(0.5), 50),
    (20, 1.0, 20),
])
def test_number_of_drawn_windows(n_rows, n_intervals, count):
    est = lft.RandomTimeTensorTransformer([0], [1], lookback_win=3, n_intervals=n_intervals,
                                          random_state=0)
    _x, _y = est.fit(series(n_rows)).transform(series(n_rows))
    assert _x.shape == (count, 3, 1) and _y.shape == (count, 1)


@pytest.mark.parametrize("lookback_win", [3, 3.0])  # the draw's check comes before the integer one
@pytest.mark.parametrize("n_intervals", [5, 0, 0.0, 1.5, "SQRT", None])
def test_unsupported_n_intervals(n_intervals, lookback_win):
    X = series(30)
    est = lft.RandomTimeTensorTransformer([0], [1], lookback_win=3, n_intervals=n_intervals).fit(X)
    est.lookback_win = lookback_win
    with pytest.raises(ValueError, match="TAVORITSLIBS0034E"):
        est.transform(X)


def test_drawn_windows_are_sorted_real_windows():
    X = np.arange(200.0).reshape(100, 2)  # row r holds 2r and 2r + 1
    est = lft.RandomTimeTensorTransformer([1, 0], [0], lookback_win=4, pred_win=3,
                                          n_intervals=0.5, random_state=3).fit(X)
    _x, _y = est.transform(X)
    assert _x.shape == (50, 4, 2) and _y.shape == (50, 3, 1)
    ends = _y[:, 0, 0] / 2  # first target row of each window
    assert np.all(np.diff(ends) >= 0) and ends.min() >= 4 and ends.max() <= 97
    assert len(np.unique(ends)) < 50  # drawn with replacement
    for window, target, end in zip(_x, _y, ends.astype(int)):
        np.testing.assert_array_equal(window, X[end - 4:end][:, [1, 0]])
        np.testing.assert_array_equal(target[:, 0], X[end:end + 3, 0])


def test_seeded_draws_repeat_and_frames_equal_arrays():
    X = series(60)
    est = lft.RandomTimeTensorTransformer([0, 1], [2], lookback_win=5, random_state=7).fit(X)
    first = est.transform(X)
    for again in (est.transform(X), est.transform(pd.DataFrame(X), y=X[:, 0])):
        for a, b in zip(first, again):
            np.testing.assert_array_equal(a, b)
    state = np.random.RandomState(1)
    est.set_params(random_state=state)
    a, b = est.transform(X)[0], est.transform(X)[0]
    assert not np.array_equal(a, b)  # the instance advances


def test_shortest_series_and_pred_win_zero():
    X = series(4)
    est = lft.RandomTimeTensorTransformer([0], [1], lookback_win=3, random_state=0).fit(X)
    _x, _y = est.transform(X)
    assert _x.shape == (2, 3, 1)
    np.testing.assert_array_equal(_x[0], _x[1])
    np.testing.assert_array_equal(_y, X[[3, 3]][:, [1]])
    est = lft.RandomTimeTensorTransformer([0, 1], [1], lookback_win=3, pred_win=0,
                                          n_intervals=1.0, random_state=0).fit(X)
    _x, _y = est.transform(X)
    assert _x.shape == (4, 3, 2)
    # ends reach the series length; every window's target is its own last row
    np.testing.assert_array_equal(_y[:, 0], _x[:, -1, 1])
    assert {tuple(w[:, 0]) for w in _x} <= {tuple(X[0:3, 0]), tuple(X[1:4, 0])}


def test_predict_transform_is_every_window():
    X = series(30)
    est = lft.RandomTimeTensorTransformer([0, 1], [2], lookback_win=4, random_state=0).fit(X)
    triple = est.predict_transform(X)
    assert len(triple) == 3
    base = lft.TimeTensorTransformer([0, 1], [2], lookback_win=4).fit(X).transform(X)
    for a, b in zip(triple, base):
        np.testing.assert_array_equal(a, b)


def test_random_transformer_errors():
    X = series(20)
    est = lft.RandomTimeTensorTransformer([0], [1], lookback_win=4)
    with pytest.raises(NotFittedError):
        est.transform(X)
    est.fit(X)
    with pytest.raises(ValueError, match="TAVORITSLIBS0032E"):
        est.transform(series(20, n_cols=4))
    with pytest.raises(Exception, match="TAVORITSLIBS0029E"):
        est.transform(X[:4])
    est.set_params(lookback_win=0)
    with pytest.raises(Exception, match="TAVORITSLIBS0033E"):
        est.transform(X)


@pytest.fixture
def fixed_draw(monkeypatch):
    """Make the feature draw return the lists of ``draw.result``."""
    def draw(n):
        draw.calls.append(n)
        return draw.result
    draw.calls = []
    draw.result = (["mean", "max"], ["trend_slop"])
    monkeypatch.setattr(function_map, "get_random_featureset", draw)
    return draw


@pytest.mark.parametrize("result, baseline, func_list", [
    ((["mean"], ["trend_slop"]), "identity", ["trend_slop", "identity"]),
    ((["mean"], ["identity", "trend_slop"]), "identity", ["identity", "trend_slop"]),
    ((["mean"], []), "identity", ["identity"]),
    ((["mean"], ["trend_slop"]), None, ["trend_slop"]),
])
def test_bundle_and_baseline(fixed_draw, result, baseline, func_list):
    fixed_draw.result = result
    est = lft.RandomTimeSeriesFeatures([0], [1], lookback_win=4, n_random_features=5,
                                       baseline_feature=baseline).fit(series(20))
    assert fixed_draw.calls == [5]
    assert est.func_list == func_list and est.pd_func_list == ["mean"]


@pytest.mark.parametrize("result, error", [
    ((["mean"],), ValueError),  # one list where two are expected
    (None, TypeError),
])
def test_malformed_draw_keeps_its_own_error(fixed_draw, result, error):
    # the draw's failure is not reported as a bad n_random_features
    fixed_draw.result = result
    est = lft.RandomTimeSeriesFeatures([0], [1], lookback_win=4, n_random_features=3)
    with pytest.raises(error) as info:
        est.fit(series(20))
    assert "n_random_features" not in str(info.value)


def test_bundle_is_drawn_once_and_travels_with_the_object(fixed_draw):
    X = series(40)
    est = lft.RandomTimeSeriesFeatures([0, 1], [2], lookback_win=4, n_jobs=1,
                                       random_state=0).fit(X)
    funcs, aggs = est.func_list, est.pd_func_list
    est.set_params(n_random_features=9)
    est.fit(series(30))
    assert est.func_list is funcs and est.pd_func_list is aggs and fixed_draw.calls == [3]
    rows = est.predict_transform(X)[0]
    again = pickle.loads(pickle.dumps(est))
    np.testing.assert_array_equal(again.predict_transform(X)[0], rows)
    assert clone(est).func_list is None


def test_feature_rows_of_training_and_prediction_windows(fixed_draw):
    X = series(50)
    est = lft.RandomTimeSeriesFeatures([0, 1], [2], lookback_win=5, pred_win=2, n_jobs=2,
                                       random_state=4).fit(X)
    # per window column: trend_slop, identity (5 values), mean, max
    rows, targets = est.predict_transform(X)
    assert rows.shape == (44, 16) and targets.shape == (44, 2)
    assert est._output_data_dim == (None, 32)
    np.testing.assert_allclose(rows[0, 1:6], X[0:5, 0])
    np.testing.assert_allclose(rows[0, 6:8], [X[0:5, 0].mean(), X[0:5, 0].max()])
    np.testing.assert_allclose(rows[0, 8], function_map.trend_slop(X[0:5, 1]))
    train_rows, train_targets = est.transform(X)
    assert train_rows.shape == (7, 16) and train_targets.shape == (7, 2)
    # each training row is one of the prediction rows
    for row in train_rows:
        assert np.isclose(rows, row).all(axis=1).any()


def test_random_features_with_the_real_draw():
    np.random.seed(5)
    X = series(40)
    est = lft.RandomTimeSeriesFeatures([0], [1], lookback_win=4, n_jobs=1).fit(X)
    assert "identity" in est.func_list
    rows, targets = est.predict_transform(X)
    assert rows.shape[0] == targets.shape[0] == 36


def test_random_features_errors(fixed_draw):
    X = series(30)
    est = lft.RandomTimeSeriesFeatures([0], [1], n_jobs=-1).fit(X)  # default look-back 1
    assert est.n_jobs == 1
    for call in (est.transform, est.predict_transform):
        with pytest.raises(Exception, match="TAVORITSLIBS0030E"):
            call(X)
    with pytest.raises(Exception, match="TAVORITSLIBS0030E"):
        est._transform(X, mode="test")
    est.set_params(lookback_win=4)
    with pytest.raises(Exception, match="Not Supported..."):
        est._transform(X, mode="test")
    est.set_params(pred_win=0)
    with pytest.raises(Exception, match="TAVORITSLIBS0031E"):
        est.transform(X)
    fixed_draw.result = (["mean"],)
    with pytest.raises(ValueError):
        lft.RandomTimeSeriesFeatures([0], [1], lookback_win=4).fit(X)


@pytest.mark.parametrize("settings, error, fragment", [
    # the draw comes before the integer check of the window settings
    (dict(lookback_win=4.0, n_random_features=-1), ValueError, "n_random_features"),
    (dict(lookback_win=4.0), TypeError, "^lookback_win must be an integer"),
])
def test_random_features_fit_draws_before_the_integer_check(settings, error, fragment):
    est = lft.RandomTimeSeriesFeatures([0], [1], random_state=0, n_jobs=1, **settings)
    with pytest.raises(error, match=fragment):
        est.fit(series(20))
