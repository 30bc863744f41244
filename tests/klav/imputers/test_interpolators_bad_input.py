"""Bad data and settings given to the interpolating imputers raise errors that
name the argument and what it may be."""
import decimal

import numpy as np
import pandas as pd
import pytest

from tavori_ts_libs.klav.imputers.interpolators import (
    InterpolateImputer, LinearImputer, PolynomialImputer, PreMLImputer, SplineImputer)


def holes():
    X = np.arange(40.0).reshape(20, 2)
    X[3, 0] = X[10, 1] = np.nan
    return X


# call, exception, message fragment
CASES = [
    pytest.param(lambda: LinearImputer().fit(None), TypeError,
                 "X must be an array-like or data frame .* got NoneType", id="fit-None"),
    pytest.param(lambda: InterpolateImputer().fit("abc"), TypeError, "X must be .* got str",
                 id="fit-text"),
    pytest.param(lambda: LinearImputer().fit(holes()).transform(3.0), TypeError, "X must be .* got float",
                 id="transform-number"),
    pytest.param(lambda: LinearImputer().fit(holes()).transform(np.zeros((5, 2, 2))), ValueError,
                 r"X must have one or two dimensions .* \(5, 2, 2\)", id="transform-3d"),
    pytest.param(lambda: LinearImputer(missing_values="x").fit(holes()).transform(holes()), TypeError,
                 "missing_values must be a number", id="marker-text"),
    pytest.param(lambda: PreMLImputer(missing_values="x").fit(holes()).transform(holes()), TypeError,
                 "missing_values must be a number", id="best-marker-text"),
]


@pytest.mark.parametrize("call, error, fragment", CASES)
def test_bad_input_names_the_argument(call, error, fragment):
    with pytest.raises(error, match=fragment):
        call()


# The error each bad value meets in the table operations themselves, kept by
# the refusal that names it: a call, the types its error is an instance of.
TABLE_OPERATION_ERRORS = [
    pytest.param(lambda: LinearImputer().fit(holes()).transform(np.float64(3.0)), (ValueError, TypeError),
                 id="transform-numpy-scalar"),
    pytest.param(lambda: LinearImputer().fit(holes()).transform(np.array(3.0)), (ValueError, TypeError),
                 id="transform-0d"),
    pytest.param(lambda: LinearImputer().fit(holes()).transform(3.0), (AttributeError, TypeError),
                 id="transform-number"),
    pytest.param(lambda: LinearImputer().fit(None), (AttributeError, TypeError), id="fit-None"),
    pytest.param(lambda: LinearImputer().fit(np.float64(3.0)), (IndexError, TypeError), id="fit-numpy-scalar"),
    pytest.param(lambda: PreMLImputer(random_sample_size="4").transform(holes()), (TypeError, ValueError),
                 id="sample-size-text"),
    pytest.param(lambda: PreMLImputer(random_sample_size=float("inf")).transform(holes()),
                 (OverflowError, ValueError), id="sample-size-inf"),
    pytest.param(lambda: PreMLImputer(random_state=[1]).transform(holes()), (TypeError, ValueError),
                 id="seed-list"),
    pytest.param(lambda: PreMLImputer(random_state=decimal.Decimal(1)).transform(holes()),
                 (TypeError, ValueError), id="seed-decimal"),
    pytest.param(lambda: PreMLImputer().get_X(holes(), 2.5), (TypeError, ValueError), id="order-fraction"),
    pytest.param(lambda: PreMLImputer().get_X(holes(), 3.0), (TypeError, ValueError), id="order-float"),
    pytest.param(lambda: PreMLImputer().get_X(holes(), 2.5, is_imputed=True), (AttributeError,),
                 id="order-fraction-before-any-transform"),
]


@pytest.mark.parametrize("call, types", TABLE_OPERATION_ERRORS)
def test_refusals_keep_the_type_of_the_table_operations(call, types):
    with pytest.raises(Exception) as info:
        call()
    assert all(isinstance(info.value, t) for t in types)


@pytest.mark.parametrize("call, expected", [
    pytest.param(lambda: PreMLImputer().get_X(holes(), True), holes(), id="order-bool"),
    pytest.param(lambda: PreMLImputer(random_sample_size=True).fit(holes()).transform(holes()).shape,
                 (20, 2), id="sample-size-bool"),
])
def test_bools_count_as_numbers(call, expected):
    np.testing.assert_array_equal(call(), expected)


