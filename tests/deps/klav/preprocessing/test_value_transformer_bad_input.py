"""Bad data and settings given to the value transformers and the stationarizer
raise errors that name the argument and what it may be."""
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest
from sklearn.preprocessing import StandardScaler

from tavori_ts_libs.deps.klav.preprocessing import transformer as vt

X = np.abs(np.random.default_rng(0).normal(size=(40, 2))) + 0.1
COLUMN_TRANSFORMERS = [vt.Log, vt.MeanDivision, vt.TSStandardScaler, vt.DataStationarizer]

def _detrending(skip_record):
    """A stationarizer that detrends column 0, as a fit deciding so leaves it."""
    ds = vt.DataStationarizer(skip_record=skip_record)
    ds.clm_index_, ds.clm_decisions_ = [0], [["Detrend"]]
    return ds


# call, exception, message fragment
CASES = [
    pytest.param(lambda: vt.Log().transform(None), TypeError,
                 "X must be an array-like of numbers .* got NoneType", id="pointwise-None"),
    pytest.param(lambda: vt.MeanDivision().fit("abc"), TypeError, "X must be .* got str", id="mean-text"),
    pytest.param(lambda: vt.TSMinMaxScaler().fit(X).transform(3.0), TypeError, "X must be .* got float",
                 id="scaler-number"),
    pytest.param(lambda: vt.SoftPlus().inverse_transform(None), TypeError, "X must be", id="softplus-None"),
    pytest.param(lambda: vt.DataStationarizer().fit(None), TypeError, "X must be", id="stationarizer-None"),
    pytest.param(lambda: vt.TargetColumnsSelector().transform(None), TypeError, "X must be",
                 id="selector-None"),
    pytest.param(lambda: vt.Log().fit(X).transform(np.full((5, 2), np.nan)), ValueError,
                 "Input X contains NaN", id="nan-named"),
    pytest.param(lambda: vt.XYScaler(None).fit(X, X[:, 0]), TypeError,
                 "base_scaler must be a scikit-learn style scaler", id="xy-no-scaler"),
    # y goes to the scaler as it is: None fails with the scaler's own ValueError
    pytest.param(lambda: vt.StandardXYScaler().fit(X, None), ValueError,
                 "y must be the target data, .* got None", id="xy-y-None"),
    pytest.param(lambda: vt.DataStationarizer(skip_record=1.5).fit_transform(X, None), TypeError,
                 r"skip_record must be an int .* got 1\.5", id="skip-record-float"),
    pytest.param(lambda: _detrending(-1)._transform(X), ValueError,
                 "skip_record must be 0 or more .* got -1", id="skip-record-negative"),
    pytest.param(lambda: vt.DataStationarizer(alpha="a").fit(X), TypeError,
                 "alpha must be a number between 0 and 1", id="alpha-text"),
    pytest.param(lambda: vt.DataStationarizer().fit(X).transform(X[:5], True, "a"), TypeError,
                 "lookback_win must be an int", id="lookback-text"),
    pytest.param(lambda: vt.TargetColumnsSelector([5]).transform(X), IndexError,
                 "target_columns holds column 5, but X has 2 columns", id="selector-outside"),
]

# a selector setting that is no list of positions: selecting columns with it
# raises NumPy's IndexError
SELECTOR_SETTINGS = [
    pytest.param("a", id="text"),
    pytest.param(1.0, id="float"),
    pytest.param({0}, id="set"),
]


@pytest.mark.parametrize("target_columns", SELECTOR_SETTINGS)
def test_selector_setting_that_is_no_list_is_an_index_error(target_columns):
    with pytest.raises(IndexError, match="target_columns must be a list of column positions"):
        vt.TargetColumnsSelector(target_columns).transform(X)


@pytest.mark.parametrize("call, error, fragment", CASES)
def test_bad_input_names_the_argument(call, error, fragment):
    with pytest.raises(error, match=fragment):
        call()


# an X that is no matrix, given where it is used without validation: the
# refusal is also the error of that use (selecting columns of a NumPy scalar
# raises IndexError; a number or None has no shape to read)
UNCHECKED = [
    pytest.param(lambda: vt.SoftPlus().inverse_transform(None), AttributeError, id="softplus-None"),
    pytest.param(lambda: vt.SoftPlus().inverse_transform(2.0), AttributeError, id="softplus-float"),
    pytest.param(lambda: vt.SoftPlus().inverse_transform(np.float64(2)), IndexError,
                 id="softplus-numpy-scalar"),
    pytest.param(lambda: vt.TargetColumnsSelector().transform(np.array(2.0)), IndexError,
                 id="selector-0d"),
    pytest.param(lambda: vt.DataStationarizer().fit(np.float64(2)), IndexError,
                 id="stationarizer-fit-numpy-scalar"),
    pytest.param(lambda: vt.DataStationarizer().fit(X).transform(np.array(2.0)), IndexError,
                 id="stationarizer-transform-0d"),
]


