"""Bad series and settings given to the period guessing raise errors that
name the argument and what it may be."""
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

from tavori_ts_libs.deps.klav.series_prep.utils import cycle_finder as cf

SERIES = np.sin(np.arange(200) / 3.0)

# call, exception, message fragment
CASES = [
    pytest.param(lambda: cf.guess_period(None), TypeError,
                 "data must be a 1-D array-like of numbers, got NoneType", id="guess-None"),
    pytest.param(lambda: cf.guess_period(3.0), TypeError, "data must be .* got float", id="guess-number"),
    pytest.param(lambda: cf.periodogram("abc"), TypeError, "data must be .* got str", id="spectrum-text"),
    pytest.param(lambda: cf.periodogram_peaks(np.exp(1j * np.arange(60.0))), TypeError,
                 "data must hold real numbers, got complex values", id="peaks-complex"),
    pytest.param(lambda: cf.aglet(None, 3), TypeError, "src must be", id="aglet-None"),
    pytest.param(lambda: cf.guess_period(SERIES, periodogram_thresh=None), TypeError,
                 "periodogram_thresh must be a number, got None", id="guess-thresh-None"),
    pytest.param(lambda: cf.guess_period(SERIES, max_period="a"), TypeError,
                 "max_period must be a number", id="guess-max-period-text"),
    pytest.param(lambda: cf.periodogram_peaks(SERIES, min_period=None), TypeError,
                 "min_period must be a number", id="peaks-min-period-None"),
    pytest.param(lambda: cf.periodogram_peaks(SERIES, thresh="a"), TypeError,
                 "thresh must be a number", id="peaks-thresh-text"),
    pytest.param(lambda: cf.periodogram(SERIES, max_fft_period=0), ValueError,
                 "nperseg must be a positive integer: .* max_fft_period", id="spectrum-no-segment"),
    pytest.param(lambda: cf.spline_filter(SERIES, 1.5), TypeError, r"nsegs must be an int, got 1\.5",
                 id="spline-nsegs-float"),
    pytest.param(lambda: cf.spline_filter(np.zeros((50, 3)), 3), ValueError,
                 r"data must be a 1-D series, got shape \(50, 3\)", id="spline-2d"),
    # IndexError stays the error of an empty series, as reading its first position raises
    pytest.param(lambda: cf.spline_filter(np.array([]), 3), IndexError,
                 "data must hold at least one sample", id="spline-empty"),
    pytest.param(lambda: cf.median_filter(SERIES, None), TypeError, "window must be a number",
                 id="median-window-None"),
    pytest.param(lambda: cf.fit_median_trend(SERIES, "12"), TypeError,
                 "period must be a number", id="trend-period-text"),
]


@pytest.mark.parametrize("call, error, fragment", CASES)
def test_bad_input_names_the_argument(call, error, fragment):
    with pytest.raises(error, match=fragment):
        call()


def test_lists_and_short_series_keep_their_answers():
    assert cf.guess_period(list(SERIES)) == cf.guess_period(SERIES)
    assert cf.guess_period([1.0, 2.0, 3.0]) == 0  # too short to guess
    assert cf.periodogram_peaks(np.array([])) is None  # no samples: an empty spectrum


# call, exception: NumPy's and Python's own errors, where the module adds no check
PLAIN_ERRORS = [
    pytest.param(lambda: cf.periodogram(SERIES, min_fft_cycles=0), ZeroDivisionError, id="spectrum-cycles-0"),
    pytest.param(lambda: cf.aglet(SERIES, 1000), IndexError, id="aglet-half-window-past-the-end"),
    pytest.param(lambda: cf.fit_median_trend(np.arange(3.0), 7), IndexError, id="trend-half-window-past-the-end"),
    pytest.param(lambda: cf.periodogram_peaks(np.array(["a"] * 50, dtype=object)), TypeError,
                 id="peaks-objects"),
    # a text series fails where the steps of each function fail on it: the
    # refusal is of all their error types
    pytest.param(lambda: cf.spline_filter("abcdefghijkl", 2), ValueError, id="spline-text"),
    pytest.param(lambda: cf.periodogram("abcdefghijkl"), IndexError, id="spectrum-text"),
    # no phase accumulator to add the first value to
    pytest.param(lambda: cf.generalized_cross_validation_error(SERIES, 0), IndexError, id="gcv-period-0"),
    pytest.param(lambda: cf.generalized_cross_validation_error(SERIES, "a"), TypeError, id="gcv-period-text"),
    # the accumulators are np.zeros(period), which takes no bool as a size
    pytest.param(lambda: cf.generalized_cross_validation_error(SERIES, True), TypeError, id="gcv-period-bool"),
    pytest.param(lambda: cf.spline_filter(np.array([]), 1.5), IndexError, id="spline-empty-before-nsegs"),
]


@pytest.mark.parametrize("call, error", PLAIN_ERRORS)
def test_plain_errors_pass_unchanged(call, error):
    with pytest.raises(error):
        call()


def _end_lines(src, window):
    """The Theil-Sen end lines written directly."""
    from scipy import stats

    src = np.asarray(src, dtype=float)
    half = window // 2
    out = src.copy()
    out[:half] = np.arange(-half, 0) * stats.theilslopes(src[:window])[0] + src[half]
    out[-half:] = np.arange(1, half + 1) * stats.theilslopes(src[-window:])[0] + src[-half - 1]
    return out


SQUARES = np.arange(5.0) ** 2

