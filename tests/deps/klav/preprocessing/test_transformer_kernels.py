"""Module-level kernels of the value transformers, held to direct formulas."""
import math

import numpy as np
import pytest

from tavori_ts_libs.deps.klav.preprocessing import transformer as T

U = math.log(np.finfo(np.float64).max)


def _log_ref(x):
    return math.log(1 + x) if x >= 0 else -math.log((-x) + 1)


def _inv_log_ref(x):
    return math.exp(min(x, U)) - 1 if x >= 0 else 1 - math.exp(-max(x, -U))


@pytest.mark.parametrize(
    "x", [0.0, -0.0, 1.0, -1.0, 3.5, -7.0, 1e-12, 1e5, -2.5e-3, np.finfo(np.float64).max]
)
def test_log_kernels_match_formula_and_round_trip(x):
    fwd = T._get_log_transform(x)
    assert isinstance(fwd, np.float64)
    np.testing.assert_allclose(fwd, _log_ref(x), rtol=1e-15, atol=0)
    np.testing.assert_allclose(T._get_inv_log_transform(fwd), _inv_log_ref(fwd), rtol=1e-15, atol=0)
    if abs(x) < 1e300:
        np.testing.assert_allclose(T._get_inv_log_transform(fwd), x, rtol=1e-4)


def test_log_kernels_special_values():
    assert U == 709.782712893384
    assert T._get_log_transform(1) == 0.6931471805599453 == -T._get_log_transform(-1)
    assert T._get_inv_log_transform(0.6931471805599453) == 1.0
    assert T._get_log_transform(-0.0) == 0.0 and math.copysign(1, T._get_log_transform(-0.0)) == 1
    assert math.copysign(1, T._get_inv_log_transform(-0.0)) == 1
    assert T._get_log_transform(np.inf) == np.inf and T._get_log_transform(-np.inf) == -np.inf
    assert np.isnan(T._get_log_transform(np.nan)) and np.isnan(T._get_inv_log_transform(np.nan))
    assert T._get_log_transform(np.finfo(np.float64).max) == U
    top = math.exp(U) - 1
    assert top == 1.7976931348622732e308
    for x in (1000.0, U, np.inf):
        assert T._get_inv_log_transform(x) == top
    for x in (-1000.0, -np.inf):
        assert T._get_inv_log_transform(x) == -top
    np.testing.assert_allclose(T._get_inv_log_transform(T._get_log_transform(1e-12)), 1.00009e-12, rtol=1e-5)


def test_log_kernels_on_arrays_equal_elementwise_formula():
    x = np.array([[-50.0, -1.5, 0.0], [0.25, 7.0, 1e200]])
    np.testing.assert_allclose(T._get_log_transform(x), np.vectorize(_log_ref)(x), rtol=1e-15)
    y = np.array([-800.0, -3.0, 0.0, 2.0, 710.0])
    np.testing.assert_allclose(T._get_inv_log_transform(y), np.vectorize(_inv_log_ref)(y), rtol=1e-15)


@pytest.mark.parametrize("operation, expected, means_after", [
    ("division", [[2, 0], [4, 5]], [2.0, 1.0]),  # zero means become 1.0 in the array passed
    ("substraction", [[2, 0], [6, 5]], [2.0, 0.0]),
])
def test_mean_transform(operation, expected, means_after):
    x = np.array([[4.0, 0.0], [8.0, 5.0]])
    means = np.array([2.0, -0.0])
    np.testing.assert_array_equal(T._mean_transform(x, operation, means), expected)
    np.testing.assert_array_equal(means, means_after)
    np.testing.assert_array_equal(x, [[4.0, 0.0], [8.0, 5.0]])
    assert T._mean_transform([[3.0]], "division", np.array([1e-300]))[0, 0] == 3.0 / 1e-300


def test_mean_kernels_refuse_unknown_operation():
    message = "The `operation` value specified is incorrect. It should be 'division' or 'subtraction'.`"
    with pytest.raises(ValueError) as err:
        T._mean_transform(np.ones((1, 1)), "subtraction", np.ones(1))
    assert str(err.value) == message
    with pytest.raises(ValueError) as err:
        T._inv_mean_transform(np.ones((1, 1)), np.ones(1), [0], "subtraction")
    assert str(err.value) == message