# X is validated before the fitted scalers are looked up, so an unfitted XY
# scaler refuses X that is no matrix with the validation's TypeError
@pytest.mark.parametrize("call", [
    pytest.param(lambda: vt.StandardXYScaler().transform(None), id="transform"),
    pytest.param(lambda: vt.StandardXYScaler().inverse_transform("abc"), id="inverse"),
])
def test_unfitted_xy_scaler_validates_x_first(call):
    with pytest.raises(TypeError, match="X must be an array-like of numbers"):
        call()


# the look-back setting is checked before the training rows are looked up
@pytest.mark.parametrize("lookback_win, error, fragment", [
    (0, ValueError, "value of lookback_win > 0"),
    # a count not above 0 fails the Part's comparison, whatever its number type
    (0.0, ValueError, "value of lookback_win > 0"),
    (Decimal(-2), ValueError, "value of lookback_win > 0"),
    ("a", TypeError, "lookback_win must be an int"),
])
def test_unfitted_stationarizer_checks_lookback_first(lookback_win, error, fragment):
    with pytest.raises(error, match=fragment):
        vt.DataStationarizer().transform(X, True, lookback_win)


@pytest.mark.parametrize("call, error", UNCHECKED)
def test_unvalidated_x_refused_with_the_error_of_its_use(call, error):
    with pytest.raises(error, match="X must be an array-like of numbers") as caught:
        call()
    assert isinstance(caught.value, TypeError)


# column setting, exception, message fragment; IndexError stays the error of a
# column outside X, as selecting it would raise
COLUMN_CASES = [
    (None, TypeError, "must be a list of column positions"),
    (5, TypeError, "must be a list of column positions"),
    ("0", TypeError, "must be a list of column positions"),
    # a position that is no integer: the IndexError of selecting with it
    (["a"], IndexError, "must hold column positions .* got 'a'"),
    ([1.5], IndexError, r"must hold column positions .* got 1\.5"),
    ([True], TypeError, "must hold column positions .* got True: a list of bools would select"),
    ([5], IndexError, r"holds column 5, but X has 2 columns \(positions -2 to 1\)"),
    ([-9], IndexError, "holds column -9, but X has 2 columns"),
]


@pytest.mark.parametrize("cls", COLUMN_TRANSFORMERS)
@pytest.mark.parametrize("setting", ["feature_columns", "target_columns"])
@pytest.mark.parametrize("value, error, fragment", COLUMN_CASES)
def test_column_settings_name_the_setting(cls, setting, value, error, fragment):
    with pytest.raises(error, match=setting + " " + fragment):
        cls(**{setting: value}).fit(X).transform(X)  # pointwise ones check at transform


def _stationarizer_given(feature_columns):
    stationarizer = vt.DataStationarizer().fit(X)
    stationarizer.feature_columns = feature_columns
    return stationarizer


# a column setting that is no list (joined with the other as lists before X is
# read) is refused before a 1-D X, whose columns cannot be selected
@pytest.mark.parametrize("call", [
    pytest.param(lambda x: vt.Sqrt(0, [0]).transform(x), id="pointwise"),
    pytest.param(lambda x: vt.MeanDivision(0, [0]).fit(x), id="mean"),
    pytest.param(lambda x: vt.TSMinMaxScaler(0, [0]).fit(x), id="min-max"),
    pytest.param(lambda x: vt.TSStandardScaler(0, [0]).fit(x), id="standard"),
    pytest.param(lambda x: vt.DataStationarizer(0, [0]).fit(x), id="stationarizer-fit"),
    pytest.param(lambda x: _stationarizer_given(0).transform(x), id="stationarizer-transform"),
])
def test_column_setting_refused_before_a_one_dimensional_x(call):
    with pytest.raises(TypeError, match="feature_columns must be a list of column positions"):
        call(X[:, 0])


@pytest.mark.parametrize("alpha", ["a", None])
def test_a_failing_test_is_reported_before_a_bad_alpha(alpha):
    # alpha is first read by the correction after the tests: too short a
    # series fails in the unit-root test first
    with pytest.raises(ValueError, match="sample size is too short"):
        vt.DataStationarizer(alpha=alpha).fit(X[:3])


@pytest.mark.parametrize("skip_record, rows", [
    (40.0, 40), (Decimal(40), 40), (np.float64(41), 40), (np.bool_(True), 1)])
def test_skipping_every_row_is_refused_whatever_the_number_type(skip_record, rows):
    with pytest.raises(Exception, match="The Number of record to skip should be smaller") as caught:
        _detrending(skip_record)._transform(X[:rows])
    assert caught.type is Exception


