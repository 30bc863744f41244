"""The window feature function map: named features of one window column.

Every feature function takes the values of one window column (a pandas
``Series``, a numpy array or a list, oldest value first) and returns either a
single number or a one-dimensional numpy array.  `mapper` turns a feature name
into its function; `get_random_featureset` draws a random bundle of pandas
aggregation names and feature names.

Some names keep their historical spelling ("absoluate_sum_of_change",
"trend_slop", "mean_second_derivate_central") because saved pipelines and the
feature lists of the lag-window extractors refer to them.

Sums run through numpy's pairwise summation (``np.sum``), never through BLAS,
so the C++ batch kernel of ``tavori_ts_libs._native.features`` can reproduce
the same numbers.
"""
from types import MappingProxyType

import numpy as np
import pywt
from sklearn.utils import check_random_state

from tavori_ts_libs.utils.arguments import is_whole_number

__all__ = [
    "AGGREGATIONS",
    "FEATURE_FUNCTIONS",
    "get_random_featureset",
    "mapper",
]


def _as_array(values):
    return np.asarray(values, dtype=np.float64).ravel()


def identity(values):
    """Return the window column itself.

    Parameters
    ----------
    values : array-like of shape (n,)
        The window column, oldest value first.

    Returns
    -------
    ndarray of shape (n,)
        A copy of the values as 64-bit floats, one feature per look-back step.
    """
    return _as_array(values).copy()


def wavelet_feature_haar(values):
    """Coefficients of the full multilevel Haar wavelet decomposition.

    The column is decomposed over ``floor(log2(n))`` levels with the orthonormal
    Haar wavelet (an odd-length level is extended by repeating its last value).
    The coefficients are concatenated coarsest first: the final approximation,
    then the details from the coarsest level to the finest.  For a power-of-two
    length the result has ``n`` values and keeps the energy ``sum(x**2)``.

    Parameters
    ----------
    values : array-like of shape (n,), n >= 1

    Returns
    -------
    ndarray of shape (m,)
        The wavelet coefficients; ``m == n`` when ``n`` is a power of two.
    """
    x = _as_array(values)
    return np.concatenate(pywt.wavedec(x, "haar", mode="symmetric"))


def fft_coefficient_real(values):
    """Magnitudes of the discrete Fourier transform of a real column.

    Parameters
    ----------
    values : array-like of shape (n,), n >= 1

    Returns
    -------
    ndarray of shape (n // 2 + 1,)
        ``|X_k|`` for the frequencies ``k = 0 .. n // 2`` of the real-input
        transform ``X_k = sum_t x_t exp(-2 pi i k t / n)`` (``|X_0|`` is the
        absolute sum of the values).
    """
    return np.abs(np.fft.rfft(_as_array(values)))


def rate_of_change(values):
    """Relative change over the window: ``(x[-1] - x[0]) / |x[0]|``.

    Returns
    -------
    float
        The change from the first to the last value as a fraction of the size
        of the first value; NaN when the first value is 0 (no reference level)
        or the column is empty.
    """
    x = _as_array(values)
    if x.size == 0 or x[0] == 0.0:
        return np.nan
    return float((x[-1] - x[0]) / abs(x[0]))


def sum_of_change(values):
    """Sum of the consecutive changes, ``sum(diff(x)) = x[-1] - x[0]``.

    Returns
    -------
    float
        The net change over the window; 0 for fewer than two values.
    """
    x = _as_array(values)
    if x.size < 2:
        return 0.0
    return float(x[-1] - x[0])


def absoluate_sum_of_change(values):
    """Sum of the absolute consecutive changes, ``sum(|diff(x)|)``.

    Returns
    -------
    float
        The total variation of the window; 0 for fewer than two values.
    """
    return float(np.sum(np.abs(np.diff(_as_array(values)))))


def _centred_positions(n):
    return np.arange(n, dtype=np.float64) - (n - 1) / 2.0