@pytest.mark.parametrize(
    "x, means, index, operation, expected",
    [
        ([1, 1, 10, 10], [5, 2, 3], [2, 1], "division", [3, 2, 30, 20]),
        ([1, 1, 10, 10], [5, 2, 3], [2, 1], "substraction", [4, 3, 13, 12]),
        ([4, 1], [0, 7], [0, 1], "division", [4, 7]),
        (np.ones((3, 4)), [5, 2], [1], "division", np.full((3, 4), 2.0)),
        (np.ones((3, 4)), [5, 2], [1], "substraction", np.full((3, 4), 3.0)),
        (np.ones((2, 3)), [2, 3], [0, 1], "division", [[2, 3, 2], [3, 2, 3]]),
    ],
)
def test_inv_mean_transform_layouts(x, means, index, operation, expected):
    means = np.array(means, dtype=float)
    before = means.copy()
    out = T._inv_mean_transform(np.asarray(x, dtype=float), means, index, operation)
    np.testing.assert_array_equal(out, expected)
    assert out.shape == np.shape(x)
    np.testing.assert_array_equal(means, before)


def test_inv_mean_transform_refuses_partial_steps():
    with pytest.raises(ValueError):
        T._inv_mean_transform(np.ones(4), np.ones(3), [0, 1, 2], "division")
    with pytest.raises(ValueError):
        T._inv_mean_transform(np.ones(4), np.ones(3), [], "division")


def test_min_max_kernels():
    col = np.array([[10.0], [2.0], [6.0], [14.0], [0.0]])
    np.testing.assert_array_equal(
        T._min_max_scaling(col, np.array([10.0]), np.array([8.0])),
        [[0.0], [1.0], [0.5], [-0.5], [1.25]],
    )
    maxima, spans = np.array([10.0, 1.0, 50.0]), np.array([8.0, 1.0, 20.0])
    pred = np.array([[0.5, 0.25, 1.0, 0.0]])
    np.testing.assert_array_equal(T._inv_min_max_scaling(pred, maxima, spans, [2, 0]), [[40, 8, 30, 10]])
    np.testing.assert_array_equal(pred, [[0.5, 0.25, 1.0, 0.0]])
    one_row = T._inv_min_max_scaling(np.array([0.5, 0.25]), maxima, spans, [2, 0])
    np.testing.assert_array_equal(one_row, [[40, 8]])
    np.testing.assert_array_equal(
        T._inv_min_max_scaling(np.array([[0, 0.5, 1], [1, 1, 1]]), maxima, spans, [0]),
        [[10, 6, 2], [2, 2, 2]],
    )
    # round trip through both kernels
    vals = np.array([[3.0, 17.0], [-4.0, 60.0]])
    scaled = T._min_max_scaling(vals, maxima[[0, 2]], spans[[0, 2]])
    np.testing.assert_allclose(T._inv_min_max_scaling(scaled, maxima, spans, [0, 2]), vals)


@pytest.mark.parametrize("width", [1, 3])
def test_inv_min_max_refuses_partial_steps(width):
    with pytest.raises(ValueError):
        T._inv_min_max_scaling(np.ones((2, width)), np.ones(3), np.ones(3), [0, 1])


def _min_max_fitted_on_two_columns(target_columns):
    scaler = T.TSMinMaxScaler([0], [1]).fit(np.array([[2.0, 100.0], [10.0, 300.0]]))
    return scaler.set_params(target_columns=target_columns)


@pytest.mark.parametrize("invert", [
    lambda x: T._inv_min_max_scaling(x, np.ones(2), np.ones(2), [0, 5]),
    lambda x: _min_max_fitted_on_two_columns([0, 5]).inverse_transform(x),
], ids=["kernel", "TSMinMaxScaler"])
def test_inv_min_max_reports_a_missing_target_before_a_partial_step(invert):
    with pytest.raises(IndexError):
        invert(np.ones((1, 3)))


@pytest.mark.parametrize(
    "x, index, expected",
    [
        ([[1.0, 5.0], [-1.0, 7.0]], [0], [[12.0, 5.0], [8.0, 7.0]]),
        ([[1.0, 5.0], [-1.0, 7.0]], [0, 1], [[12.0, 35.0], [8.0, 41.0]]),
        ([1.0, 5.0], [1], [[1.0, 35.0]]),
        ([[1, 5]], [1], [[1.0, 35.0]]),
    ],
)
def test_inv_std_scaling_returns_new_array(x, index, expected):
    x = np.array(x)
    before = x.copy()
    out = T._inv_std_scaling(x, np.array([2.0, 3.0]), np.array([10.0, 20.0]), index)
    np.testing.assert_array_equal(out, expected)
    assert out.dtype == np.float64
    np.testing.assert_array_equal(x, before)
