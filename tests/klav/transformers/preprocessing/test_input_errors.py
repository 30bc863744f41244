"""Ordinary mistakes in the input of the lag-window transformers give errors that
name the argument and what is allowed, and the fitted state follows
scikit-learn's conventions."""
import numpy as np
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.utils.validation import check_is_fitted

from tavori_ts_libs.klav.transformers.preprocessing import lag_feature_transforms as lft

X = np.arange(1.0, 61.0).reshape(20, 3) + np.sin(np.arange(60.0)).reshape(20, 3)

MAKERS = {
    "TimeTensorTransformer": lambda **kw: lft.TimeTensorTransformer([0, 1], [0], **kw),
    "Flatten": lambda **kw: lft.Flatten([0, 1], [0], **kw),
    "LocalizedFlatten": lambda **kw: lft.LocalizedFlatten([0, 1], [0, 1], **kw),
    "NormalizedFlatten": lambda **kw: lft.NormalizedFlatten([0, 1], [0, 1], **kw),
    "DifferenceFlatten": lambda **kw: lft.DifferenceFlatten([0, 1], [0, 1], **kw),
    "DifferenceFlattenX": lambda **kw: lft.DifferenceFlattenX([0, 1, 2], [0], **kw),
    "SummaryStatistics": lambda **kw: lft.SummaryStatistics([0, 1], [0], n_jobs=1, **kw),
}


@pytest.mark.parametrize("name", MAKERS)
@pytest.mark.parametrize("settings, error, message", [
    ({"lookback_win": 5.0}, TypeError, "^lookback_win must be an integer"),
    ({"lookback_win": 5, "pred_win": 2.0}, TypeError, "^pred_win must be an integer, got 2.0"),
])
def test_non_integer_window_settings_are_named(name, settings, error, message):
    with pytest.raises(error, match=message):
        MAKERS[name](**settings).fit(X).transform(X)


@pytest.mark.parametrize("make, setting, column", [
    (lambda: lft.TimeTensorTransformer([0, 7], [0]), "feature_col_index", 7),
    (lambda: lft.Flatten([0, 1], [-4]), "target_col_index", -4),
    (lambda: lft.Flatten(np.array([0, 1]), np.array([3])), "target_col_index", 3),
    (lambda: lft.Flatten([0], [0], look_ahead_fcol_index=[1, 5]), "look_ahead_fcol_index", 5),
    (lambda: lft.LocalizedFlatten([0, 4], [0, 4]), "feature_col_index", 4),
    (lambda: lft.DifferenceNormalizedFlatten([3], [3]), "feature_col_index", 3),
    (lambda: lft.DifferenceFlattenX([0, 1, 6], [0]), "feature_col_index", 6),
    (lambda: lft.SummaryStatistics([0, 3], [0], n_jobs=1), "feature_col_index", 3),
])
def test_columns_outside_the_data_are_named(make, setting, column):
    transformer = make().set_params(lookback_win=4)
    with pytest.raises(IndexError, match=rf"^{setting} holds column {column}, but X has 3 "):
        transformer.fit(X).transform(X)


@pytest.mark.parametrize("make, lookback_win", [
    (lambda: lft.TimeTensorTransformer([0, 7], [0]), 0),
    (lambda: lft.Flatten([0, 1], [5]), 0),
    (lambda: lft.LocalizedFlatten([0, 4], [0, 4]), 0),
    (lambda: lft.NormalizedFlatten([0, 4], [0, 4]), 0),
    (lambda: lft.DifferenceFlatten([0, 4], [0, 4]), 0),
    (lambda: lft.RandomTimeTensorTransformer([0, 7], [0]), 0),
    (lambda: lft.RandomTimeTensorTransformer([0, 7], [0]), -1),
])
def test_a_look_back_that_cuts_no_windows_is_named_before_the_columns(make, lookback_win):
    # the look-back error comes from cutting the windows, before any column is selected
    transformer = make().set_params(lookback_win=lookback_win).fit(X)
    with pytest.raises(Exception, match="TAVORITSLIBS0033E"):
        transformer.transform(X)


def test_columns_given_as_arrays_inside_the_data_pass():
    flatten = lft.Flatten(np.array([0, 1]), np.array([-1]), lookback_win=4)
    rows, targets = flatten.fit(X).transform(X)
    assert rows.shape == (16, 8) and targets.shape == (16, 1)


@pytest.mark.parametrize("name", MAKERS)
def test_nan_in_the_data_is_named_as_x(name):
    holed = X.copy()
    holed[3, 1] = np.nan
    with pytest.raises(ValueError, match="^Input X contains NaN"):
        MAKERS[name](lookback_win=5).fit(holed)
    with pytest.raises(ValueError, match="^Input X contains NaN"):
        MAKERS[name](lookback_win=5).fit(X).transform(holed)