def trend_slop(values):
    """Least-squares slope of the values against their positions 0 .. n-1.

    Returns
    -------
    float
        Change per step of the straight line fitted to the window; NaN for
        fewer than two values.
    """
    x = _as_array(values)
    n = x.size
    if n < 2:
        return np.nan
    t = _centred_positions(n)
    return float(np.sum(t * (x - np.mean(x))) / np.sum(t * t))


def abs_energy(values):
    """Energy of the column, ``sum(x**2)``.

    Returns
    -------
    float
    """
    x = _as_array(values)
    return float(np.sum(x * x))


def mean_abs_change(values):
    """Mean absolute consecutive change, ``mean(|diff(x)|)``.

    Returns
    -------
    float
        NaN for fewer than two values.
    """
    x = _as_array(values)
    if x.size < 2:
        return np.nan
    return float(np.sum(np.abs(np.diff(x))) / (x.size - 1))


def mean_change(values):
    """Mean consecutive change, ``mean(diff(x)) = (x[-1] - x[0]) / (n - 1)``.

    Returns
    -------
    float
        NaN for fewer than two values.
    """
    x = _as_array(values)
    if x.size < 2:
        return np.nan
    return float((x[-1] - x[0]) / (x.size - 1))


def mean_second_derivate_central(values):
    """Mean of the central second differences ``x[i-1] - 2 x[i] + x[i+1]``.

    The second difference is the central estimate of the second derivative
    at every inner point (unit step); the result averages it over the
    ``n - 2`` inner points.

    Returns
    -------
    float
        NaN for fewer than three values.
    """
    x = _as_array(values)
    if x.size < 3:
        return np.nan
    second = (x[:-2] - 2.0 * x[1:-1]) + x[2:]
    return float(np.sum(second) / second.size)


def count_above_mean(values):
    """Number of values strictly above the column mean.

    Returns
    -------
    int
    """
    x = _as_array(values)
    if x.size == 0:
        return 0
    return int(np.count_nonzero(x > np.mean(x)))


def count_below_mean(values):
    """Number of values strictly below the column mean.

    Returns
    -------
    int
    """
    x = _as_array(values)
    if x.size == 0:
        return 0
    return int(np.count_nonzero(x < np.mean(x)))


def last_location_of_maximum(values):
    """Relative position of the last occurrence of the maximum.

    Returns
    -------
    float
        The zero-based index of the last maximal value divided by ``n``
        (0 for the oldest value, ``(n - 1) / n`` for the newest); NaN for an
        empty column.
    """
    x = _as_array(values)
    if x.size == 0:
        return np.nan
    return float((x.size - 1 - np.argmax(x[::-1])) / x.size)


def first_location_of_maximum(values):
    """Relative position of the first occurrence of the maximum.

    Returns
    -------
    float
        The zero-based index of the first maximal value divided by ``n``; NaN
        for an empty column.
    """
    x = _as_array(values)
    if x.size == 0:
        return np.nan
    return float(np.argmax(x) / x.size)


def corr_coefficient(values):
    """Pearson correlation between the values and their positions 0 .. n-1.

    It measures how closely the window follows a straight line (the sign is
    that of `trend_slop`).

    Returns
    -------
    float
        In [-1, 1]; 0 for a constant column (no linear association); NaN for
        fewer than two values.
    """
    x = _as_array(values)
    n = x.size
    if n < 2:
        return np.nan
    t = _centred_positions(n)
    xc = x - np.mean(x)
    sxx = np.sum(xc * xc)
    if sxx == 0.0:
        return 0.0
    return float(np.sum(t * xc) / np.sqrt(np.sum(t * t) * sxx))


def quantile(values, q):
    """Quantile ``q`` of a window column, linear interpolation between order statistics.

    Shared by the quartile features here and the quantile calculators of the
    toolkit's feature-calculator module.

    Parameters
    ----------
    values : array-like of shape (n,)
    q : float in [0, 1]

    Returns
    -------
    float
        ``numpy.quantile(x, q)``; NaN for an empty column.
    """
    x = _as_array(values)
    if x.size == 0:
        return np.nan
    return float(np.quantile(x, q))


