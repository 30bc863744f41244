"""The window feature function map against independent references."""
import math

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from tavori_ts_libs.klav.transformers.feature_engineering.timeseries import function_map as fm
from tavori_ts_libs.klav.transformers.feature_engineering.timeseries.function_map import (
    get_random_featureset,
    mapper,
)

# Every name of the lag-window extractors' lists, spelled as stored.
LIST_NAMES = [
    "rate_of_change", "sum_of_change", "absoluate_sum_of_change", "trend_slop",
    "abs_energy", "mean_abs_change", "mean_change", "mean_second_derivate_central",
    "count_above_mean", "count_below_mean", "last_location_of_maximum",
    "first_location_of_maximum", "corr_coefficient", "wavelet_feature_haar",
    "fft_coefficient_real", "quantile_25", "quantile_75", "quantile_range",
]


def haar_pyramid(x):
    """Textbook Haar pyramid: pair sums and differences over sqrt(2), an odd
    level padded by repeating its last value; coarsest coefficients first."""
    approx = [float(v) for v in x]
    details = []
    for _ in range(int(math.floor(math.log2(len(approx))))):
        if len(approx) % 2:
            approx.append(approx[-1])
        pairs = list(zip(approx[0::2], approx[1::2]))
        details.insert(0, [(a - b) / math.sqrt(2) for a, b in pairs])
        approx = [(a + b) / math.sqrt(2) for a, b in pairs]
    return np.array(approx + [d for level in details for d in level])