@pytest.mark.parametrize("name", MAKERS)
def test_three_dimensional_input_is_refused_as_such(name):
    with pytest.raises(ValueError, match=r"X must be a 2-D array .* got 3 dimensions"):
        MAKERS[name](lookback_win=5).fit(X[:, :, None])
    # the row count of the shape is checked first: one row is too few for a window
    with pytest.raises(Exception, match="TAVORITSLIBS0029E"):
        MAKERS[name](lookback_win=5).fit(X[None])


def test_shape_check_tests_rows_only():
    check = lft.TimeTensorTransformer([0], [0])._check_meta_data
    assert check((6, 3, 2)) is None
    with pytest.raises(Exception, match="TAVORITSLIBS0029E"):
        check((1, 3, 2))


@pytest.mark.parametrize("name", MAKERS)
def test_fitted_state_conventions(name):
    transformer = MAKERS[name](lookback_win=5)
    with pytest.raises(NotFittedError):
        transformer.transform(X)
    with pytest.raises(NotFittedError):
        check_is_fitted(transformer)
    transformer.fit(X)
    check_is_fitted(transformer)
    assert transformer.n_features_in_ == 3
    with pytest.raises(ValueError, match="TAVORITSLIBS0032E"):
        transformer.transform(X[:, :2])


@pytest.mark.parametrize("cls, kwargs", [
    (lft.SummaryStatistics, {}),
    (lft.HigherOrderStatistics, {}),
    (lft.TimeSeriesFeatureUnion, {}),
    (lft.customTimeSeriesFeatures, {"func_list": ["mean_change", "identity"],
                                    "pd_func_list": ["mean", "kurt"]}),
])
@pytest.mark.parametrize("as_other", [
    lambda a: a.astype(">f8"),                     # other byte order
    lambda a: a.astype(str),                       # numeric text
], ids=["big_endian", "numeric_text"])
def test_feature_extractors_read_other_encodings_of_numbers(cls, kwargs, as_other):
    def rows(data):
        return cls([0, 1], [0], lookback_win=5, n_jobs=1, **kwargs).fit(data).transform(data)[0]

    np.testing.assert_allclose(np.asarray(rows(as_other(X)), dtype=float), rows(X))


def test_feature_extractors_refuse_text_that_is_not_a_number():
    text = X.astype(str)
    text[7, 1] = "seven"
    with pytest.raises(ValueError, match="X holds text that is not a number"):
        lft.HigherOrderStatistics([0, 1], [0], lookback_win=5, n_jobs=1).fit(text).transform(text)


def _fitted_then(**settings):
    transformer = lft.Flatten([0, 1], [0], lookback_win=3).fit(X)
    return transformer.set_params(**settings)


HOLED = X.copy()
HOLED[2, 1] = np.nan


@pytest.mark.parametrize("call, error, fragment", [
    # the checks of fit and transform come before the integer check
    (lambda: lft.TimeTensorTransformer([0], [0], lookback_win=2.0).transform(X), NotFittedError,
     "not fitted"),
    (lambda: lft.Flatten([0], [0], lookback_win=2.0).fit(HOLED), ValueError, "contains NaN"),
    (lambda: _fitted_then(lookback_win=0.0).transform(X), Exception, "TAVORITSLIBS0033E"),
    (lambda: _fitted_then(pred_win=1.0).transform(X[:, :2]), ValueError, "TAVORITSLIBS0032E"),
    (lambda: _fitted_then(pred_win=1.0).transform(X), TypeError, "^pred_win must be an integer"),
    # so do Flatten's checks of the per-feature look-backs
    (lambda: lft.Flatten([0, 1], [0], lookback_win=[[0], 3]).fit(HOLED), ValueError,
     "contains NaN"),
    (lambda: lft.Flatten([0, 1], [0], lookback_win=[0, 3]).fit(HOLED), ValueError,
     "contains NaN"),
    (lambda: lft.Flatten([0, 1], [0], lookback_win=[[0], 3]).fit(X), IndexError,
     "a lag must be at least 1"),
], ids=["not fitted", "NaN at fit", "look-back 0.0", "column count", "integer check last",
        "NaN before a lag of 0", "NaN before a look-back of 0", "lag of 0"])
def test_added_checks_come_after_the_data_checks(call, error, fragment):
    with pytest.raises(error, match=fragment):
        call()


def test_a_float_look_back_of_minus_one_or_less_gives_the_flat_form():
    flat = lft.TimeTensorTransformer([0, 2], [0], lookback_win=-1).fit(X).transform(X)
    got = lft.TimeTensorTransformer([0, 2], [0], lookback_win=-1.0).fit(X).transform(X)
    for a, b in zip(got, flat):
        np.testing.assert_array_equal(a, b)
    rows, _ = lft.Flatten([0, 2], [0], lookback_win=-2.5).fit(X).transform(X)
    np.testing.assert_array_equal(rows, flat[0].reshape(-1, 1))
    # the per-series flatteners have no flat form: their index error stays
    with pytest.raises(IndexError):
        lft.LocalizedFlatten([0], [0], lookback_win=-1.0).fit(X).transform(X)
