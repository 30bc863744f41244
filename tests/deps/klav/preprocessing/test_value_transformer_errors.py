"""Ordinary mistakes in the input of the value transformers and the
stationarizer give errors that name X and what is allowed, and the fitted state
follows scikit-learn's conventions."""
import numpy as np
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.utils.validation import check_is_fitted

from tavori_ts_libs.deps.klav.preprocessing import transformer as vt

rng = np.random.default_rng(3)
X = np.cumsum(rng.normal(size=(60, 3)), axis=0) + 50.0

LEARNING = [vt.MeanDivision, vt.MeanSubtraction, vt.MeanDivisionLog, vt.MeanSubtractionLog,
            vt.TSMinMaxScaler, vt.TSStandardScaler, vt.DataStationarizer]
STATELESS = [vt.Log, vt.Sqrt, vt.Reciprocal, vt.Anscombe, vt.Fisher, vt.SoftPlus]


@pytest.mark.parametrize("cls", LEARNING + STATELESS)
def test_one_dimensional_input_names_the_shape_wanted(cls):
    # IndexError is the error a 1-D X has always given; the message now says why
    with pytest.raises(IndexError, match=r"X must be a 2-D array .*X\.reshape\(-1, 1\)"):
        cls().fit(X[:, 0]).transform(X[:, 0])


@pytest.mark.parametrize("cls", LEARNING)
def test_learning_transformers_follow_the_fitted_state_conventions(cls):
    transformer = cls()
    with pytest.raises(NotFittedError):
        transformer.transform(X)
    with pytest.raises(NotFittedError):
        check_is_fitted(transformer)
    transformer.fit(X)
    check_is_fitted(transformer)
    assert transformer.n_features_in_ == 3


def test_stationarizer_keeps_to_the_columns_seen_by_fit():
    transformer = vt.DataStationarizer().fit(X)
    with pytest.raises(ValueError, match="X has 2 columns, but .* was fitted on 3 columns"):
        transformer.transform(X[:, :2])


@pytest.mark.parametrize("cls", [c for c in LEARNING if c is not vt.DataStationarizer])
def test_column_transformers_take_another_column_count_holding_the_fitted_columns(cls):
    """Only the fitted columns are read, so X may be narrower or wider; a column
    missing from X is an IndexError, and a negative position, which would name
    another series in another width, needs the fitted width."""
    fitted = cls([0, 1], [1]).fit(X)
    wide = np.c_[X, X[:, :1] * 7.0]
    np.testing.assert_allclose(fitted.transform(X[:, :2]), fitted.transform(X)[:, :2])
    np.testing.assert_allclose(fitted.transform(wide)[:, :3], fitted.transform(X))
    with pytest.raises(IndexError, match="fitted on column 1, but X has 1 columns"):
        fitted.transform(X[:, :1])
    from_end = cls([0], [-1]).fit(X)
    with pytest.raises(ValueError, match="X has 2 columns, but .* was fitted on 3 columns"):
        from_end.transform(X[:, :2])


@pytest.mark.parametrize("cls", STATELESS)
def test_transformers_that_learn_nothing_count_as_fitted(cls):
    check_is_fitted(cls())


def test_xy_scaler_before_fit():
    with pytest.raises(NotFittedError):
        vt.MinMaxXYScaler().transform(X)
    scaler = vt.StandardXYScaler().fit(X, X[:, :1])
    check_is_fitted(scaler)
    assert scaler.n_features_in_ == 3