# call with an input the transformers take, and the same call with its plain
# equivalent: a pandas Index as a list of positions, a bool as the number 0 or 1
ACCEPTED = [
    pytest.param(lambda: vt.Sqrt(pd.Index([0]), pd.Index([1])).transform(X),
                 lambda: vt.Sqrt([0], [1]).transform(X), id="pointwise-index"),
    pytest.param(lambda: vt.MeanDivision(pd.Index([1]), pd.Index([0])).fit(X).transform(X),
                 lambda: vt.MeanDivision([1], [0]).fit(X).transform(X), id="mean-index"),
    pytest.param(lambda: vt.TargetColumnsSelector(pd.Index([1, 0])).transform(X),
                 lambda: vt.TargetColumnsSelector([1, 0]).transform(X), id="selector-index"),
    pytest.param(lambda: vt.TargetColumnsSelector(1).transform(X),
                 lambda: vt.TargetColumnsSelector([1]).transform(X)[:, 0], id="selector-int"),
    pytest.param(lambda: vt.TargetColumnsSelector(slice(1, None)).transform(X),
                 lambda: vt.TargetColumnsSelector([1]).transform(X), id="selector-slice"),
    pytest.param(lambda: vt.TargetColumnsSelector(...).transform(X),
                 lambda: vt.TargetColumnsSelector([0, 1]).transform(X), id="selector-ellipsis"),
    pytest.param(lambda: vt.DataStationarizer(pd.Index([0]), pd.Index([1])).fit(X).clm_decisions_,
                 lambda: vt.DataStationarizer([0], [1]).fit(X).clm_decisions_, id="stationarizer-index"),
    pytest.param(lambda: vt.DataStationarizer(alpha=True).fit(X).clm_decisions_,
                 lambda: vt.DataStationarizer(alpha=1).fit(X).clm_decisions_, id="alpha-bool"),
    pytest.param(lambda: vt.DataStationarizer(alpha=Fraction(1, 20)).fit(X).clm_decisions_,
                 lambda: vt.DataStationarizer(alpha=0.05).fit(X).clm_decisions_, id="alpha-fraction"),
    pytest.param(lambda: _detrending(True)._transform(X), lambda: _detrending(1)._transform(X),
                 id="skip-record-bool"),
    pytest.param(lambda: vt.DataStationarizer().fit(X).transform(X[:5], True, True),
                 lambda: vt.DataStationarizer().fit(X).transform(X[:5], True, 1), id="lookback-bool"),
]


@pytest.mark.parametrize("call, plain", ACCEPTED)
def test_inputs_taken_as_their_plain_equivalent(call, plain):
    np.testing.assert_equal(call(), plain())


def test_negative_positions_and_a_real_base_scaler_still_work():
    np.testing.assert_allclose(vt.Log([-1], [-1]).fit(X).transform(X), vt.Log([1], [1]).transform(X))
    assert vt.XYScaler(StandardScaler()).fit(X, X[:, :1]).transform(X)[0].shape == X.shape


# X is read as the array it is given (its validation only checks it): a nested
# list fails where its columns are selected (TypeError) or where its column
# count is read from its shape (AttributeError); a data frame fails with
# pandas' own error of the selection
NOT_AN_ARRAY = [
    pytest.param(lambda x: vt.Sqrt().transform(x), TypeError, id="pointwise-transform"),
    pytest.param(lambda x: vt.SoftPlus().transform(x), AttributeError, id="softplus-transform"),
    pytest.param(lambda x: vt.SoftPlus().inverse_transform(x), AttributeError, id="softplus-inverse"),
    pytest.param(lambda x: vt.MeanDivision().fit(x), TypeError, id="mean-fit"),
    pytest.param(lambda x: vt.MeanSubtractionLog().fit(X).transform(x), TypeError, id="mean-transform"),
    pytest.param(lambda x: vt.TSMinMaxScaler().fit(x), AttributeError, id="min-max-fit"),
    pytest.param(lambda x: vt.TSMinMaxScaler().fit(X).transform(x), TypeError, id="min-max-transform"),
    pytest.param(lambda x: vt.TSStandardScaler().fit(x), TypeError, id="standard-fit"),
    pytest.param(lambda x: vt.TSStandardScaler().fit(X).transform(x), TypeError,
                 id="standard-transform"),
    pytest.param(lambda x: vt.TargetColumnsSelector().transform(x), TypeError, id="selector"),
    pytest.param(lambda x: vt.DataStationarizer().fit(x), TypeError, id="stationarizer-fit"),
    pytest.param(lambda x: vt.DataStationarizer().fit(X).transform(x), TypeError,
                 id="stationarizer-transform"),
]


@pytest.mark.parametrize("call, error", NOT_AN_ARRAY)
@pytest.mark.parametrize("as_sequence", [list, tuple], ids=["list", "tuple"])
def test_x_that_is_no_array_fails_where_it_is_read(call, error, as_sequence):
    with pytest.raises(error, match="X must be a NumPy array .* pass np.asarray"):
        call(as_sequence(as_sequence(row) for row in X.tolist()))


@pytest.mark.parametrize("call", [
    pytest.param(lambda x: vt.Sqrt().transform(x), id="pointwise"),
    pytest.param(lambda x: vt.SoftPlus().transform(x), id="softplus"),
    pytest.param(lambda x: vt.TSMinMaxScaler().fit(x), id="min-max-fit"),
    pytest.param(lambda x: vt.DataStationarizer().fit(x), id="stationarizer"),
])
def test_data_frame_fails_with_its_own_selection_error(call):
    with pytest.raises(pd.errors.InvalidIndexError):
        call(pd.DataFrame(X))


def test_list_x_is_validated_before_it_is_read():
    with pytest.raises(ValueError, match="Input X contains NaN"):
        vt.Sqrt().transform([[np.nan, 1.0]])
