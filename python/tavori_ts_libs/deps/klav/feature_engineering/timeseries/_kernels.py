"""Numeric helpers of the feature-calculator module that are no calculators.

They live apart from `functions` so that every function of that module is a
calculator (or one of the few helpers the catalogue skips by name).  Helpers
shared with the lag-window features come from the window feature function map.
"""
import numpy as np
from scipy import signal, stats

from tavori_ts_libs.klav.transformers.feature_engineering.timeseries import function_map as fm


def as_series(x):
    """Return the values of one series as a flat float64 array (no copy when possible)."""
    return np.asarray(x, dtype=np.float64).ravel()


def param_name(param):
    """Feature-name suffix of one parameter setting: "k1_v1__k2_v2" in key order."""
    return "__".join(f"{key}_{value}" for key, value in sorted(param.items()))


def pick(table, key, argument):
    """Return ``table[key]``; ValueError naming ``argument`` and the allowed keys otherwise."""
    try:
        return table[key]
    except (KeyError, TypeError):
        raise ValueError(
            f"{argument}={key!r} is not allowed; use one of {sorted(table)}") from None


def combine(param, compute):
    """Result of a combiner: ``(param_name(p), compute(p))`` for each setting ``p``."""
    return [(param_name(p), compute(p)) for p in param]


def value_counts(x):
    """Distinct values of a series (sorted) and how often each occurs."""
    return np.unique(as_series(x), return_counts=True)


def autocorrelations(x, lags):
    """Autocorrelation at each lag of ``lags``.

    ``R(l) = sum_t (x_t - mean)(x_{t+l} - mean) / ((n - l) * var)`` with the
    population variance; NaN for a lag outside ``0 .. n - 1`` or a constant
    series.
    """
    x = as_series(x)
    n = x.size
    lags = np.asarray(lags, dtype=np.int64)
    out = np.full(lags.shape, np.nan)
    var = np.var(x) if n else 0.0
    if n == 0 or var == 0.0:
        return out
    xc = x - np.mean(x)
    # full cross-correlation: entry n - 1 + l holds sum_t xc_t xc_{t+l}
    corr = signal.fftconvolve(xc, xc[::-1], mode="full")[n - 1:]
    ok = (lags >= 0) & (lags < n)
    out[ok] = corr[lags[ok]] / ((n - lags[ok]) * var)
    return out


def linear_trend_stats(x):
    """Least-squares line of the values against their positions 0 .. n-1.

    Slope and correlation come from the window features `trend_slop` and
    `corr_coefficient`, so both computations share one kernel.  Returns a dict
    with "slope", "intercept", "rvalue", "pvalue" (two-sided t test of a zero
    slope) and "stderr" (standard error of the slope); NaN where undefined.
    """
    x = as_series(x)
    n = x.size
    nan = float("nan")
    if n < 2:
        return {"slope": nan, "intercept": nan, "rvalue": nan, "pvalue": nan, "stderr": nan}
    slope = fm.trend_slop(x)
    r = fm.corr_coefficient(x)
    intercept = float(np.mean(x) - slope * (n - 1) / 2.0)
    if n < 3:
        return {"slope": slope, "intercept": intercept, "rvalue": r, "pvalue": nan,
                "stderr": nan}
    df = n - 2
    t = np.arange(n) - (n - 1) / 2.0
    resid = x - (intercept + slope * np.arange(n))
    stderr = float(np.sqrt(np.sum(resid * resid) / df / np.sum(t * t)))
    if stderr == 0.0:
        pvalue = 0.0 if slope != 0.0 else 1.0
    else:
        pvalue = float(2.0 * stats.t.sf(abs(slope / stderr), df))
    return {"slope": slope, "intercept": intercept, "rvalue": r, "pvalue": pvalue,
            "stderr": stderr}


def ricker(points, width):
    """Ricker ("Mexican hat") wavelet of ``points`` samples centred on the middle.

    ``A (1 - (t/a)^2) exp(-t^2 / (2 a^2))`` with ``A = 2 / (sqrt(3 a) pi^(1/4))``
    at ``t = k - (points - 1) / 2``.
    """
    a = float(width)
    t = np.arange(points) - (points - 1.0) / 2.0
    amp = 2.0 / (np.sqrt(3.0 * a) * np.pi ** 0.25)
    tt = (t / a) ** 2
    return amp * (1.0 - tt) * np.exp(-tt / 2.0)


def ricker_transform(x, width):
    """Continuous wavelet transform of ``x`` at one width (Ricker wavelet).

    The series is convolved with a Ricker wavelet of ``min(10 * width, n)``
    samples, keeping the ``n`` central values.
    """
    x = as_series(x)
    return np.convolve(x, ricker(min(10 * int(width), x.size), width), mode="same")


def template_matches(x, m, tol, n_templates=None):
    """Matching template pairs for the entropy calculators.

    Templates are the runs ``x[i:i+m]`` for ``i < n_templates`` (all of them
    by default).  Returns, per template, the number of templates (itself
    included) within Chebyshev distance ``tol``.
    """
    x = as_series(x)
    windows = np.lib.stride_tricks.sliding_window_view(x, m)
    if n_templates is not None:
        windows = windows[:n_templates]
    count = windows.shape[0]
    out = np.empty(count, dtype=np.int64)
    # blocks of rows keep the pairwise distance array near 2**22 entries
    block = max(1, (1 << 22) // max(1, count * m))
    for lo in range(0, count, block):
        part = windows[lo:lo + block]
        dist = np.max(np.abs(part[:, None, :] - windows[None, :, :]), axis=2)
        out[lo:lo + block] = np.count_nonzero(dist <= tol, axis=1)
    return out
