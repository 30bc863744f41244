"""Feature calculators: one number (or a few named numbers) per series.

Every public function takes the values of one series ``x`` (a numpy array, a
pandas Series or a list, oldest value first).  A *simple* calculator takes its
settings as keyword arguments and returns one number; a *combiner* takes
``param``, a list of settings dicts, and returns a list of
``(suffix, value)`` pairs, one per setting, where the suffix names the setting
("coeff_0__attr_real").  The kind is the function attribute ``fctype``.

`ComprehensiveFCParameters` of `episode_feature_extractor` maps every
calculator name to its default settings.  Statistics that the lag-window
features also compute (energy, changes, locations of extremes, quantiles,
trend, spectrum) call the window feature function map, so each is computed in
one place.
"""
import numpy as np
from scipy import signal, stats
from statsmodels.tsa import stattools

from tavori_ts_libs.deps.klav.feature_engineering.timeseries import _kernels
from tavori_ts_libs.klav.transformers.feature_engineering.timeseries import function_map as _fm

_AGGREGATORS = {"mean": np.mean, "median": np.median, "var": np.var, "std": np.std,
                "max": np.max, "min": np.min}


def set_property(key, value):
    """
    Decorator that sets attribute ``key`` to ``value`` on the decorated function.
    """
    def decorate(func):
        setattr(func, key, value)
        return func
    return decorate


def _get_length_sequences_where(mask):
    """
    Lengths of the runs of true entries of a boolean array (empty when none).
    """
    mask = np.asarray(mask, dtype=bool).ravel()
    padded = np.concatenate(([False], mask, [False])).astype(np.int8)
    edges = np.flatnonzero(np.diff(padded))
    return edges[1::2] - edges[0::2]


def _into_subchunks(x, chunk_len):
    """
    Consecutive chunks of ``chunk_len`` values (the last one may be shorter).
    """
    x = _kernels.as_series(x)
    return [x[i:i + chunk_len] for i in range(0, x.size, chunk_len)]


def _estimate_friedrich_coefficients(x, m, r):
    """
    Polynomial of degree ``m`` fitted to the drift of a Langevin model of ``x``.

    The pairs (x_t, x_{t+1} - x_t) are grouped into ``r`` bins of equal count
    by the quantiles of x_t; the mean drift per bin is fitted by least squares
    as a polynomial of the mean level.  Coefficients come highest power first;
    all NaN when fewer than ``m + 1`` bins hold data.
    """
    x = _kernels.as_series(x)
    if x.size < 2:
        return np.full(m + 1, np.nan)
    level, drift = x[:-1], np.diff(x)
    edges = np.quantile(level, np.linspace(0.0, 1.0, r + 1))
    bins = np.clip(np.searchsorted(edges, level, side="right") - 1, 0, r - 1)
    counts = np.bincount(bins, minlength=r)
    used = counts > 0
    if np.count_nonzero(used) < m + 1:
        return np.full(m + 1, np.nan)
    mean_level = np.bincount(bins, weights=level, minlength=r)[used] / counts[used]
    mean_drift = np.bincount(bins, weights=drift, minlength=r)[used] / counts[used]
    return np.polyfit(mean_level, mean_drift, deg=m)


# --- simple statistics -------------------------------------------------------

@set_property("fctype", "simple")
def sum_values(x):
    """
    Sum of the values.
    """
    return float(np.sum(_kernels.as_series(x)))


@set_property("fctype", "simple")
def length(x):
    """
    Number of values.
    """
    return int(_kernels.as_series(x).size)


@set_property("fctype", "simple")
def mean(x):
    """
    Arithmetic mean of the values.
    """
    return float(np.mean(_kernels.as_series(x)))


@set_property("fctype", "simple")
def median(x):
    """
    Median of the values.
    """
    return float(np.median(_kernels.as_series(x)))


@set_property("fctype", "simple")
def maximum(x):
    """
    Largest value.
    """
    return float(np.max(_kernels.as_series(x)))


@set_property("fctype", "simple")
def minimum(x):
    """
    Smallest value.
    """
    return float(np.min(_kernels.as_series(x)))


