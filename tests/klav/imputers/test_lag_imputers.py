"""Imputers over lag rows (low-rank, flatten, predictive), the extended
iterative imputer and the imputer base."""
import pickle
import warnings

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression

from tavori_ts_libs.klav.imputers.base import TSImputer, fill_remaining, float_table
from tavori_ts_libs.klav.imputers.decomposition_imputers import (
    IncrementalPCAImputer,
    KernelPCAImputer,
    NMFImputer,
    PCAImputer,
    TruncatedSVDImputer,
)
from tavori_ts_libs.klav.imputers.extended_iterative_imputer import ExtendedIterativeImputer
from tavori_ts_libs.klav.imputers.flatten_imputers import FlattenIterativeImputer, FlattenKNNImputer
from tavori_ts_libs.klav.imputers.interpolators import PreMLImputer
from tavori_ts_libs.klav.imputers.predictive_imputer import PredictiveImputer

IMPUTERS = [
    PCAImputer, KernelPCAImputer, TruncatedSVDImputer, IncrementalPCAImputer, NMFImputer,
    FlattenIterativeImputer, FlattenKNNImputer,
    lambda **kw: PredictiveImputer(base_model=LinearRegression(), **kw),
]
IDS = ["pca", "kernel_pca", "svd", "ipca", "nmf", "flat_iter", "flat_knn", "predictive"]


