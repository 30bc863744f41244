"""Period guessing: the C++-backed steps held to their direct element-by-element
form, the worked examples of each step, the ends of the peak search, short and
incomplete series, and the known periods of real series."""
import importlib.util
import pathlib

import numpy as np
import pandas as pd
import pytest
from scipy.interpolate import LSQUnivariateSpline

from tavori_ts_libs.deps.klav.series_prep.utils import cycle_finder as cf

_spec = importlib.util.spec_from_file_location(
    "_direct_cycles", pathlib.Path(__file__).with_name("_direct_cycles.py"))
direct = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(direct)


def _seasonal(n, period, seed, noise=0.3, trend=0.01):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return np.sin(2 * np.pi * t / period) + trend * t + noise * rng.standard_normal(n)


def _same(a, b):
    np.testing.assert_array_equal(np.asarray(a), np.asarray(b))


# ---- C++ kernels against the direct form -------------------------------------------

@pytest.mark.parametrize("dtype", [np.float64, np.int64])
@pytest.mark.parametrize("window", [2, 3, 4, 9, 23, 61])
def test_median_filter_equals_direct_loop(dtype, window):
    rng = np.random.default_rng(window)
    data = rng.integers(-5, 6, 140).astype(dtype)  # many ties
    if dtype is np.float64:
        data = data + rng.standard_normal(140)
        data[[30, 31, 100]] = np.nan
        data[70] = np.inf
    got = cf.median_filter(data, window)
    assert got.dtype == data.dtype and got is not data
    _same(got, direct.median_filter(data, window))


@pytest.mark.parametrize("n,period", [(3, 2), (6, 2), (97, 1), (97, 12), (500, 97),
                                      (400, 399), (10, 11), (20000, 9000)])
def test_gcv_error_equals_direct_loop(n, period):
    data = np.random.default_rng(n).standard_normal(n) * 100 + 3
    mse, seasons = cf.generalized_cross_validation_error(data, period)
    ref_mse, ref_seasons = direct.gcv_error(data, period)
    _same(mse, ref_mse)  # same summation order: identical, NaN included
    _same(seasons, ref_seasons)


@pytest.mark.parametrize("data", [
    _seasonal(300, 12, 0), _seasonal(1000, 37, 1, trend=0.002), _seasonal(500, 7, 2, noise=1.0),
    pd.Series(_seasonal(240, 24, 3)), np.random.default_rng(4).standard_normal(400)])
def test_guess_period_equals_direct_form(data):
    assert cf.guess_period(data) == direct.guess_period(data)


def test_periodogram_equals_direct_merge():
    data = _seasonal(3000, 50, 5)
    for got, ref in zip(cf.periodogram(data), direct.periodogram(data)):
        _same(got, ref)


# ---- worked examples -----------------------------------------------------------------

@pytest.mark.parametrize("data,period,expected", [
    ([1, 2, 1, 2, 1, 2], 2, (0.0, [1.0, 2.0])),
    ([1, 2, 3, 4], 2, (4.0, [2.0, 3.0])),
])
def test_gcv_error_examples(data, period, expected):
    mse, seasons = cf.generalized_cross_validation_error(data, period)
    assert mse == expected[0]
    _same(seasons, expected[1])
    assert np.isnan(cf.generalized_cross_validation_error([1, 2, 3], 2)[0])


def test_filters_examples():
    _same(cf.median_filter(np.array([5, 1, 9, 2, 7, 3]), 3), [5, 5, 2, 7, 3, 3])
    data = np.arange(10.0) ** 2
    _same(cf.median_filter(data, 4)[[0, 1, 8, 9]], data[[0, 1, 8, 9]])
    _same(cf.median_filter(data, 4)[2:8], data[2:8])  # windows of 5 over a monotone series
    _same(cf.aglet(np.arange(10.0), 5), np.arange(10.0))
    _same(cf.aglet(np.array([10, 10, 10, 4, 10, 10, 10.0]), 3), [10, 10, 10, 4, 10, 10, 10])
    dst = np.full(10, -1.0)
    assert cf.aglet(np.arange(10.0), 5, dst) is dst
    _same(dst, [0, 1, -1, -1, -1, -1, -1, -1, 8, 9])
    series = _seasonal(101, 10, 6)
    index = np.arange(101)
    _same(cf.spline_filter(series, 3), LSQUnivariateSpline(index, series, [20, 40, 60])(index))
    _same(cf.spline_filter(series, 0), LSQUnivariateSpline(index, series, [100 / 3])(index))
    for period, window in [(12, 23), (2.5, 3)]:
        _same(cf.fit_median_trend(series, period), cf.aglet(cf.median_filter(series, window), window))