@set_property("fctype", "simple")
def standard_deviation(x):
    """
    Population standard deviation (divisor n).
    """
    return float(np.std(_kernels.as_series(x)))


@set_property("fctype", "simple")
def variance(x):
    """
    Population variance (divisor n).
    """
    return float(np.var(_kernels.as_series(x)))


@set_property("fctype", "simple")
def variance_larger_than_standard_deviation(x):
    """
    Whether the variance exceeds the standard deviation (that is, exceeds 1).
    """
    v = np.var(_kernels.as_series(x))
    return bool(v > np.sqrt(v))


@set_property("fctype", "simple")
def skewness(x):
    """
    Sample skewness, adjusted Fisher-Pearson (as pandas ``skew``).

    NaN for fewer than three values, 0 for a constant series.
    """
    x = _kernels.as_series(x)
    if x.size < 3:
        return float("nan")
    if np.var(x) == 0.0:
        return 0.0
    return float(stats.skew(x, bias=False))


@set_property("fctype", "simple")
def kurtosis(x):
    """
    Sample excess kurtosis, bias corrected (as pandas ``kurt``).

    NaN for fewer than four values, 0 for a constant series.
    """
    x = _kernels.as_series(x)
    if x.size < 4:
        return float("nan")
    if np.var(x) == 0.0:
        return 0.0
    return float(stats.kurtosis(x, fisher=True, bias=False))


@set_property("fctype", "simple")
def abs_energy(x):
    """
    Energy of the series, the sum of the squared values.
    """
    return _fm.abs_energy(x)


@set_property("fctype", "simple")
def absolute_sum_of_changes(x):
    """
    Sum of the absolute consecutive changes, sum |x_{t+1} - x_t|.
    """
    return _fm.absoluate_sum_of_change(x)


@set_property("fctype", "simple")
def mean_change(x):
    """
    Mean consecutive change, (x_{n-1} - x_0) / (n - 1); NaN below two values.
    """
    return _fm.mean_change(x)


@set_property("fctype", "simple")
def mean_abs_change(x):
    """
    Mean absolute consecutive change; NaN below two values.
    """
    return _fm.mean_abs_change(x)


@set_property("fctype", "simple")
def mean_second_derivative_central(x):
    """
    Mean of the central second differences x_{t-1} - 2 x_t + x_{t+1}; NaN below three values.
    """
    return _fm.mean_second_derivate_central(x)


@set_property("fctype", "simple")
def count_above_mean(x):
    """
    Number of values strictly above the mean.
    """
    return _fm.count_above_mean(x)


@set_property("fctype", "simple")
def count_below_mean(x):
    """
    Number of values strictly below the mean.
    """
    return _fm.count_below_mean(x)


@set_property("fctype", "simple")
def first_location_of_maximum(x):
    """
    Index of the first maximum divided by n; NaN for an empty series.
    """
    return _fm.first_location_of_maximum(x)


@set_property("fctype", "simple")
def last_location_of_maximum(x):
    """
    Index of the last maximum divided by n; NaN for an empty series.
    """
    return _fm.last_location_of_maximum(x)


@set_property("fctype", "simple")
def first_location_of_minimum(x):
    """
    Index of the first minimum divided by n; NaN for an empty series.
    """
    return _fm.first_location_of_maximum(-_kernels.as_series(x))


@set_property("fctype", "simple")
def last_location_of_minimum(x):
    """
    Index of the last minimum divided by n; NaN for an empty series.
    """
    return _fm.last_location_of_maximum(-_kernels.as_series(x))


@set_property("fctype", "simple")
def has_duplicate(x):
    """
    Whether any value occurs more than once.
    """
    x = _kernels.as_series(x)
    return bool(np.unique(x).size != x.size)


@set_property("fctype", "simple")
def has_duplicate_max(x):
    """
    Whether the largest value occurs more than once.
    """
    x = _kernels.as_series(x)
    return bool(x.size and np.count_nonzero(x == np.max(x)) > 1)


@set_property("fctype", "simple")
def has_duplicate_min(x):
    """
    Whether the smallest value occurs more than once.
    """
    x = _kernels.as_series(x)
    return bool(x.size and np.count_nonzero(x == np.min(x)) > 1)


