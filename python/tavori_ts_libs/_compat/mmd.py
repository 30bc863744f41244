"""Minimal local MMD package: `rbf_mmd`, the squared maximum mean discrepancy
between lists of sample sets under Gaussian kernels, computed by the C++ core.

Used by the incident-alert ranker only when the real MMD package cannot be
imported; it is not importable under that package's top-level name.
"""

import numpy as np

from tavori_ts_libs import _native
from tavori_ts_libs.utils.arguments import is_whole_number


def _sample_sets(sets, name):
    if isinstance(sets, np.ndarray) and sets.ndim == 2:
        sets = [sets]
    if not isinstance(sets, (list, tuple)) or not sets:
        raise ValueError("%s must be a non-empty list of 2-D sample arrays" % name)
    return list(sets)


def rbf_mmd(X, Y, gammas, squared=True, n_jobs=1, ret_X_diag=False):
    """Squared (or plain) MMD of every pair of sample sets under RBF kernels.

    The kernel of parameter gamma is exp(-gamma * |a - b|^2); the estimate is
    the unbiased one (kernel means over distinct pairs within each set, all
    pairs across).

    Parameters
    ----------
    X, Y : list of ndarray of shape (n_samples_i, n_features)
        Sample sets; each needs at least 2 rows and all share one width.  A
        single 2-D array is taken as a one-element list.
    gammas : float or sequence of float
        Positive kernel parameters.
    squared : bool, default=True
        Return the squared MMD; when false, the square root of its positive
        part.
    n_jobs : int, default=1
        Threads to use; values <= 0 mean every core, larger values are capped
        at the core count.
    ret_X_diag : bool, default=False
        Also return, per gamma and X set, the mean kernel value over distinct
        pairs within the set.

    Returns
    -------
    mmd : ndarray of shape (n_gammas, len(X), len(Y))
    X_diag : ndarray of shape (n_gammas, len(X))
        Only when `ret_X_diag` is true.

    Raises
    ------
    ValueError
        On empty lists, sets with fewer than 2 rows or another width, and
        kernel parameters that are not positive and finite.
    """
    xs = _sample_sets(X, "X")
    ys = _sample_sets(Y, "Y")
    gam = np.atleast_1d(np.asarray(gammas, dtype=np.float64))
    if gam.ndim != 1 or gam.size == 0:
        raise ValueError("gammas must be a number or a non-empty list of numbers")
    if not is_whole_number(n_jobs):
        raise ValueError("n_jobs must be an integer, got %r" % (n_jobs,))
    res = _native.mmd.rbf_mmd_squared(xs, ys, gam, int(n_jobs), bool(ret_X_diag))
    out, diag = res if ret_X_diag else (res, None)
    if not squared:
        out = np.sqrt(np.maximum(out, 0.0))
    return (out, diag) if ret_X_diag else out
