"""Feature calculators against direct computations, and their default settings."""
import math
from collections import Counter

import numpy as np
import pandas as pd
import pytest
from scipy import linalg, stats
from statsmodels.tsa.ar_model import AutoReg

from tavori_ts_libs.deps.klav.feature_engineering.timeseries import functions as F
from tavori_ts_libs.deps.klav.feature_engineering.timeseries.episode_feature_extractor import (
    ComprehensiveFCParameters,
)
from tavori_ts_libs.deps.klav.utils import tsfresh_helpers
from tavori_ts_libs.klav.transformers.feature_engineering.timeseries import function_map as fm

# Rounded random walk: duplicates, distinct extremes, no exact bin edges.
X = [float(v) for v in np.round(np.random.RandomState(3).randn(40).cumsum(), 1)]
N = len(X)
M = sum(X) / N
VAR = sum((v - M) ** 2 for v in X) / N
DIFFS = [b - a for a, b in zip(X, X[1:])]
COUNTS = Counter(X)


def py_quantile(x, q):
    s = sorted(x)
    h = (len(s) - 1) * q
    lo = int(math.floor(h))
    hi = min(lo + 1, len(s) - 1)
    return s[lo] + (h - lo) * (s[hi] - s[lo])


def longest_run(flags):
    best = cur = 0
    for f in flags:
        cur = cur + 1 if f else 0
        best = max(best, cur)
    return best


def acf(lag):
    return sum((X[t] - M) * (X[t + lag] - M) for t in range(N - lag)) / ((N - lag) * VAR)


def matches(x, m, tol, count):
    runs = [x[i:i + m] for i in range(count)]
    return [sum(max(abs(a - b) for a, b in zip(r, s)) <= tol for s in runs) for r in runs]


def apen(m, r):
    tol = r * math.sqrt(VAR)

    def phi(k):
        c = matches(X, k, tol, N - k + 1)
        return sum(math.log(v / (N - k + 1)) for v in c) / (N - k + 1)
    return phi(m) - phi(m + 1)


def sampen():
    tol = 0.2 * math.sqrt(VAR)
    b = sum(matches(X, 2, tol, N - 2)) - (N - 2)
    a = sum(matches(X, 3, tol, N - 2)) - (N - 2)
    return -math.log(a / b)


def lempel_ziv(bins):
    lo, width = min(X), (max(X) - min(X)) / bins
    s = [min(int((v - lo) / width), bins - 1) for v in X]
    words, i = [], 0
    while i < N:
        k = 1
        while i + k <= N and s[i:i + k] in words:
            k += 1
        words.append(s[i:i + k])
        i += k
    return len(words) / N


def binned_entropy(bins):
    lo, width = min(X), (max(X) - min(X)) / bins
    c = Counter(min(int((v - lo) / width), bins - 1) for v in X)
    return -sum(k / N * math.log(k / N) for k in c.values())


def change_quantiles(ql, qh):
    lo, hi = py_quantile(X, ql), py_quantile(X, qh)
    d = [abs(b - a) for a, b in zip(X, X[1:]) if lo <= a <= hi and lo <= b <= hi]
    return sum(d) / len(d)


def peaks(n):
    return sum(all(X[i] > X[i - k] and X[i] > X[i + k] for k in range(1, n + 1))
               for i in range(n, N - n))


def ricker_coefficient(w, i):
    length = min(10 * w, N)
    amp = 2 / (math.sqrt(3 * w) * math.pi ** 0.25)
    wav = [amp * (1 - ((k - (length - 1) / 2) / w) ** 2)
           * math.exp(-((k - (length - 1) / 2) / w) ** 2 / 2) for k in range(length)]
    full = i + (length - 1) // 2
    return sum(X[j] * wav[full - j] for j in range(N) if 0 <= full - j < length)


def dft(k):
    return sum(v * complex(math.cos(-2 * math.pi * k * t / N), math.sin(-2 * math.pi * k * t / N))
               for t, v in enumerate(X))


def welch_single_segment(k):
    # one Hann-windowed segment of n values, mean removed, one-sided density
    w = [0.5 - 0.5 * math.cos(2 * math.pi * t / N) for t in range(N)]
    c = sum(w[t] * (X[t] - M) * complex(math.cos(2 * math.pi * k * t / N),
                                        -math.sin(2 * math.pi * k * t / N)) for t in range(N))
    return 2 * abs(c) ** 2 / sum(v * v for v in w)


