"""rbf_mmd of the local MMD package against the direct numpy sums, and its refusals."""
import numpy as np
import pytest

from tavori_ts_libs._compat.mmd import rbf_mmd


def direct_mmd2(x, y, gamma):
    """Unbiased squared MMD under exp(-gamma |a - b|^2), from explicit kernel matrices."""
    def k(a, b):
        return np.exp(-gamma * ((a[:, None, :] - b[None, :, :]) ** 2).sum(-1))
    kxx, kyy = k(x, x), k(y, y)
    m, n = len(x), len(y)
    return ((kxx.sum() - np.trace(kxx)) / (m * (m - 1)) + (kyy.sum() - np.trace(kyy)) / (n * (n - 1))
            - 2 * k(x, y).mean())


CASES = [
    # X sizes, Y sizes, width, gammas, n_jobs
    ([2], [2], 1, [0.5], 1),
    ([5, 7], [3, 9, 4], 3, [0.1, 0.5], 40),
    ([30], [25] * 6, 8, [0.01, 1.0, 3.0], 0),
]


@pytest.mark.parametrize("x_rows,y_rows,width,gammas,n_jobs", CASES)
def test_matches_direct_sums(x_rows, y_rows, width, gammas, n_jobs):
    rng = np.random.default_rng(len(x_rows) * 7 + width)
    X = [rng.normal(size=(r, width)) for r in x_rows]
    Y = [rng.normal(loc=0.3 * j, size=(r, width)) for j, r in enumerate(y_rows)]
    got, diag = rbf_mmd(X=X, Y=Y, gammas=gammas, squared=True, n_jobs=n_jobs, ret_X_diag=True)
    want = np.array([[[direct_mmd2(x, y, g) for y in Y] for x in X] for g in gammas])
    np.testing.assert_allclose(got, want, rtol=1e-10, atol=1e-12)
    want_diag = [[(np.exp(-g * ((x[:, None] - x[None]) ** 2).sum(-1)).sum() - len(x)) / (len(x) * (len(x) - 1))
                  for x in X] for g in gammas]
    np.testing.assert_allclose(diag, want_diag, rtol=1e-10)
    np.testing.assert_allclose(rbf_mmd(X, Y, gammas, squared=False), np.sqrt(np.maximum(want, 0)), atol=1e-12)


def test_non_contiguous_and_integer_inputs_are_read_as_float():
    rng = np.random.default_rng(1)
    x = rng.normal(size=(6, 4))[:, ::2]
    y = rng.integers(0, 3, size=(5, 2))
    np.testing.assert_allclose(rbf_mmd([x], [y], [0.5])[0, 0, 0], direct_mmd2(x, y.astype(float), 0.5))


@pytest.mark.parametrize("X,Y,gammas,match", [
    ([np.zeros((1, 2))], [np.zeros((3, 2))], [0.5], "at least 2 samples"),
    ([np.zeros((3, 2))], [np.zeros((3, 4))], [0.5], "columns"),
    ([np.zeros(3)], [np.zeros((3, 2))], [0.5], "2-D"),
    ([], [np.zeros((3, 2))], [0.5], "non-empty"),
    ([np.zeros((3, 2))], [np.zeros((3, 2))], [-1.0], "positive"),
    ([np.zeros((3, 2))], [np.array([[0, 1], [np.nan, 2]])], [0.5], "NaN or infinite"),
    ([np.zeros((3, 2))], [np.zeros((3, 2))], [], "gammas"),
    ([np.array([["a", "b"], ["c", "d"]])], [np.zeros((3, 2))], [0.5], "numeric"),
])
def test_refuses_bad_input(X, Y, gammas, match):
    with pytest.raises(ValueError, match=match):
        rbf_mmd(X, Y, gammas)
