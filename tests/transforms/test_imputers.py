"""The imputer catalogue: named front-ends, default list, filtering and names."""
import inspect
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.ensemble import RandomForestRegressor
from sklearn.impute import KNNImputer

from tavori_ts_libs.klav.imputers import decomposition_imputers as dec
from tavori_ts_libs.klav.imputers.extended_iterative_imputer import ExtendedIterativeImputer
from tavori_ts_libs.klav.imputers.interpolators import PreMLImputer
from tavori_ts_libs.transforms import imputers as cat
from tavori_ts_libs.transforms.imputers import IMPUTER_DISPLAY_NAMES, TavoriTSImputer

LIST_ORDER = ["previous", "fill", "next", "pca", "kernel_pca", "truncated_svd", "incremental_pca",
              "flatten_iterative", "flatten_knn", "predictive", "polynomial", "spline", "cubic",
              "akima", "linear", "barycentric", "quadratic"]
DEFAULT_OBJECTS = {  # class -> the parameters that default to an object, and its type
    "pca": {"base_imputer": PreMLImputer}, "kernel_pca": {"base_imputer": PreMLImputer},
    "truncated_svd": {"base_imputer": PreMLImputer}, "incremental_pca": {"base_imputer": PreMLImputer},
    "flatten_iterative": {"base_imputer": PreMLImputer, "model_imputer": ExtendedIterativeImputer},
    "flatten_knn": {"base_imputer": PreMLImputer, "model_imputer": KNNImputer},
    "predictive": {"base_imputer": PreMLImputer, "base_model": RandomForestRegressor},
}
MAX_POSITIONAL = {"previous": 5, "next": 5, "fill": 7, "pca": 12, "kernel_pca": 11, "truncated_svd": 10,
                  "incremental_pca": 11, "flatten_iterative": 6, "flatten_knn": 6, "predictive": 8,
                  "polynomial": 4, "spline": 4, "cubic": 3, "quadratic": 3, "akima": 3, "linear": 3,
                  "barycentric": 3}


def test_default_list_classes_order_and_names():
    imputers = TavoriTSImputer.get_default_imputer_list()
    assert [type(i).__name__ for i in imputers] == LIST_ORDER
    assert all(type(i).__module__ == "tavori_ts_libs.transforms.imputers" for i in imputers)
    assert list(IMPUTER_DISPLAY_NAMES)[:4] == ["previous", "fill", "next", "flatten_iterative"]
    assert set(IMPUTER_DISPLAY_NAMES) == set(LIST_ORDER)
    names = {type(i).__name__: TavoriTSImputer.get_display_name(i) for i in imputers}
    assert names["barycentric"] == "Barycentric" and names["kernel_pca"] == "KernelPCA"
    assert TavoriTSImputer.get_imputer_name(imputers[0]) == "previous_imputer"
    assert TavoriTSImputer.get_imputer_name(5) == "int_imputer"
    with pytest.raises(KeyError):
        TavoriTSImputer.get_display_name(PreMLImputer())


def test_keyword_routing():
    kw = {"ts_icol_loc": 0, "missing_val_identifier": -1.0, "ts_ocol_loc": 1, "default_value": 2.0,
          "imputer_fill_type": "mean", "imputer_fill_value": 9.0}
    given = dict(kw)
    imputers = TavoriTSImputer.get_default_imputer_list(**given)
    assert given == kw
    previous, fill, nxt = imputers[:3]
    assert (fill.imputer_fill_type, fill.imputer_fill_value) == ("mean", 9.0)
    assert (previous.imputer_fill_type, nxt.imputer_fill_value) == ("value", 0.0)
    assert all(i.ts_ocol_loc == 1 and i.default_value == 2.0 for i in imputers[:3])
    assert all(i.ts_icol_loc == 0 and i.missing_val_identifier == -1.0 for i in imputers)
    assert all(i.time_column == 0 and i.missing_values == -1.0 for i in imputers[3:])
    assert [i.interpolator_type for i in imputers[:3]] == ["prev", "fill", "next"]