def test_periodogram_layout():
    periods, power = cf.periodogram(np.random.default_rng(7).standard_normal(100))
    _same(periods, [50, 25, 17, 12, 10, 8, 7, 6, 5, 4])
    assert power[0] == 0 and periods.dtype == np.int_
    for n, longest in [(1000, 500), (3000, 512)]:
        assert cf.periodogram(np.random.default_rng(n).standard_normal(n))[0][0] == longest
    periods, _ = cf.periodogram(np.random.default_rng(8).standard_normal(100), min_period=2, max_period=80)
    assert periods[0] == 50 and periods[-1] == 2


@pytest.fixture
def hand_spectrum(monkeypatch):
    spectrum = (np.array([50, 25, 17, 12, 10]), np.array([0, 9, 2, 5, 4.6]))
    monkeypatch.setattr(cf, "periodogram", lambda *args: (spectrum[0], spectrum[1].copy()))
    return spectrum


@pytest.mark.parametrize("thresh,expected", [
    (0.5, [[25, 9, 17, 50], [12, 5, 10, 17], [10, 4.6, 10, 12]]),
    (1.0, [[25, 9, 17, 50]]),
    (1.5, None),
    # below or at 0 every bin is taken once, by decreasing power
    (0.0, [[25, 9, 17, 50], [12, 5, 10, 17], [10, 4.6, 10, 12], [17, 2, 12, 25], [50, 0, 25, 50]]),
    (-1.0, [[25, 9, 17, 50], [12, 5, 10, 17], [10, 4.6, 10, 12], [17, 2, 12, 25], [50, 0, 25, 50]]),
])
def test_peak_search(hand_spectrum, thresh, expected):
    got = cf.periodogram_peaks(None, thresh=thresh)
    assert got == expected
    _same(hand_spectrum[1], [0, 9, 2, 5, 4.6])


def test_peak_search_refuses_nan_spectrum(hand_spectrum):
    hand_spectrum[1][2] = np.nan
    with pytest.raises(ValueError, match="NaN"):
        cf.periodogram_peaks(None, thresh=0.5)


def test_series_with_missing_values_is_refused():
    data = _seasonal(200, 12, 9)
    data[50] = np.nan
    with pytest.raises(ValueError, match="missing"):
        cf.guess_period(data)


# ---- short, flat and non-seasonal series ---------------------------------------------

@pytest.mark.parametrize("n", range(0, 7))
def test_short_series_have_no_season(n):
    assert cf.guess_period(np.arange(n, dtype=float) % 3) == 0


@pytest.mark.parametrize("window", [-3, -1, 0, 1])
def test_windows_below_two_leave_series_unchanged(window):
    data = np.array([3.0, 1, 4, 1, 5])
    if window >= 0:
        _same(cf.median_filter(data, window), data)
    out = cf.aglet(data, window)
    assert out is not data
    _same(out, data)


@pytest.mark.parametrize("call", [
    lambda data: cf.median_filter(data, -1),
    lambda data: cf.median_filter(data, -3),
    lambda data: cf.fit_median_trend(data, 0),  # a window of -1
    lambda data: cf.fit_median_trend(data, 0.5),
])
def test_negative_median_windows_raise_index_error(call):
    with pytest.raises(IndexError, match="window must be at least 0"):
        call(np.array([3.0, 1, 4, 1, 5]))


def test_flat_series_has_no_season():
    assert cf.guess_period(np.full(50, 2.5)) == 0
    assert cf.periodogram_peaks(np.full(50, 2.5)) is None