@set_property("fctype", "simple")
def percentage_of_reoccurring_datapoints_to_all_datapoints(x):
    """
    Share of the data points whose value occurs more than once; NaN when empty.
    """
    values, counts = _kernels.value_counts(x)
    n = counts.sum()
    return float(counts[counts > 1].sum() / n) if n else float("nan")


@set_property("fctype", "simple")
def percentage_of_reoccurring_values_to_all_values(x):
    """
    Share of the distinct values that occur more than once; NaN when empty.
    """
    values, counts = _kernels.value_counts(x)
    return float(np.count_nonzero(counts > 1) / values.size) if values.size else float("nan")


@set_property("fctype", "simple")
def sum_of_reoccurring_values(x):
    """
    Sum of the distinct values that occur more than once (each counted once).
    """
    values, counts = _kernels.value_counts(x)
    return float(np.sum(values[counts > 1]))


@set_property("fctype", "simple")
def sum_of_reoccurring_data_points(x):
    """
    Sum of the data points whose value occurs more than once (each occurrence counted).
    """
    values, counts = _kernels.value_counts(x)
    rep = counts > 1
    return float(np.sum(values[rep] * counts[rep]))


@set_property("fctype", "simple")
def ratio_value_number_to_series_prep_length(x):
    """
    Number of distinct values divided by the number of values; NaN when empty.
    """
    values, counts = _kernels.value_counts(x)
    return float(values.size / counts.sum()) if values.size else float("nan")


@set_property("fctype", "simple")
def longest_strike_above_mean(x):
    """
    Length of the longest run of consecutive values strictly above the mean.
    """
    x = _kernels.as_series(x)
    runs = _get_length_sequences_where(x > np.mean(x)) if x.size else []
    return int(np.max(runs)) if len(runs) else 0


@set_property("fctype", "simple")
def longest_strike_below_mean(x):
    """
    Length of the longest run of consecutive values strictly below the mean.
    """
    x = _kernels.as_series(x)
    runs = _get_length_sequences_where(x < np.mean(x)) if x.size else []
    return int(np.max(runs)) if len(runs) else 0


@set_property("fctype", "simple")
def lempel_ziv_complexity(x, bins):
    """
    Lempel-Ziv complexity of the series quantised into ``bins`` equal-width bins.

    The symbol sequence is parsed from left to right into the shortest words
    not seen before (a last, unfinished word counts too); the result is the
    number of words divided by n.
    """
    x = _kernels.as_series(x)
    if x.size == 0:
        return float("nan")
    edges = np.linspace(np.min(x), np.max(x), bins + 1)[1:-1]
    symbols = np.searchsorted(edges, x, side="right").tolist()
    seen = set()
    start, end = 0, 1
    while end <= len(symbols):
        word = tuple(symbols[start:end])
        if word in seen:
            end += 1
            continue
        seen.add(word)
        start, end = end, end + 1
    words = len(seen) + (1 if start < len(symbols) else 0)
    return float(words / x.size)


@set_property("fctype", "simple")
def cid_ce(x, normalize):
    """
    Complexity estimate sqrt(sum (z_{t+1} - z_t)^2).

    z is the series, z-scored first when ``normalize`` is true (0 for a
    constant series then).
    """
    x = _kernels.as_series(x)
    if normalize:
        s = np.std(x)
        if s == 0.0:
            return 0.0
        x = (x - np.mean(x)) / s
    d = np.diff(x)
    return float(np.sqrt(np.sum(d * d)))


@set_property("fctype", "simple")
def range_count(x, min, max):
    """
    Number of values v with ``min <= v < max``.
    """
    x = _kernels.as_series(x)
    return int(np.count_nonzero((x >= min) & (x < max)))


@set_property("fctype", "simple")
def value_count(x, value):
    """
    Number of values equal to ``value`` (NaN counts NaN values).
    """
    x = _kernels.as_series(x)
    if np.isnan(value):
        return int(np.count_nonzero(np.isnan(x)))
    return int(np.count_nonzero(x == value))


@set_property("fctype", "simple")
def ratio_beyond_r_sigma(x, r):
    """
    Share of values farther than ``r`` population standard deviations from the mean.
    """
    x = _kernels.as_series(x)
    if x.size == 0:
        return float("nan")
    return float(np.count_nonzero(np.abs(x - np.mean(x)) > r * np.std(x)) / x.size)


