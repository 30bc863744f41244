"""Window layouts of the small-data window transformers, held to direct numpy references."""
import pickle

import numpy as np
import pytest
from sklearn.base import clone

from tavori_ts_libs.sklearn.small_data_standard_row_mean_center_transformers import (
    MultiWindowOp,
    RowCenterOp,
)
from tavori_ts_libs.sklearn.small_data_window_transformers import (
    SmallDataWindowTargetTransformer,
    SmallDataWindowTransformer,
)

X = np.arange(14.0).reshape(7, 2) * np.array([1.0, 10.0])


def _value(row, col):
    return X[row, col] if 0 <= row < X.shape[0] else np.nan


@pytest.mark.parametrize("L", [1, 3])
def test_lag_rows_step_by_step_with_nan_before_the_start(L):
    got = SmallDataWindowTransformer(lookback_window=L).fit(X).transform(X)
    want = np.array([[_value(r - L + 1 + s, c) for s in range(L) for c in range(2)] for r in range(7)])
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("H", [1, 2])
def test_target_rows_follow_each_row_and_need_no_fit(H):
    got = SmallDataWindowTargetTransformer(prediction_horizon=H).transform(X=X)
    want = np.array([[_value(r + 1 + s, c) for s in range(H) for c in range(2)] for r in range(7)])
    np.testing.assert_array_equal(got, want)


def test_multi_window_training_pairs_are_series_major():
    y = X[:, ::-1]
    windows, targets = MultiWindowOp(lookback_window=3, prediction_horizon=2).fit_transform(X, y)
    positions = range(3, 6)  # windows with three rows before and two target rows after
    np.testing.assert_array_equal(
        windows, [[X[p - 3 + s, c] for c in range(2) for s in range(3)] for p in positions]
    )
    np.testing.assert_array_equal(
        targets, [[y[p + h, c] for h in range(2) for c in range(2)] for p in positions]
    )


def test_multi_window_without_targets_gives_one_window_per_row():
    op = MultiWindowOp(lookback_window=3)
    windows, targets = op.fit_transform(X)
    assert targets is None and windows.shape == (7, 6)
    edge = lambda r, c: X[max(r, 0), c]  # noqa: E731 - rows before the start repeat the first row
    np.testing.assert_array_equal(
        windows, [[edge(r - 2 + s, c) for c in range(2) for s in range(3)] for r in range(7)]
    )
    np.testing.assert_array_equal(op.transform(X), windows)


def test_multi_window_refuses_too_short_data_and_bad_settings():
    with pytest.raises(ValueError, match="lookback_window 5 and prediction_horizon 1"):
        MultiWindowOp(lookback_window=5).fit_transform(X[:5], X[:5])
    with pytest.raises(ValueError, match="lookback_window must be an integer"):
        MultiWindowOp(lookback_window=0).fit(X)


@pytest.mark.parametrize("lookback, means", [(3, [[1.0, 4.0], [2.0, 5.0]]), (None, [[2.5], [3.5]])])
def test_row_center_by_block_and_inverse(lookback, means):
    rows = np.array([[0.0, 1, 2, 3, 4, 5], [1, 2, 3, 4, 5, 6]])
    y = np.array([[10.0, 20], [30, 40]])
    op = RowCenterOp(lookback_window=lookback, random_state=0)
    centred, centred_y = op.fit_transform(rows, y)
    means = np.array(means)
    block = 6 // means.shape[1]
    np.testing.assert_allclose(centred, rows - np.repeat(means, block, axis=1))
    np.testing.assert_allclose(op.inverse_transform(centred_y), y)
    np.testing.assert_allclose(op.inverse_transform(centred_y, X=rows), y)
    np.testing.assert_allclose(op.transform(rows), centred)


def test_row_center_refuses_a_width_that_is_no_multiple_of_the_window():
    with pytest.raises(ValueError, match="multiple of lookback_window"):
        RowCenterOp(lookback_window=4).fit(np.zeros((2, 6)))


@pytest.mark.parametrize(
    "est",
    [
        SmallDataWindowTransformer(lookback_window=2),
        SmallDataWindowTargetTransformer(prediction_horizon=2),
        MultiWindowOp(lookback_window=2, prediction_horizon=1),
        RowCenterOp(lookback_window=2, random_state=3),
    ],
)
def test_estimator_conventions(est):
    twin = clone(est).set_params(**est.get_params())
    assert twin.get_params() == est.get_params()
    est.fit(X if not isinstance(est, RowCenterOp) else np.zeros((3, 4)))
    restored = pickle.loads(pickle.dumps(est))
    assert restored.n_features_in_ == est.n_features_in_