def test_rough_trend_window_follows_max_period(monkeypatch):
    seen = []
    real = cf.median_filter
    monkeypatch.setattr(cf, "median_filter", lambda d, w: seen.append(w) or real(d, w))
    cf.guess_period(_seasonal(600, 12, 10), max_period=5)
    assert seen == [9]


@pytest.mark.parametrize("error,expected", [(0.95, 6), (0.951, 0)])
def test_scan_and_acceptance(monkeypatch, error, expected):
    """Rows [6, .., 5, 7] and [7, .., 6, 8] score 5, 6, 7, 8 once each; a best
    error that explains 5 % of the variance (here exactly 1) is accepted."""
    data = np.tile([1.0, -1.0], 30)
    rows = [[7, 1.0, 6, 8], [6, 2.0, 5, 7]]
    monkeypatch.setattr(cf, "periodogram_peaks", lambda *a, **k: [list(r) for r in rows])
    monkeypatch.setattr(cf, "spline_filter", lambda d, nsegs: np.zeros(len(d)))
    scored = []

    class Kernels:
        median_filter = staticmethod(cf._kernels.median_filter)

        @staticmethod
        def gcv_errors(y, periods):
            scored.extend(periods.tolist())
            return np.array([np.nan, error, error, 2.0])

    monkeypatch.setattr(cf, "_kernels", Kernels)
    assert cf.guess_period(data) == expected
    assert scored == [5, 6, 7, 8]


# ---- real series ---------------------------------------------------------------------

def _real_series():
    from statsmodels import datasets
    from statsmodels.datasets import elec_equip
    co2 = datasets.co2.load_pandas().data["co2"].interpolate()
    return {
        "co2 monthly": co2.resample("MS").mean().to_numpy(),
        "co2 weekly": co2.to_numpy(),
        "sunspots yearly": datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy(),
        "elnino monthly": datasets.elnino.load_pandas().data.iloc[:, 1:].to_numpy().ravel(),
        "elec_equip monthly": elec_equip.load().data.iloc[:, 0].to_numpy(),
        "nile yearly": datasets.nile.load_pandas().data["volume"].to_numpy(),
    }


# name, known period (0: none), guess_period's answer, season_picker's answer, which is right
REAL_CASES = [
    ("co2 monthly", 12, 12, 12, "both"),
    ("co2 weekly", 52, 52, 52, "both"),
    ("sunspots yearly", 11, 11, 11, "both"),
    ("elnino monthly", 12, 12, 12, "both"),
    # A seven-year business-cycle swing dominates the first periodogram; the
    # spline trend is then too stiff to take it out, and guess_period scores 84.
    # The engine, which differences a wandering level first, finds the year.
    ("elec_equip monthly", 12, 84, 12, "season_picker"),
    # No season: guess_period says 0, season_picker says 1.
    ("nile yearly", 0, 0, 1, "both"),
]


@pytest.mark.parametrize("name,known,ours,engine,right", REAL_CASES, ids=[c[0] for c in REAL_CASES])
def test_known_periods_of_real_series(name, known, ours, engine, right):
    from tavori_ts_libs.deps.zolt.forecasters import season_picker

    data = _real_series()[name]
    got = cf.guess_period(data)
    picked = season_picker(0.0).get_season_length(data)
    assert (got, picked) == (ours, engine)
    as_season = {"guess_period": got, "season_picker": picked if picked > 1 else 0}
    for method in (["guess_period", "season_picker"] if right == "both" else [right]):
        assert as_season[method] == known, method


@pytest.mark.parametrize("call,error,match", [
    # no phase accumulator to add the first value to
    (lambda: cf.generalized_cross_validation_error([1.0, 2.0], 0), IndexError, "index 0 is out of bounds"),
    (lambda: cf.generalized_cross_validation_error([1.0, 2.0], 2.0), TypeError, "integer"),
    (lambda: cf.median_filter(np.zeros(4), 3.0), TypeError, "integer"),
])
def test_kernel_arguments_are_checked(call, error, match):
    with pytest.raises(error, match=match):
        call()