@set_property("fctype", "simple")
def large_standard_deviation(x, r):
    """
    Whether the standard deviation exceeds ``r`` times the range (max - min).
    """
    x = _kernels.as_series(x)
    return bool(np.std(x) > r * (np.max(x) - np.min(x)))


@set_property("fctype", "simple")
def number_crossing_m(x, m):
    """
    Number of times consecutive values lie on different sides of ``m``.

    A value belongs to the upper side when it is strictly greater than ``m``.
    """
    above = _kernels.as_series(x) > m
    return int(np.count_nonzero(above[1:] != above[:-1]))


@set_property("fctype", "simple")
def number_peaks(x, n):
    """
    Number of peaks of support ``n``: values greater than the ``n`` values on each side.
    """
    x = _kernels.as_series(x)
    if x.size < 2 * n + 1:
        return 0
    centre = x[n:x.size - n]
    peak = np.ones(centre.size, dtype=bool)
    for k in range(1, n + 1):
        peak &= centre > x[n - k:x.size - n - k]
        peak &= centre > x[n + k:x.size - n + k]
    return int(np.count_nonzero(peak))


@set_property("fctype", "simple")
def autocorrelation(x, lag):
    """
    Autocorrelation at ``lag``: sum (x_t - mean)(x_{t+lag} - mean) / ((n - lag) var).

    NaN for a lag of n or more and for a constant series.
    """
    return float(_kernels.autocorrelations(x, [lag])[0])


@set_property("fctype", "simple")
def time_reversal_asymmetry_statistic(x, lag):
    """
    Mean of x_{t+2l}^2 x_{t+l} - x_{t+l} x_t^2 over t (l = ``lag``); 0 when n <= 2 l.
    """
    x = _kernels.as_series(x)
    n = x.size
    if n <= 2 * lag:
        return 0.0
    a, b, c = x[2 * lag:], x[lag:n - lag], x[:n - 2 * lag]
    return float(np.mean(a * a * b - b * c * c))


@set_property("fctype", "simple")
def c3(x, lag):
    """
    Mean of x_{t+2l} x_{t+l} x_t over t (l = ``lag``), a non-linearity measure; 0 when n <= 2 l.
    """
    x = _kernels.as_series(x)
    n = x.size
    if n <= 2 * lag:
        return 0.0
    return float(np.mean(x[2 * lag:] * x[lag:n - lag] * x[:n - 2 * lag]))


@set_property("fctype", "simple")
def max_langevin_fixed_point(x, r, m):
    """
    Largest fixed point of the drift polynomial of a Langevin model of the series.

    The largest real root of the polynomial of `friedrich_coefficients`
    (degree ``m``, ``r`` bins); NaN when there is none.
    """
    coeff = _estimate_friedrich_coefficients(x, m, r)
    if not np.all(np.isfinite(coeff)):
        return float("nan")
    roots = np.roots(coeff)
    real = roots[np.abs(roots.imag) < 1e-12].real
    return float(np.max(real)) if real.size else float("nan")


@set_property("fctype", "simple")
def quantile(x, q):
    """
    Quantile ``q`` with linear interpolation between order statistics.
    """
    return _fm.quantile(x, q)


@set_property("fctype", "simple")
def change_quantiles(x, ql, qh, isabs, f_agg):
    """
    Aggregate of the changes inside the corridor between quantiles ``ql`` and ``qh``.

    Only the changes x_{t+1} - x_t whose both ends lie within the corridor are
    kept (absolute values when ``isabs``); they are aggregated with ``f_agg``
    ("mean", "median", "var", "std"); 0 when no change is kept.
    """
    x = _kernels.as_series(x)
    lo, hi = _fm.quantile(x, ql), _fm.quantile(x, qh)
    inside = (x >= lo) & (x <= hi)
    keep = inside[1:] & inside[:-1]
    if not np.any(keep):
        return 0.0
    d = np.diff(x)[keep]
    if isabs:
        d = np.abs(d)
    return float(_kernels.pick(_AGGREGATORS, f_agg, "f_agg")(d))