def quantile_25(values):
    """First quartile, linear interpolation between order statistics.

    Returns
    -------
    float
        ``numpy.quantile(x, 0.25)``; NaN for an empty column.
    """
    return quantile(values, 0.25)


def quantile_75(values):
    """Third quartile, linear interpolation between order statistics.

    Returns
    -------
    float
        ``numpy.quantile(x, 0.75)``; NaN for an empty column.
    """
    return quantile(values, 0.75)


def quantile_range(values):
    """Interquartile range, third quartile minus first quartile.

    Returns
    -------
    float
        NaN for an empty column.
    """
    return quantile_75(values) - quantile_25(values)


# Name -> function.  Read-only: a caller who wants other functions passes its
# own mapper to the extractors instead of editing this table.
FEATURE_FUNCTIONS = MappingProxyType(
    {
        "identity": identity,
        "wavelet_feature_haar": wavelet_feature_haar,
        "fft_coefficient_real": fft_coefficient_real,
        "rate_of_change": rate_of_change,
        "sum_of_change": sum_of_change,
        "absoluate_sum_of_change": absoluate_sum_of_change,
        "trend_slop": trend_slop,
        "abs_energy": abs_energy,
        "mean_abs_change": mean_abs_change,
        "mean_change": mean_change,
        "mean_second_derivate_central": mean_second_derivate_central,
        "count_above_mean": count_above_mean,
        "count_below_mean": count_below_mean,
        "last_location_of_maximum": last_location_of_maximum,
        "first_location_of_maximum": first_location_of_maximum,
        "corr_coefficient": corr_coefficient,
        "quantile_25": quantile_25,
        "quantile_75": quantile_75,
        "quantile_range": quantile_range,
    }
)

# pandas Series aggregation names offered by the random draw.
AGGREGATIONS = ("mean", "max", "min", "median", "sum", "std", "var", "skew", "kurt")


def mapper(name):
    """Return the window feature function registered under ``name``.

    Parameters
    ----------
    name : str
        A feature name, for example "trend_slop" or "wavelet_feature_haar".

    Returns
    -------
    callable
        A function of one window column returning a number or a 1-D array.

    Raises
    ------
    ValueError
        When no function is registered under ``name``.
    """
    try:
        return FEATURE_FUNCTIONS[name]
    except (KeyError, TypeError):
        raise ValueError(
            f"unknown window feature function {name!r}; known names: "
            + ", ".join(sorted(FEATURE_FUNCTIONS))
        ) from None


def get_random_featureset(n_features, random_state=None):
    """Draw a random bundle of window features.

    ``n_features`` distinct names are drawn without replacement from the pandas
    aggregations of `AGGREGATIONS` and the feature functions of
    `FEATURE_FUNCTIONS` except "identity" (which callers add as a baseline);
    a count above the size of that pool takes the whole pool.

    Parameters
    ----------
    n_features : int
        Number of features to draw, at least 0.
    random_state : None, int or numpy.random.RandomState, default None
        Source of randomness as in scikit-learn; None uses numpy's global
        generator, so ``numpy.random.seed`` makes draws repeatable.

    Returns
    -------
    pd_func_list : list of str
        The drawn aggregation names, in draw order.
    func_list : list of str
        The drawn feature-function names, in draw order.

    Raises
    ------
    ValueError
        When ``n_features`` is not a non-negative integer.
    """
    if not is_whole_number(n_features) or n_features < 0:
        raise ValueError(
            f"n_features must be a non-negative integer, got {n_features!r}"
        )
    pool = list(AGGREGATIONS) + [name for name in FEATURE_FUNCTIONS if name != "identity"]
    rng = check_random_state(random_state)
    drawn = rng.choice(len(pool), size=min(int(n_features), len(pool)), replace=False)
    names = [pool[i] for i in drawn]
    aggregations = set(AGGREGATIONS)
    return ([name for name in names if name in aggregations],
            [name for name in names if name not in aggregations])