def spectrum_moment(kind):
    mag = [abs(dft(k)) for k in range(N // 2 + 1)]
    w = [v / sum(mag) for v in mag]
    c = sum(k * p for k, p in enumerate(w))
    return {"centroid": c, "variance": sum((k - c) ** 2 * p for k, p in enumerate(w))}[kind]


def mass_quantile(q):
    total, acc = sum(abs(v) for v in X), 0.0
    for i, v in enumerate(X):
        acc += abs(v)
        if acc / total >= q:
            return (i + 1) / N


def yule_walker_last(lag):
    r = [sum((X[t] - M) * (X[t + k] - M) for t in range(N - k)) / (N * VAR) for k in range(lag + 1)]
    return linalg.solve_toeplitz(r[:-1], r[1:])[-1]


def chunk_trend(attr, chunk_len, f_agg):
    chunks = [X[i:i + chunk_len] for i in range(0, N, chunk_len)]
    agg = [{"max": max, "mean": lambda c: sum(c) / len(c)}[f_agg](c) for c in chunks]
    return getattr(stats.linregress(range(len(agg)), agg), attr)


LINREG = stats.linregress(range(N), X)
AR3 = AutoReg(np.array(X), lags=3, trend="c").fit().params

SIMPLE = [
    ("sum_values", {}, sum(X)),
    ("length", {}, N),
    ("mean", {}, M),
    ("median", {}, py_quantile(X, 0.5)),
    ("maximum", {}, max(X)),
    ("minimum", {}, min(X)),
    ("standard_deviation", {}, math.sqrt(VAR)),
    ("variance", {}, VAR),
    ("variance_larger_than_standard_deviation", {}, VAR > math.sqrt(VAR)),
    ("skewness", {}, pd.Series(X).skew()),
    ("kurtosis", {}, pd.Series(X).kurt()),
    ("abs_energy", {}, sum(v * v for v in X)),
    ("absolute_sum_of_changes", {}, sum(abs(d) for d in DIFFS)),
    ("mean_change", {}, sum(DIFFS) / (N - 1)),
    ("mean_abs_change", {}, sum(abs(d) for d in DIFFS) / (N - 1)),
    ("mean_second_derivative_central", {},
     sum(X[i - 1] - 2 * X[i] + X[i + 1] for i in range(1, N - 1)) / (N - 2)),
    ("count_above_mean", {}, sum(v > M for v in X)),
    ("count_below_mean", {}, sum(v < M for v in X)),
    ("first_location_of_maximum", {}, X.index(max(X)) / N),
    ("last_location_of_maximum", {}, max(i for i, v in enumerate(X) if v == max(X)) / N),
    ("first_location_of_minimum", {}, X.index(min(X)) / N),
    ("last_location_of_minimum", {}, max(i for i, v in enumerate(X) if v == min(X)) / N),
    ("has_duplicate", {}, len(set(X)) < N),
    ("has_duplicate_max", {}, X.count(max(X)) > 1),
    ("has_duplicate_min", {}, X.count(min(X)) > 1),
    ("percentage_of_reoccurring_datapoints_to_all_datapoints", {},
     sum(c for c in COUNTS.values() if c > 1) / N),
    ("percentage_of_reoccurring_values_to_all_values", {},
     sum(c > 1 for c in COUNTS.values()) / len(COUNTS)),
    ("sum_of_reoccurring_values", {}, sum(v for v, c in COUNTS.items() if c > 1)),
    ("sum_of_reoccurring_data_points", {}, sum(v * c for v, c in COUNTS.items() if c > 1)),
    ("ratio_value_number_to_series_prep_length", {}, len(COUNTS) / N),
    ("longest_strike_above_mean", {}, longest_run(v > M for v in X)),
    ("longest_strike_below_mean", {}, longest_run(v < M for v in X)),
    ("sample_entropy", {}, sampen()),
    ("lempel_ziv_complexity", {"bins": 3}, lempel_ziv(3)),
    ("cid_ce", {"normalize": False}, math.sqrt(sum(d * d for d in DIFFS))),
    ("cid_ce", {"normalize": True}, math.sqrt(sum(d * d for d in DIFFS) / VAR)),
    ("range_count", {"min": -1, "max": 1}, sum(-1 <= v < 1 for v in X)),
    ("value_count", {"value": X[3]}, X.count(X[3])),
    ("ratio_beyond_r_sigma", {"r": 1}, sum(abs(v - M) > math.sqrt(VAR) for v in X) / N),
    ("large_standard_deviation", {"r": 0.2}, math.sqrt(VAR) > 0.2 * (max(X) - min(X))),
    ("number_crossing_m", {"m": M}, sum((a > M) != (b > M) for a, b in zip(X, X[1:]))),
    ("number_peaks", {"n": 2}, peaks(2)),
    ("autocorrelation", {"lag": 3}, acf(3)),
    ("time_reversal_asymmetry_statistic", {"lag": 2},
     sum(X[t + 4] ** 2 * X[t + 2] - X[t + 2] * X[t] ** 2 for t in range(N - 4)) / (N - 4)),
    ("c3", {"lag": 2}, sum(X[t + 4] * X[t + 2] * X[t] for t in range(N - 4)) / (N - 4)),
    ("quantile", {"q": 0.3}, py_quantile(X, 0.3)),
    ("change_quantiles", {"ql": 0.2, "qh": 0.8, "isabs": True, "f_agg": "mean"},
     change_quantiles(0.2, 0.8)),
    ("binned_entropy", {"max_bins": 5}, binned_entropy(5)),
    ("approximate_entropy", {"m": 2, "r": 0.3}, apen(2, 0.3)),
]

COMBINED = [
    ("agg_autocorrelation", {"f_agg": "mean", "maxlag": 5}, sum(acf(k) for k in range(1, 6)) / 5),
    ("partial_autocorrelation", {"lag": 3}, yule_walker_last(3)),
    ("partial_autocorrelation", {"lag": 0}, 1.0),
    ("linear_trend", {"attr": "slope"}, LINREG.slope),
    ("linear_trend", {"attr": "intercept"}, LINREG.intercept),
    ("linear_trend", {"attr": "rvalue"}, LINREG.rvalue),
    ("linear_trend", {"attr": "pvalue"}, LINREG.pvalue),
    ("linear_trend", {"attr": "stderr"}, LINREG.stderr),
    ("agg_linear_trend", {"attr": "slope", "chunk_len": 6, "f_agg": "max"},
     chunk_trend("slope", 6, "max")),
    ("agg_linear_trend", {"attr": "rvalue", "chunk_len": 5, "f_agg": "mean"},
     chunk_trend("rvalue", 5, "mean")),
    ("ar_coefficient", {"coeff": 0, "k": 3}, AR3[0]),
    ("ar_coefficient", {"coeff": 2, "k": 3}, AR3[2]),
    ("energy_ratio_by_chunks", {"num_segments": 10, "segment_focus": 2},
     sum(v * v for v in X[8:12]) / sum(v * v for v in X)),
    ("symmetry_looking", {"r": 0.05}, abs(M - py_quantile(X, 0.5)) < 0.05 * (max(X) - min(X))),
    ("spkt_welch_density", {"coeff": 3}, welch_single_segment(3)),
    ("fft_coefficient", {"coeff": 2, "attr": "real"}, dft(2).real),
    ("fft_coefficient", {"coeff": 2, "attr": "imag"}, dft(2).imag),
    ("fft_coefficient", {"coeff": 2, "attr": "abs"}, abs(dft(2))),
    ("fft_coefficient", {"coeff": 2, "attr": "angle"},
     math.degrees(math.atan2(dft(2).imag, dft(2).real))),
    ("fft_aggregated", {"aggtype": "centroid"}, spectrum_moment("centroid")),
    ("fft_aggregated", {"aggtype": "variance"}, spectrum_moment("variance")),
    ("index_mass_quantile", {"q": 0.4}, mass_quantile(0.4)),
    ("cwt_coefficients", {"widths": (2, 5), "coeff": 7, "w": 5}, ricker_coefficient(5, 7)),
]


@pytest.mark.parametrize("name, kwargs, expected", SIMPLE)
def test_simple_calculator_matches_direct_computation(name, kwargs, expected):
    func = getattr(F, name)
    assert func.fctype == "simple"
    np.testing.assert_allclose(func(np.array(X), **kwargs), expected, rtol=1e-9, atol=1e-12)


@pytest.mark.parametrize("name, setting, expected", COMBINED)
def test_combiner_matches_direct_computation(name, setting, expected):
    func = getattr(F, name)
    assert func.fctype == "combiner"
    [(suffix, value)] = func(X, [setting])
    assert suffix == "__".join(f"{k}_{v}" for k, v in sorted(setting.items()))
    np.testing.assert_allclose(value, expected, rtol=1e-9, atol=1e-12)


def test_langevin_drift_of_a_relaxation():
    # x_{t+1} - x_t = 0.3 * (2 - x_t): drift polynomial -0.3 x + 0.6, fixed point 2
    x = [5.0]
    for _ in range(40):
        x.append(x[-1] + 0.3 * (2.0 - x[-1]))
    out = F.friedrich_coefficients(x, [{"m": 1, "r": 10, "coeff": c} for c in (0, 1, 2)])
    assert [s for s, _ in out] == [f"coeff_{c}__m_1__r_10" for c in (0, 1, 2)]
    np.testing.assert_allclose([v for _, v in out[:2]], [-0.3, 0.6], rtol=1e-8)
    assert np.isnan(out[2][1])
    np.testing.assert_allclose(F.max_langevin_fixed_point(x, r=10, m=1), 2.0, rtol=1e-8)
    assert np.isnan(F.max_langevin_fixed_point([1.0, 2.0], r=10, m=3))


def test_cwt_peaks_and_unit_root_test_behave():
    t = np.arange(200)
    # Centres off the sample grid: a bump centred on a sample gives the
    # half-sample-shifted transform two equal maxima, split by rounding alone.
    bumps = sum(np.exp(-((t - c) / 6.0) ** 2) for c in (40.3, 100.3, 160.3))
    assert F.number_cwt_peaks(bumps, n=5) == 3
    rng = np.random.RandomState(0)
    noise = rng.randn(200)
    p_noise = F.augmented_dickey_fuller(noise, [{"attr": "pvalue"}])[0][1]
    p_walk = F.augmented_dickey_fuller(noise.cumsum(), [{"attr": "pvalue"}])[0][1]
    assert p_noise < 0.01 < 0.05 < p_walk
    assert np.isnan(F.augmented_dickey_fuller([1.0, 1.0, 1.0], [{"attr": "teststat"}])[0][1])


@pytest.mark.parametrize("name, kwargs, expected", [
    ("autocorrelation", {"lag": 1}, np.nan),           # constant series
    ("cid_ce", {"normalize": True}, 0.0),
    ("change_quantiles", {"ql": 0.0, "qh": 1.0, "isabs": False, "f_agg": "var"}, 0.0),
    ("skewness", {}, 0.0),
    ("longest_strike_above_mean", {}, 0),
    ("number_peaks", {"n": 3}, 0),
])
def test_constant_series(name, kwargs, expected):
    np.testing.assert_equal(getattr(F, name)(np.full(6, 2.5), **kwargs), expected)


@pytest.mark.parametrize("name, fm_name, transform", [
    ("abs_energy", "abs_energy", None),
    ("absolute_sum_of_changes", "absoluate_sum_of_change", None),
    ("mean_change", "mean_change", None),
    ("mean_abs_change", "mean_abs_change", None),
    ("mean_second_derivative_central", "mean_second_derivate_central", None),
    ("count_above_mean", "count_above_mean", None),
    ("count_below_mean", "count_below_mean", None),
    ("first_location_of_maximum", "first_location_of_maximum", None),
    ("last_location_of_minimum", "last_location_of_maximum", None),
    ("quantile", "quantile", {"q": 0.5}),
])
def test_calculators_share_the_window_feature_kernels(monkeypatch, name, fm_name, transform):
    """One implementation: replacing the window feature replaces the calculator's value."""
    monkeypatch.setattr(fm, fm_name, lambda *a, **k: "shared")
    assert getattr(F, name)(X, **(transform or {})) == "shared"


def test_trend_and_spectrum_combiners_share_kernels(monkeypatch):
    monkeypatch.setattr(fm, "trend_slop", lambda x: 7.0)
    monkeypatch.setattr(fm, "fft_coefficient_real", lambda x: np.array([1.0, 1.0, 2.0]))
    assert F.linear_trend(X, [{"attr": "slope"}]) == [("attr_slope", 7.0)]
    assert F.fft_coefficient(X, [{"coeff": 2, "attr": "abs"}])[0][1] == 2.0
    assert F.fft_aggregated(X, [{"aggtype": "centroid"}])[0][1] == pytest.approx(1.25)


def test_default_settings_cover_the_catalogue_and_all_run():
    params = ComprehensiveFCParameters()
    groups = (tsfresh_helpers.STATISTICAL_FEATURES + tsfresh_helpers.EXPENSIVE_FEATURES
              + tsfresh_helpers.ENTROPY_FEATUES + tsfresh_helpers.CWT_FEATURES
              + tsfresh_helpers.QUANTILE_FEATURES + tsfresh_helpers.FFT_FEATURES)
    assert sorted(params) == sorted(groups) == sorted(tsfresh_helpers.FEATURE_CALC_MAPPER)
    assert ComprehensiveFCParameters() is not params
    x = np.sin(np.arange(60) / 3.0) + np.arange(60) / 30.0
    for name, setting in params.items():
        func = getattr(F, name)
        assert func.__doc__.strip(), name
        if setting is None:
            values = [func(x)]
        elif func.fctype == "combiner":
            out = func(x, setting)
            assert len(out) == len(setting), name
            values = [v for _, v in out]
        else:
            values = [func(x, **kw) for kw in setting]
        assert all(np.ndim(v) == 0 for v in values), name


@pytest.mark.parametrize("call", [
    lambda: F.change_quantiles(X, 0.1, 0.9, False, "mode"),
    lambda: F.agg_autocorrelation(X, [{"f_agg": "mode", "maxlag": 3}]),
    lambda: F.linear_trend(X, [{"attr": "slop"}]),
    lambda: F.fft_coefficient(X, [{"coeff": 0, "attr": "phase"}]),
    lambda: F.fft_aggregated(X, [{"aggtype": "mode"}]),
])
def test_unknown_option_names_the_argument(call):
    with pytest.raises(ValueError, match=r"(f_agg|attr|aggtype)=.* is not allowed; use one of"):
        call()