@set_property("fctype", "simple")
def binned_entropy(x, max_bins):
    """
    Entropy -sum p ln p of the shares of ``max_bins`` equal-width bins; NaN when empty.
    """
    x = _kernels.as_series(x)
    if x.size == 0:
        return float("nan")
    hist, _ = np.histogram(x, bins=max_bins)
    p = hist[hist > 0] / x.size
    return float(-np.sum(p * np.log(p)))


@set_property("fctype", "simple")
def approximate_entropy(x, m, r):
    """
    Approximate entropy Phi_m - Phi_{m+1} with tolerance ``r`` times the standard deviation.

    Phi_k is the mean over the runs of length k of the log share of runs
    within Chebyshev distance of it (itself included); NaN when n <= m + 1.
    """
    x = _kernels.as_series(x)
    n = x.size
    if n <= m + 1:
        return float("nan")
    tol = r * np.std(x)

    def phi(k):
        c = _kernels.template_matches(x, k, tol) / (n - k + 1)
        return np.mean(np.log(c))

    return float(phi(m) - phi(m + 1))


@set_property("fctype", "simple")
def sample_entropy(x):
    """
    Sample entropy -ln(A / B) with run length 2 and tolerance 0.2 standard deviations.

    B counts pairs of distinct runs of length 2, A of length 3, among the
    first n - 2 starting points, matching within Chebyshev distance; inf when
    A is 0 and NaN when B is 0.
    """
    x = _kernels.as_series(x)
    n, m = x.size, 2
    if n <= m + 1:
        return float("nan")
    tol = 0.2 * np.std(x)
    b = np.sum(_kernels.template_matches(x, m, tol, n - m) - 1)
    a = np.sum(_kernels.template_matches(x, m + 1, tol, n - m) - 1)
    if b == 0:
        return float("nan")
    return float(-np.log(a / b)) if a else float("inf")


@set_property("fctype", "simple")
def number_cwt_peaks(x, n):
    """
    Number of peaks that persist in the Ricker wavelet transform over widths 1 .. ``n``.
    """
    x = _kernels.as_series(x)
    return int(len(signal.find_peaks_cwt(x, np.arange(1, n + 1), wavelet=_kernels.ricker)))


# --- combiners: one call, several named settings -----------------------------

@set_property("fctype", "combiner")
def agg_autocorrelation(x, param):
    """
    Aggregate (``f_agg``) of the autocorrelations at lags 1 .. ``maxlag``.

    ``f_agg`` is "mean", "median" or "var"; the lags stop at n - 1; NaN when
    no lag is left or the series is constant.
    """
    x = _kernels.as_series(x)
    n = x.size

    def one(p):
        lags = np.arange(1, min(p["maxlag"], n - 1) + 1)
        if lags.size == 0:
            return float("nan")
        return float(_kernels.pick(_AGGREGATORS, p["f_agg"], "f_agg")(_kernels.autocorrelations(x, lags)))

    return _kernels.combine(param, one)


@set_property("fctype", "combiner")
def partial_autocorrelation(x, param):
    """
    Partial autocorrelation at ``lag``, from the Yule-Walker equations.

    Solved by the Levinson-Durbin recursion on the autocorrelations
    ``sum (x_t - mean)(x_{t+l} - mean) / sum (x_t - mean)^2``; 1 at lag 0, NaN
    for a lag of n - 1 or more or a constant series.
    """
    x = _kernels.as_series(x)
    n = x.size
    wanted = [p["lag"] for p in param]
    top = min(max(wanted, default=0), n - 2)
    pacf = np.full(max(top, 0) + 1, np.nan)
    if n and np.var(x) > 0.0 and top >= 0:
        xc = x - np.mean(x)
        full = signal.fftconvolve(xc, xc[::-1], mode="full")[n - 1:n + top]
        rho = full / full[0]
        pacf[0] = 1.0
        phi = np.zeros(0)
        for k in range(1, top + 1):
            a = (rho[k] - np.dot(phi, rho[k - 1:0:-1])) / (1.0 - np.dot(phi, rho[1:k]))
            phi = np.concatenate((phi - a * phi[::-1], [a]))
            pacf[k] = a

    def one(p):
        lag = p["lag"]
        return float(pacf[lag]) if 0 <= lag < pacf.size else float("nan")

    return _kernels.combine(param, one)


