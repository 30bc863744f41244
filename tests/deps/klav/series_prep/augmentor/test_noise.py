"""Noise: exact seeded draws, the asked-for spread, untouched rows and columns."""
import numpy as np
import pytest

from tavori_ts_libs.deps.klav.series_prep.augmentor._noise import Noise, _add_noise, _augment_noise

N_STAT = 100_000

pytestmark = pytest.mark.usefixtures("global_rngs_untouched")


def _series(n, cols=3, seed=0):
    # float64 values that float32 cannot hold exactly
    return np.random.RandomState(seed).standard_normal((n, cols)) / 3.0


def test_defaults_add_gaussian_noise_in_units_of_the_range_to_column_zero():
    X = _series(50)
    out = Noise().transform(X)
    g = np.random.RandomState(1).normal(size=50)
    expected = X[:, 0] + 0.1 * g * (X[:, 0].max() - X[:, 0].min())
    assert out.dtype == np.float64
    np.testing.assert_allclose(out[:, 0], expected, rtol=1e-15, atol=1e-15)
    np.testing.assert_array_equal(out[:, 1:], X[:, 1:])
    assert not np.shares_memory(out, X)


# The unit draws: standard normal, Laplace of scale 1 (standard deviation
# sqrt(2)), and uniform of unit variance.
@pytest.mark.parametrize(
    "distr, unit_std, kurtosis, kurtosis_tol",
    [("gaussian", 1.0, 3.0, 0.3), ("laplace", np.sqrt(2.0), 6.0, 1.0), ("uniform", 1.0, 1.8, 0.1)],
)
def test_noise_has_the_asked_for_location_and_spread(distr, unit_std, kurtosis, kurtosis_tol):
    loc, scale = 0.5, 2.0
    X = np.zeros((N_STAT, 1))
    noise = Noise(loc=loc, scale=scale, distr=distr, normalize=False).transform(X)[:, 0]
    std = scale * unit_std
    # five standard errors of the sample mean and of the sample standard deviation
    assert abs(noise.mean() - loc) < 5 * std / np.sqrt(N_STAT)
    assert abs(noise.std() - std) < 5 * std * np.sqrt((kurtosis - 1) / (4 * N_STAT))
    z = (noise - noise.mean()) / noise.std()
    assert abs((z**4).mean() - kurtosis) < kurtosis_tol


def test_laplace_scale_is_the_mean_absolute_deviation():
    noise = Noise(scale=0.7, distr="laplace", normalize=False).transform(np.zeros((N_STAT, 1)))[:, 0]
    # |noise| is exponential with mean and standard deviation 0.7
    assert abs(np.abs(noise).mean() - 0.7) < 5 * 0.7 / np.sqrt(N_STAT)


def test_normalized_noise_is_measured_in_units_of_the_column_range():
    x = np.linspace(-3.0, 7.0, N_STAT)
    X = np.column_stack([x, 1000.0 * x])
    out = Noise(feature_columns=[0, 1], scale=0.01).transform(X)
    for col, spread in [(0, 10.0), (1, 10_000.0)]:
        ratio = (out[:, col] - X[:, col]).std() / (0.01 * spread)
        assert abs(ratio - 1.0) < 5 / np.sqrt(2 * N_STAT)


def test_multiplicative_noise_is_a_relative_change():
    x = np.full(N_STAT, 10.0)
    x[::2] = 0.0
    out = Noise(kind="multiplicative", scale=0.05).transform(x[:, None])[:, 0]
    assert np.all(out[::2] == 0.0)
    change = out[1::2] / 10.0 - 1.0
    assert abs(change.std() - 0.05) < 5 * 0.05 / np.sqrt(N_STAT)


@pytest.mark.parametrize("prob", [0.0, 0.3, 0.9])
def test_only_the_selected_share_of_rows_changes(prob):
    X = _series(N_STAT, cols=2)
    out = Noise(prob=prob, seed=7).transform(X)
    changed = out[:, 0] != X[:, 0]
    selected = np.random.RandomState(7).uniform(size=N_STAT) <= prob
    np.testing.assert_array_equal(changed, selected)
    assert abs(changed.mean() - prob) < 5 * np.sqrt(prob * (1 - prob) / N_STAT) + 1e-12
    np.testing.assert_array_equal(out[~selected], X[~selected])  # bit for bit
    np.testing.assert_array_equal(out[:, 1], X[:, 1])


def test_uniform_noise_reuses_the_selection_draws():
    # both generators start from the same seed, so the noise of row i is
    # the mapped uniform draw that selected it
    X = np.zeros((30, 1))
    out = Noise(distr="other", scale=1.0, normalize=False).transform(X)[:, 0]
    u = np.random.RandomState(1).uniform(size=30)
    np.testing.assert_allclose(out, -1.7320508075688772 + 3.4641016151377544 * u, rtol=1e-14)