def _seasonal(n=240, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    truth = np.c_[5 + np.sin(2 * np.pi * t / 12), 20 + 0.05 * t + np.cos(2 * np.pi * t / 12)]
    truth += 0.05 * rng.standard_normal(truth.shape)
    gappy = truth.copy()
    gappy[rng.random(truth.shape) < 0.1] = np.nan
    gappy[100:106, 0] = np.nan
    return truth, gappy


@pytest.fixture(autouse=True)
def _quiet():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        yield


@pytest.mark.parametrize("make", IMPUTERS, ids=IDS)
def test_fills_gaps_keeps_known_values_and_beats_the_column_mean(make):
    truth, gappy = _seasonal()
    before = gappy.copy()
    out = make().fit(gappy).transform(gappy)
    np.testing.assert_array_equal(gappy, before)  # the caller's data is untouched
    missing = np.isnan(gappy)
    assert out.shape == gappy.shape and np.isfinite(out).all()
    np.testing.assert_array_equal(out[~missing], gappy[~missing])
    err = np.sqrt(np.mean((out[missing] - truth[missing]) ** 2))
    mean_fill = np.broadcast_to(np.nanmean(gappy, axis=0), gappy.shape)
    assert err < 0.5 * np.sqrt(np.mean((mean_fill[missing] - truth[missing]) ** 2))


@pytest.mark.parametrize("make", IMPUTERS, ids=IDS)
def test_sklearn_conventions(make):
    truth, gappy = _seasonal(60)
    imp = make(missing_values=-1.0, order=3)
    with pytest.raises(NotFittedError):
        imp.transform(gappy)
    marked = np.where(np.isnan(gappy), -1.0, gappy)
    imp.fit(marked)
    assert imp.n_features_in_ == 2 and imp.base_imputer is None
    out = imp.transform(marked)
    assert np.isfinite(out).all() and (out != -1.0).all()
    np.testing.assert_array_equal(out, pickle.loads(pickle.dumps(imp)).transform(marked))
    assert clone(imp).get_params().keys() == imp.get_params().keys()
    with pytest.raises(ValueError, match="columns"):
        imp.transform(marked[:, :1])


@pytest.mark.parametrize("make", IMPUTERS, ids=IDS)
def test_series_shorter_than_a_lag_row_falls_back_to_the_base_imputer(make):
    short = np.array([[1.0], [np.nan], [3.0]])
    out = make(order=5).fit(short).transform(short)
    np.testing.assert_allclose(out, [[1.0], [2.0], [3.0]])


@pytest.mark.parametrize("make", IMPUTERS, ids=IDS)
@pytest.mark.parametrize("column", [np.full(20, np.nan), np.where(np.arange(20) % 6 == 3, np.nan, 0.0)],
                         ids=["all_missing", "zeros_with_gaps"])
def test_a_column_of_zeros_or_nothing_fills_with_zeros(make, column):
    out = make().fit(column.reshape(-1, 1)).transform(column.reshape(-1, 1))
    np.testing.assert_array_equal(out, np.zeros((20, 1)))


@pytest.mark.parametrize("make", IMPUTERS, ids=IDS)
def test_nullable_pandas_columns_are_filled_like_float_ones(make):
    import pandas as pd

    truth, gappy = _seasonal(60)
    frame = pd.DataFrame(gappy).astype("Float64")
    np.testing.assert_array_equal(make().fit(frame).transform(frame), make().fit(gappy).transform(gappy))


def test_given_base_imputer_is_cloned_not_fitted_in_place():
    truth, gappy = _seasonal(60)
    base = PreMLImputer(random_state=3)
    imp = PCAImputer(base_imputer=base).fit(gappy)
    imp.transform(gappy)
    assert not hasattr(base, "default_options") and imp.base_imputer_ is not base
    assert imp.base_imputer_.random_state == 3


@pytest.mark.parametrize("kw, name", [({"order": 0}, "order"), ({"n_components": 0}, "n_components")])
def test_settings_are_checked_at_fit(kw, name):
    with pytest.raises(ValueError, match=name):
        PCAImputer(**kw).fit(np.zeros((5, 1)))


def test_low_rank_iteration_improves_on_its_start():
    truth, gappy = _seasonal()
    missing = np.isnan(gappy)
    one = PCAImputer(max_iter=1, order=12, tol=0.0).fit(gappy).transform(gappy)
    many = PCAImputer(max_iter=10, order=12, tol=0.0).fit(gappy)
    out = many.transform(gappy)
    assert many.n_iter_ == 10

    def rmse(a):
        return np.sqrt(np.mean((a[missing] - truth[missing]) ** 2))

    assert rmse(out) < rmse(one)


def test_extended_iterative_imputer_keeps_empty_columns_and_iterates():
    rng = np.random.default_rng(1)
    base = rng.standard_normal((80, 1))
    Z = np.c_[base, 2 * base, -base, np.full((80, 1), np.nan)]
    truth = Z.copy()
    Z[rng.random(Z.shape) < 0.15] = np.nan
    Z[:, 3] = np.nan
    imp = ExtendedIterativeImputer(random_state=1)
    out = imp.fit_transform(Z)
    assert out.shape == Z.shape and imp.n_iter_ > 0
    np.testing.assert_array_equal(out[:, 3], 0.0)
    missing = np.isnan(Z[:, :3])
    np.testing.assert_allclose(out[:, :3][missing], truth[:, :3][missing], atol=0.05)
    assert imp.transform(Z).shape == Z.shape
    assert imp.fit_transform(np.array([1.0, np.nan, 3.0])).shape == (3, 1)


def test_base_helpers():
    data = np.array([[1, -9], [-9, 2]])
    table = float_table(data, -9)
    assert table.dtype == np.float64 and np.isnan(table[1, 0]) and data[1, 0] == -9
    np.testing.assert_array_equal(fill_remaining(np.array([[np.nan, np.inf], [2.0, np.nan]])),
                                  [[2.0, 0.0], [2.0, 0.0]])
    assert TSImputer().fit(np.zeros((3, 4))).n_features_in_ == 4


@pytest.mark.parametrize("make", [FlattenIterativeImputer, FlattenKNNImputer], ids=["iter", "knn"])
def test_flatten_transform_leaves_the_fitted_tabular_imputer_alone(make):
    """Each transform fits its own copy, so threads sharing one fitted imputer
    cannot refit it under one another."""
    truth, gappy = _seasonal(60)
    imp = make(order=3).fit(gappy)
    fitted = imp.model_imputer_
    first = imp.transform(gappy)
    assert imp.model_imputer_ is fitted and not hasattr(fitted, "n_features_in_")
    np.testing.assert_array_equal(imp.transform(gappy[:40]), make(order=3).fit(gappy).transform(gappy[:40]))
    np.testing.assert_array_equal(imp.transform(gappy), first)


@pytest.mark.parametrize("make", IMPUTERS, ids=IDS)
def test_none_is_refused_naming_x(make):
    with pytest.raises(ValueError, match="X must be a one- or two-dimensional table of numbers; got None"):
        make().fit(None)