@set_property("fctype", "combiner")
def linear_trend(x, param):
    """
    Least-squares line against positions 0 .. n-1; ``attr`` picks "slope",
    "intercept", "rvalue", "pvalue" or "stderr".
    """
    res = _kernels.linear_trend_stats(x)
    return _kernels.combine(param, lambda p: _kernels.pick(res, p["attr"], "attr"))


@set_property("fctype", "combiner")
def agg_linear_trend(x, param):
    """
    Linear trend of chunk aggregates.

    The series is cut into chunks of ``chunk_len`` values (the last may be
    shorter), each aggregated with ``f_agg`` ("max", "min", "mean", "var",
    "median"); ``attr`` of the line through the aggregates is returned (NaN
    for fewer than two chunks).
    """
    x = _kernels.as_series(x)
    cache = {}

    def one(p):
        key = (p["chunk_len"], p["f_agg"])
        if key not in cache:
            chunks = _into_subchunks(x, p["chunk_len"])
            agg = np.array([_kernels.pick(_AGGREGATORS, p["f_agg"], "f_agg")(c) for c in chunks])
            cache[key] = _kernels.linear_trend_stats(agg)
        return _kernels.pick(cache[key], p["attr"], "attr")

    return _kernels.combine(param, one)


@set_property("fctype", "combiner")
def ar_coefficient(x, param):
    """
    Coefficient ``coeff`` of an AR(``k``) model fitted by least squares.

    x_t = c_0 + sum_{i=1..k} c_i x_{t-i}; coefficient 0 is the intercept; NaN
    for ``coeff`` above ``k`` or fewer than k + 2 equations.
    """
    x = _kernels.as_series(x)
    fits = {}

    def one(p):
        k, coeff = p["k"], p["coeff"]
        if coeff > k:
            return float("nan")
        if k not in fits:
            rows = x.size - k
            if rows < k + 2:
                fits[k] = np.full(k + 1, np.nan)
            else:
                design = np.column_stack(
                    [np.ones(rows)] + [x[k - i:x.size - i] for i in range(1, k + 1)])
                fits[k] = np.linalg.lstsq(design, x[k:], rcond=None)[0]
        return float(fits[k][coeff])

    return _kernels.combine(param, one)


@set_property("fctype", "combiner")
def energy_ratio_by_chunks(x, param):
    """
    Energy of chunk ``segment_focus`` over the energy of the series.

    The series is split into ``num_segments`` chunks of nearly equal length
    (numpy ``array_split``); NaN when the series has no energy.
    """
    x = _kernels.as_series(x)
    total = _fm.abs_energy(x)

    def one(p):
        if total == 0.0:
            return float("nan")
        chunk = np.array_split(x, p["num_segments"])[p["segment_focus"]]
        return _fm.abs_energy(chunk) / total

    return _kernels.combine(param, one)


@set_property("fctype", "combiner")
def symmetry_looking(x, param):
    """
    Whether |mean - median| is below ``r`` times the range (max - min).
    """
    x = _kernels.as_series(x)
    gap = abs(np.mean(x) - np.median(x))
    spread = np.max(x) - np.min(x)
    return _kernels.combine(param, lambda p: bool(gap < p["r"] * spread))


@set_property("fctype", "combiner")
def friedrich_coefficients(x, param):
    """
    Coefficient ``coeff`` (highest power first) of the drift polynomial of degree ``m``.

    See `_estimate_friedrich_coefficients`; NaN for ``coeff`` above ``m``.
    """
    fits = {}

    def one(p):
        key = (p["m"], p["r"])
        if key not in fits:
            fits[key] = _estimate_friedrich_coefficients(x, p["m"], p["r"])
        c = fits[key]
        return float(c[p["coeff"]]) if p["coeff"] < c.size else float("nan")

    return _kernels.combine(param, one)


