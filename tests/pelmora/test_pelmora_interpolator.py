"""Previous / fill / next interpolation, held to pandas fills."""
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from tavori_ts_libs.pelmora.pelmora_interpolator import PelMoraInterpolator

DATA = np.array([[np.nan, 1.0], [2.0, np.nan], [np.nan, 3.0], [4.0, np.nan]])


@pytest.mark.parametrize("kind, want", [
    ("prev", pd.DataFrame(DATA).ffill().fillna(-5.0).values),
    ("next", pd.DataFrame(DATA).bfill().fillna(-5.0).values),
    ("fill", np.where(np.isnan(DATA), 7.0, DATA)),
])
def test_fills_like_pandas(kind, want):
    before = DATA.copy()
    imp = PelMoraInterpolator(interpolator_type=kind, default_value=-5.0, imputer_fill_value=7.0)
    np.testing.assert_array_equal(imp.fit_transform(DATA), want)
    np.testing.assert_array_equal(DATA, before)
    assert pickle.loads(pickle.dumps(imp)).transform(DATA).shape == (4, 2)
    assert clone(imp).get_params()["interpolator_type"] == kind


@pytest.mark.parametrize("fill_type, want", [("mean", [3.0, 2.0]), ("median", [3.0, 2.0])])
def test_fill_with_fitted_statistics(fill_type, want):
    imp = PelMoraInterpolator(interpolator_type="fill", imputer_fill_type=fill_type).fit(DATA)
    np.testing.assert_array_equal(imp.transform(DATA)[[0, 1], [0, 1]], want)


def test_time_column_orders_the_rows_is_never_filled_and_moves():
    # rows out of time order: the previous value follows the time column
    data = np.array([[3.0, np.nan], [1.0, 10.0], [2.0, 20.0], [np.nan, np.nan]])
    imp = PelMoraInterpolator(ts_icol_loc=0).fit(data)
    np.testing.assert_array_equal(imp.transform(data), [[3, 20], [1, 10], [2, 20], [np.nan, 20]])
    moved = PelMoraInterpolator(ts_icol_loc=0, ts_ocol_loc=1).fit(data).transform(data)
    np.testing.assert_array_equal(moved[:, 1], data[:, 0])
    appended = PelMoraInterpolator(ts_icol_loc=0, append_tranform=True).fit(data).transform(data)
    np.testing.assert_array_equal(appended[:, :2], data)
    np.testing.assert_array_equal(appended[:, 2], [20, 10, 20, 20])


def test_missing_marker_and_errors():
    data = np.array([[1.0], [-1.0], [3.0]])
    np.testing.assert_array_equal(
        PelMoraInterpolator(missing_val_identifier=-1.0).fit_transform(data), [[1], [1], [3]])
    assert data[1, 0] == -1.0
    with pytest.raises(NotFittedError):
        PelMoraInterpolator().transform(data)
    with pytest.raises(ValueError, match="interpolator_type"):
        PelMoraInterpolator(interpolator_type="linear").fit(data)
    with pytest.raises(ValueError, match="ts_icol_loc"):
        PelMoraInterpolator(ts_icol_loc=3).fit(data)
    with pytest.raises(ValueError, match="columns"):
        PelMoraInterpolator().fit(data).transform(np.zeros((2, 2)))