@pytest.mark.parametrize(
    "loc, allowed",
    [((1.0, 2.0), lambda v: (v >= 1.0) & (v < 2.0)), ([5, 7], lambda v: np.isin(v, [5, 7]))],
)
def test_loc_drawn_per_row_from_a_range_or_candidates(loc, allowed):
    out = Noise(loc=loc, scale=0.0, normalize=False).transform(np.zeros((1000, 1)))[:, 0]
    assert np.all(allowed(out))
    assert np.unique(out).size > 1


def test_seeded_draws_repeat_and_equal_columns_get_equal_noise():
    x = _series(200, cols=1)[:, 0]
    X = np.column_stack([x, x, x])
    aug = Noise(feature_columns=[0, 1], target_columns=[1], prob=0.5)
    out = aug.transform(X)
    np.testing.assert_array_equal(out, aug.transform(X))
    np.testing.assert_array_equal(out[:, 0], out[:, 1])
    np.testing.assert_array_equal(out[:, 2], x)
    assert not np.array_equal(out, Noise(feature_columns=[0, 1], prob=0.5, seed=2).transform(X))


def test_unseeded_columns_draw_independently():
    x = _series(200, cols=1)[:, 0]
    out = Noise(feature_columns=[0, 1], seed=None).transform(np.column_stack([x, x]))
    assert not np.array_equal(out[:, 0], out[:, 1])


def test_block_draws_match_the_column_functions():
    X = _series(300, cols=4)
    settings = dict(distr="laplace", loc=(0.0, 0.2), scale=[0.1, 0.3], kind="additive",
                    normalize=True, seed=3, repeats=1, prob=0.6)
    out = Noise([0, 3], [2], **settings).transform(X)
    for col in (0, 2, 3):
        np.testing.assert_array_equal(out[:, col], _augment_noise(X[:, col], **settings))


def test_add_noise_draws_loc_scale_then_noise():
    x = np.zeros((4, 2))
    got = _add_noise(x, "gaussian", 5, (0.0, 1.0), [2.0, 3.0], "additive", False)
    rs = np.random.RandomState(5)
    loc = rs.uniform(0.0, 1.0, size=4)
    scale = rs.choice([2.0, 3.0], size=4)
    expected = rs.normal(size=(4, 2)) * scale[:, None] + loc[:, None]
    np.testing.assert_allclose(got, expected, rtol=1e-15)


def test_integer_input_keeps_its_dtype():
    X = np.arange(40).reshape(20, 2) * 10
    out = Noise(scale=0.5).transform(X)
    assert out.dtype == X.dtype
    np.testing.assert_array_equal(out[:, 1], X[:, 1])


def test_repeats_above_one_repeat_every_row_then_add_noise():
    X = _series(40, cols=2)
    out = Noise(repeats=3, prob=0.5, seed=4).transform(X)
    assert out.shape == (120, 2)
    np.testing.assert_array_equal(out[:, 1], np.repeat(X[:, 1], 3))
    rep = np.repeat(X[:, 0], 3)
    mask = np.random.RandomState(4).uniform(size=120) <= 0.5
    g = np.random.RandomState(4).normal(size=mask.sum())
    expected = rep.copy()
    expected[mask] += 0.1 * g * (rep[mask].max() - rep[mask].min())
    np.testing.assert_allclose(out[:, 0], expected, rtol=1e-15)


def test_repeats_zero_and_no_selection_give_the_input_back():
    X = _series(20)
    np.testing.assert_array_equal(Noise(repeats=0).transform(X), X)
    np.testing.assert_array_equal(Noise(prob=-1.0).transform(X), X)
    np.testing.assert_array_equal(
        _augment_noise(np.array([1.0, 2.0]), "gaussian", 0.0, 0.1, "additive", True, 1, 3, -1.0),
        [1.0, 1.0, 1.0, 2.0, 2.0, 2.0],
    )


def test_negative_repeats_raise():
    with pytest.raises(ValueError):
        Noise(repeats=-1).transform(_series(20))


@pytest.mark.parametrize("x", [
    pytest.param(np.arange(3.0), id="one-dimensional"),
    pytest.param(np.zeros((2, 2, 2)), id="three-dimensional"),
])
def test_add_noise_takes_only_a_block_of_rows_and_columns(x):
    with pytest.raises(ValueError, match="unpack"):
        _add_noise(x, "gaussian", 1, 0.0, 0.1, "additive", True)