@set_property("fctype", "combiner")
def spkt_welch_density(x, param):
    """
    Power spectral density at frequency index ``coeff`` by Welch's method.

    Segments of ``min(n, 256)`` values, Hann window, half overlap; NaN for an
    index beyond the spectrum.
    """
    x = _kernels.as_series(x)
    _, pxx = signal.welch(x, nperseg=min(x.size, 256))
    return _kernels.combine(
        param, lambda p: float(pxx[p["coeff"]]) if p["coeff"] < pxx.size else float("nan"))


@set_property("fctype", "combiner")
def fft_coefficient(x, param):
    """
    Coefficient ``coeff`` of the real-input discrete Fourier transform.

    ``attr`` is "real", "imag", "abs" or "angle" (degrees); NaN beyond n // 2.
    """
    x = _kernels.as_series(x)
    spec = np.fft.rfft(x)
    magnitude = _fm.fft_coefficient_real(x)
    parts = {"real": spec.real, "imag": spec.imag, "abs": magnitude,
             "angle": np.angle(spec, deg=True)}

    def one(p):
        k = p["coeff"]
        return float(_kernels.pick(parts, p["attr"], "attr")[k]) if k < spec.size else float("nan")

    return _kernels.combine(param, one)


@set_property("fctype", "combiner")
def fft_aggregated(x, param):
    """
    Moment of the magnitude spectrum taken as a distribution over frequency indices.

    ``aggtype`` "centroid" (mean index), "variance", "skew" or "kurtosis"
    (non-excess) of the indices 0 .. n // 2 weighted by |X_k|.
    """
    magnitude = _fm.fft_coefficient_real(x)
    total = np.sum(magnitude)
    k = np.arange(magnitude.size, dtype=np.float64)
    if total == 0.0:
        return _kernels.combine(param, lambda p: float("nan"))
    w = magnitude / total
    centroid = np.sum(k * w)
    central = [np.sum((k - centroid) ** j * w) for j in (2, 3, 4)]
    var = central[0]
    moments = {"centroid": centroid, "variance": var,
               "skew": central[1] / var ** 1.5 if var > 0 else np.nan,
               "kurtosis": central[2] / var ** 2 if var > 0 else np.nan}
    return _kernels.combine(param, lambda p: float(_kernels.pick(moments, p["aggtype"], "aggtype")))


@set_property("fctype", "combiner")
def index_mass_quantile(x, param):
    """
    Relative index (i + 1) / n at which the cumulative |x| first reaches share ``q``.

    NaN when all values are 0.
    """
    x = _kernels.as_series(x)
    a = np.abs(x)
    total = np.sum(a)

    def one(p):
        if total == 0.0:
            return float("nan")
        mass = np.cumsum(a) / total
        return float((np.argmax(mass >= p["q"]) + 1) / x.size)

    return _kernels.combine(param, one)


@set_property("fctype", "combiner")
def cwt_coefficients(x, param):
    """
    Coefficient ``coeff`` of the Ricker wavelet transform at width ``w``.

    ``widths`` names the widths of the transform (``w`` must be one of them);
    NaN beyond the series.
    """
    x = _kernels.as_series(x)
    rows = {}

    def one(p):
        w = p["w"]
        if w not in p["widths"]:
            raise ValueError(f"w={w!r} is not among widths {p['widths']!r}")
        if w not in rows:
            rows[w] = _kernels.ricker_transform(x, w)
        row = rows[w]
        return float(row[p["coeff"]]) if p["coeff"] < row.size else float("nan")

    return _kernels.combine(param, one)


@set_property("fctype", "combiner")
def augmented_dickey_fuller(x, param):
    """
    Augmented Dickey-Fuller unit-root test; ``attr`` picks "teststat", "pvalue" or "usedlag".

    Lag order chosen by AIC; NaN when the test cannot run (too short or
    constant series).
    """
    x = _kernels.as_series(x)
    try:
        res = stattools.adfuller(x, autolag="AIC")
        found = {"teststat": float(res[0]), "pvalue": float(res[1]), "usedlag": float(res[2])}
    except (ValueError, np.linalg.LinAlgError, ZeroDivisionError):
        found = {"teststat": np.nan, "pvalue": np.nan, "usedlag": np.nan}
    return _kernels.combine(param, lambda p: _kernels.pick(found, p["attr"], "attr"))