def dft_magnitudes(x):
    n = len(x)
    k = np.arange(n // 2 + 1)[:, None]
    t = np.arange(n)[None, :]
    return np.abs((np.asarray(x) * np.exp(-2j * np.pi * k * t / n)).sum(axis=1))


def py_quantile(x, q):
    s = sorted(x)
    h = (len(s) - 1) * q
    lo = int(math.floor(h))
    hi = min(lo + 1, len(s) - 1)
    return s[lo] + (h - lo) * (s[hi] - s[lo])


def scalar_reference(name, x):
    x = [float(v) for v in x]
    n = len(x)
    mean = sum(x) / n
    diffs = [b - a for a, b in zip(x, x[1:])]
    table = {
        "rate_of_change": (x[-1] - x[0]) / abs(x[0]),
        "sum_of_change": sum(diffs),
        "absoluate_sum_of_change": sum(abs(d) for d in diffs),
        "trend_slop": stats.linregress(np.arange(n), x).slope,
        "abs_energy": sum(v * v for v in x),
        "mean_abs_change": sum(abs(d) for d in diffs) / (n - 1),
        "mean_change": sum(diffs) / (n - 1),
        "mean_second_derivate_central":
            sum(x[i - 1] - 2 * x[i] + x[i + 1] for i in range(1, n - 1)) / (n - 2),
        "count_above_mean": sum(v > mean for v in x),
        "count_below_mean": sum(v < mean for v in x),
        "last_location_of_maximum": max(i for i, v in enumerate(x) if v == max(x)) / n,
        "first_location_of_maximum": x.index(max(x)) / n,
        "corr_coefficient": stats.pearsonr(np.arange(n), x)[0],
        "quantile_25": py_quantile(x, 0.25),
        "quantile_75": py_quantile(x, 0.75),
        "quantile_range": py_quantile(x, 0.75) - py_quantile(x, 0.25),
    }
    return table[name]


WINDOWS = {
    "random": np.random.default_rng(3).normal(2.0, 1.5, size=11),
    "ties": np.array([3.0, 1.0, 3.0, 2.0, 3.0, -1.0, 0.5]),
    "ramp": np.linspace(-2.0, 5.0, 8),
}


@pytest.mark.parametrize("window", list(WINDOWS))
@pytest.mark.parametrize("name", [n for n in LIST_NAMES if n not in
                                  ("wavelet_feature_haar", "fft_coefficient_real")])
def test_scalar_features_match_reference(name, window):
    x = WINDOWS[window]
    got = mapper(name)(pd.Series(x))
    assert np.ndim(got) == 0
    np.testing.assert_allclose(got, scalar_reference(name, x), rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("n", [1, 2, 3, 5, 8, 10, 16, 23])
def test_wavelet_and_fft_match_textbook_transforms(n):
    x = np.random.default_rng(n).normal(size=n)
    wav = mapper("wavelet_feature_haar")(pd.Series(x))
    np.testing.assert_allclose(wav, haar_pyramid(x), rtol=1e-12, atol=1e-12)
    if n & (n - 1) == 0:  # orthonormal: energy kept for power-of-two lengths
        assert wav.shape == (n,)
        np.testing.assert_allclose(np.sum(wav ** 2), np.sum(x ** 2), rtol=1e-12)
    fft = mapper("fft_coefficient_real")(pd.Series(x))
    assert fft.shape == (n // 2 + 1,)
    np.testing.assert_allclose(fft, dft_magnitudes(x), rtol=1e-10, atol=1e-12)


def test_identity_returns_a_copy_of_the_column():
    s = pd.Series([4.0, 5.0, 6.0], index=[7, 8, 9])
    out = mapper("identity")(s)
    np.testing.assert_array_equal(out, [4.0, 5.0, 6.0])
    out[0] = -1.0
    assert s.iloc[0] == 4.0


@pytest.mark.parametrize("name, values, expected", [
    ("rate_of_change", [0.0, 1.0, 2.0], np.nan),      # no reference level
    ("rate_of_change", [-2.0, -1.0], 0.5),            # rise relative to |x0|
    ("corr_coefficient", [3.0, 3.0, 3.0], 0.0),       # constant: no association
    ("trend_slop", [3.0, 3.0, 3.0], 0.0),
    ("trend_slop", [1.0], np.nan),
    ("mean_change", [1.0], np.nan),
    ("mean_second_derivate_central", [1.0, 2.0], np.nan),
    ("sum_of_change", [5.0], 0.0),
    ("absoluate_sum_of_change", [5.0], 0.0),
    ("count_above_mean", [2.0, 2.0, 2.0], 0),
    ("mean_second_derivate_central", [0.0, 1.0, 4.0, 9.0], 2.0),  # x**2: f'' = 2
])
def test_degenerate_windows(name, values, expected):
    np.testing.assert_equal(mapper(name)(pd.Series(values)), expected)


def test_integer_columns_are_read_as_floats():
    ints = pd.Series([1, 4, 2, 8])
    for name in LIST_NAMES:
        np.testing.assert_allclose(mapper(name)(ints), mapper(name)(ints.astype(float)))


def test_every_list_name_and_identity_resolve_and_unknown_names_fail():
    for name in LIST_NAMES + ["identity"]:
        assert callable(mapper(name))
        assert mapper(name).__doc__
    for bad in ["absolute_sum_of_change", "mean", None]:
        with pytest.raises(ValueError, match="unknown window feature function"):
            mapper(bad)


def test_random_featureset_draws_distinct_known_names():
    pd_names, func_names = get_random_featureset(6, random_state=4)
    assert isinstance(pd_names, list) and isinstance(func_names, list)
    assert len(pd_names) + len(func_names) == 6
    assert len(set(pd_names + func_names)) == 6
    assert set(pd_names) <= set(fm.AGGREGATIONS)
    assert "identity" not in func_names
    for name in func_names:
        mapper(name)
    # every drawn aggregation is one pandas knows
    pd.Series([1.0, 2.0, 4.0, 3.0]).agg(pd_names)
    assert get_random_featureset(6, random_state=4) == (pd_names, func_names)


def test_random_featureset_bounds():
    pool = len(fm.AGGREGATIONS) + len(fm.FEATURE_FUNCTIONS) - 1
    pd_names, func_names = get_random_featureset(1000, random_state=0)
    assert len(pd_names) + len(func_names) == pool
    assert get_random_featureset(0) == ([], [])
    np.random.seed(11)
    first = get_random_featureset(4)
    np.random.seed(11)
    assert get_random_featureset(4) == first
    for bad in [-1, 2.5, "3", True]:
        with pytest.raises(ValueError, match="non-negative integer"):
            get_random_featureset(bad)