@pytest.mark.parametrize("kw", [{"append_tranform": True}, {"enable_fillna": False}, {"order": 2}])
def test_keywords_some_constructor_refuses(kw):
    with pytest.raises(TypeError):
        TavoriTSImputer.get_default_imputer_list(**kw)
    with pytest.raises(TypeError):
        TavoriTSImputer.get_default_imputer_list(kw)


def test_default_objects_are_shared_and_fits_leave_them_alone():
    first = TavoriTSImputer.get_default_imputer_list()
    second = TavoriTSImputer.get_default_imputer_list()
    for a, b in zip(first, second):
        for name, kind in DEFAULT_OBJECTS.get(type(a).__name__, {}).items():
            default = inspect.signature(type(a).__init__).parameters[name].default
            assert isinstance(default, kind)
            assert getattr(a, name) is getattr(b, name) is default
    assert first[3].base_imputer is not first[4].base_imputer
    assert first[3].base_imputer.get_params() == PreMLImputer().get_params()
    assert first[9].base_model.get_params()["n_estimators"] == 10
    assert first[7].model_imputer.random_state == 1
    given = PreMLImputer(random_state=4)
    assert cat.pca(base_imputer=given).base_imputer is given
    # instances fit copies: the shared objects keep no fitted state
    X = np.column_stack([np.sin(np.arange(60) / 4), np.cos(np.arange(60) / 5)])
    X[[7, 20, 33], 0] = np.nan
    shared = [vars(getattr(first[k], name)).copy() for k, name in
              ((3, "base_imputer"), (7, "model_imputer"), (8, "model_imputer"), (9, "base_model"))]
    for k in (3, 7, 8, 9):
        assert not np.isnan(first[k].fit(X).transform(X)).any()
    assert shared == [vars(getattr(first[k], name)) for k, name in
                      ((3, "base_imputer"), (7, "model_imputer"), (8, "model_imputer"), (9, "base_model"))]


@pytest.mark.parametrize("name", LIST_ORDER)
def test_front_end_signatures_and_sklearn_clone(name):
    cls = getattr(cat, name)
    params = list(inspect.signature(cls.__init__).parameters)[1:]
    assert len(params) == MAX_POSITIONAL[name]
    assert cls.__bases__[0].__module__ != cls.__module__ and len(cls.__bases__) == 1
    with pytest.raises(TypeError):
        cls(*([None] * (MAX_POSITIONAL[name] + 1)))
    imp = cls(missing_val_identifier=-7.0)
    for copy in (clone(imp), pickle.loads(pickle.dumps(imp))):
        assert copy.missing_val_identifier == -7.0 and type(copy) is cls


def test_front_end_hands_parameters_to_its_base():
    imp = cat.pca(ts_icol_loc=0)
    assert (imp.time_column, imp.order, imp.n_components, imp.svd_solver, imp.random_state) == (0, 5, 3, "auto", 42)
    assert imp.base_imputer.time_column == -1
    assert cat.polynomial().kwargs == {"order": 5} and cat.spline().kwargs == {"order": 3}
    c = cat.cubic(0, -999.0)
    assert (c.time_column, c.missing_values, c.ts_icol_loc, c.missing_val_identifier) == (0, -999.0, 0, -999.0)
    p = cat.predictive(1, np.nan, True, 5, 3, 0.5)
    assert (p.max_iter, p.tol) == (3, 0.5)
    f = cat.fill()
    assert (f.imputer_fill_type, f.imputer_fill_value) == ("value", 0.0)
    assert isinstance(cat.truncated_svd(), dec.TruncatedSVDImputer)


def test_filtered_imputer_list():
    imputers = TavoriTSImputer.get_default_imputer_list()
    picked = TavoriTSImputer.filtered_imputer_list(imputers, ["linear", "previous"])
    assert picked == [imputers[0], imputers[14]]
    assert TavoriTSImputer.filtered_imputer_list(imputers, []) == []
    assert TavoriTSImputer.filtered_imputer_list(imputers, ["nothing"]) == []
    with pytest.raises(TypeError):
        TavoriTSImputer.filtered_imputer_list(imputers, 3)