# call, expected: settings taken as they are (a bool as its number, windows
# longer than the series fit their slopes on all of it)
ACCEPTED = [
    pytest.param(lambda: cf.periodogram_peaks(SERIES, thresh=True),
                 lambda: cf.periodogram_peaks(SERIES, thresh=1.0), id="peaks-thresh-bool"),
    pytest.param(lambda: cf.periodogram_peaks(SERIES, thresh=np.True_),
                 lambda: cf.periodogram_peaks(SERIES, thresh=1.0), id="peaks-thresh-numpy-bool"),
    pytest.param(lambda: cf.aglet(SQUARES, 7), lambda: _end_lines(SQUARES, 7), id="aglet-window-longer"),
    pytest.param(lambda: cf.fit_median_trend(SERIES, Decimal(12)), lambda: cf.fit_median_trend(SERIES, 12),
                 id="trend-period-decimal"),
    pytest.param(lambda: cf.guess_period(SERIES, max_period=Decimal(512)), lambda: cf.guess_period(SERIES),
                 id="guess-max-period-decimal"),
    pytest.param(lambda: cf.spline_filter(SERIES, True), lambda: cf.spline_filter(SERIES, 1),
                 id="spline-nsegs-bool"),
    # a Fraction's floor division gives a whole half-width
    pytest.param(lambda: cf.median_filter(SERIES, Fraction(7, 2)), lambda: cf.median_filter(SERIES, 3),
                 id="median-window-fraction"),
    pytest.param(lambda: cf.fit_median_trend(SQUARES[:4], 3), lambda: _end_lines(SQUARES[:4], 5),
                 id="trend-window-longer"),
    # 0-d arrays are used as the numbers they hold
    pytest.param(lambda: cf.generalized_cross_validation_error(SERIES, np.array(7)),
                 lambda: cf.generalized_cross_validation_error(SERIES, 7), id="gcv-period-0d"),
    pytest.param(lambda: cf.median_filter(SERIES, np.array(5)), lambda: cf.median_filter(SERIES, 5),
                 id="median-window-0d"),
    pytest.param(lambda: cf.aglet(SERIES, np.array(5)), lambda: cf.aglet(SERIES, 5), id="aglet-window-0d"),
    pytest.param(lambda: cf.fit_median_trend(SERIES, np.array(12)), lambda: cf.fit_median_trend(SERIES, 12),
                 id="trend-period-0d"),
    pytest.param(lambda: cf.spline_filter(SERIES, np.array(3)), lambda: cf.spline_filter(SERIES, 3),
                 id="spline-nsegs-0d"),
    pytest.param(lambda: cf.periodogram(SERIES, np.array(4)), lambda: cf.periodogram(SERIES, 4),
                 id="spectrum-min-period-0d"),
    pytest.param(lambda: cf.periodogram_peaks(SERIES, thresh=np.array(0.5)),
                 lambda: cf.periodogram_peaks(SERIES, thresh=0.5), id="peaks-thresh-0d"),
    # a column of values: each row adds its one value to its phase
    pytest.param(lambda: cf.generalized_cross_validation_error(SERIES.reshape(-1, 1), 7),
                 lambda: cf.generalized_cross_validation_error(SERIES, 7), id="gcv-column"),
    # values of other numeric kinds go through the steps as they are
    pytest.param(lambda: list(cf.median_filter(np.array([Decimal(v) for v in (5, 1, 9, 2, 7, 3)],
                                                         dtype=object), 3)),
                 lambda: [Decimal(v) for v in (5, 5, 2, 7, 3, 3)], id="median-decimals"),
    pytest.param(lambda: cf.guess_period(SERIES.astype(object)), lambda: cf.guess_period(SERIES),
                 id="guess-object-floats"),
    # the bounds of the derived maximum are read only when the maximum is derived
    pytest.param(lambda: cf.periodogram(SERIES, 4, 20, None, None), lambda: cf.periodogram(SERIES, 4, 20),
                 id="spectrum-fft-bounds-unused"),
    # a setting is read where it is used: a flat series has no peak to weigh
    pytest.param(lambda: cf.periodogram_peaks(np.ones(50), thresh=None), lambda: None, id="peaks-flat-thresh-None"),
    pytest.param(lambda: cf.guess_period(np.ones(50), periodogram_thresh=None), lambda: 0,
                 id="guess-flat-thresh-None"),
    # a matrix: each filled row is the median of all values of its block
    pytest.param(lambda: cf.median_filter(np.array([[1, 9], [5, 2], [7, 3], [4, 8]]), 3),
                 lambda: np.array([[1, 9], [4, 4], [4, 4], [4, 8]]), id="median-matrix"),
]


@pytest.mark.parametrize("call, expected", ACCEPTED)
def test_settings_taken_as_they_are(call, expected):
    got, want = call(), expected()
    if want is None:
        assert got is None
    elif isinstance(want, list):
        assert got == want
    elif isinstance(want, tuple):
        for part, wanted in zip(got, want, strict=True):
            np.testing.assert_array_equal(part, wanted)
    else:
        np.testing.assert_allclose(got, want)


@pytest.mark.parametrize("dtype", [np.float32, np.float16])
def test_phase_error_of_narrow_floats_squares_in_their_own_type(dtype):
    data = (SERIES * 7.3).astype(dtype)
    cycles, sum_y, sum_y2 = np.zeros(12), np.zeros(12), np.zeros(12)
    for i, y in enumerate(data):  # the accumulation written out
        sum_y[i % 12] += y
        sum_y2[i % 12] += y * y
        cycles[i % 12] += 1
    sse = sum_y2 - sum_y ** 2 / cycles
    want = ((cycles / (cycles - 1.0)) ** 2 * sse).sum() / len(data)
    got, seasons = cf.generalized_cross_validation_error(data, 12)
    assert got == want
    np.testing.assert_array_equal(seasons, sum_y / cycles)