# A list or tuple has no shape, no frame operations and no reshape: the
# imputers refuse it as those steps do (AttributeError; a tuple that cannot
# take the marking of its cells is also a TypeError).  A marker that is no
# number is tested first.  call, the types its error is an instance of
NOT_ARRAYS = [
    pytest.param(lambda: LinearImputer().fit(holes().tolist()), (AttributeError,), id="fit-list"),
    pytest.param(lambda: InterpolateImputer().fit(tuple(holes()[:3, 0])), (AttributeError,),
                 id="fit-short-tuple"),
    pytest.param(lambda: LinearImputer().fit(holes()).transform(holes().tolist()), (AttributeError,),
                 id="transform-list"),
    pytest.param(lambda: LinearImputer(missing_values=-9).fit(holes()).transform(tuple(holes()[:, 0])),
                 (AttributeError, TypeError), id="transform-tuple-marker"),
    pytest.param(lambda: LinearImputer(missing_values="x").fit(holes()).transform(holes().tolist()),
                 (TypeError,), id="marker-text-before-list"),
    pytest.param(lambda: PreMLImputer().transform(holes().tolist()), (AttributeError,),
                 id="best-transform-list"),
    pytest.param(lambda: PreMLImputer().transform(pd.Series(holes()[:, 0])), (AttributeError,),
                 id="best-transform-series"),
    pytest.param(lambda: PreMLImputer(missing_values=-9).transform(tuple(holes()[:, 0])),
                 (AttributeError, TypeError), id="best-transform-tuple-marker"),
]


@pytest.mark.parametrize("call, types", NOT_ARRAYS)
def test_lists_are_refused_as_the_table_steps_refuse_them(call, types):
    with pytest.raises(Exception) as info:
        call()
    assert all(isinstance(info.value, t) for t in types)
    assert "must be a NumPy array" in str(info.value) or "missing_values" in str(info.value)


def test_list_refusal_leaves_the_list_alone_and_lag_rows_still_take_lists():
    rows = holes().tolist()
    with pytest.raises(AttributeError):
        LinearImputer(missing_values=0.0).fit(holes()).transform(rows)
    np.testing.assert_array_equal(rows, holes())
    imp = PreMLImputer().fit(rows)  # fit reads no data
    np.testing.assert_array_equal(imp.get_X(rows, 2), imp.get_X(holes(), 2))
    assert LinearImputer().fit(holes()).transform(None) is None  # None passes through


# imputer, what pandas' interpolation makes of its order: the filled table of
# a reference imputer, or the error pandas raises (passed on unchanged)
ORDERS = [
    pytest.param(PolynomialImputer(order=True), PolynomialImputer(order=1), id="polynomial-bool"),
    pytest.param(PolynomialImputer(order=np.True_), NotImplementedError, id="polynomial-numpy-bool"),
    pytest.param(PolynomialImputer(order=1.5), NotImplementedError, id="polynomial-fraction"),
    pytest.param(PolynomialImputer(order="a"), NotImplementedError, id="polynomial-text"),
    pytest.param(SplineImputer(order="a"), TypeError, id="spline-text"),
]


@pytest.mark.parametrize("imputer, expected", ORDERS)
def test_order_goes_to_pandas_as_given(imputer, expected):
    if isinstance(expected, type):
        with pytest.raises(expected):
            imputer.fit(holes()).transform(holes())
    else:
        np.testing.assert_array_equal(imputer.fit(holes()).transform(holes()),
                                      expected.fit(holes()).transform(holes()))


def test_best_imputer_prepares_candidates_and_seed_before_reading_the_values():
    text = np.array([["a", "b"]] * 10)
    imp = PreMLImputer()
    with pytest.raises(ValueError):
        imp.transform(text)
    assert len(imp.get_performance_score()) == 0 and len(imp.default_options) == 11
    with pytest.raises(TypeError, match="random_state"):
        PreMLImputer(random_state=[1]).transform(text)


class _DuckFrame:
    """A frame of another library: it offers the frame operations by delegation."""

    def __init__(self, frame):
        self._frame = frame

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return getattr(self._frame, name)


def test_an_object_offering_the_frame_operations_is_filled_as_a_frame():
    got = LinearImputer().fit(holes()).transform(_DuckFrame(pd.DataFrame(holes())))
    np.testing.assert_array_equal(got, LinearImputer().fit(holes()).transform(holes()))
