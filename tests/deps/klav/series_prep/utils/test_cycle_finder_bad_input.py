"""Bad series and settings given to the period guessing raise errors that
name the argument and what it may be."""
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
    pytest.param(lambda: cf.periodogram_peaks(np.array(["a"] * 50, dtype=object)), TypeError,
                 "data must hold numbers", id="peaks-objects"),
    pytest.param(lambda: cf.aglet(None, 3), TypeError, "src must be", id="aglet-None"),
    pytest.param(lambda: cf.guess_period(SERIES, periodogram_thresh=None), TypeError,
                 "periodogram_thresh must be a number, got None", id="guess-thresh-None"),
    pytest.param(lambda: cf.guess_period(SERIES, max_period="a"), TypeError,
                 "max_period must be a number", id="guess-max-period-text"),
    pytest.param(lambda: cf.periodogram_peaks(SERIES, min_period=None), TypeError,
                 "min_period must be a number", id="peaks-min-period-None"),
    pytest.param(lambda: cf.periodogram_peaks(SERIES, thresh="a"), TypeError,
                 "thresh must be a number", id="peaks-thresh-text"),
    pytest.param(lambda: cf.periodogram(SERIES, min_fft_cycles=0), ValueError,
                 "min_fft_cycles must be above 0", id="spectrum-cycles-0"),
    pytest.param(lambda: cf.periodogram(SERIES, max_fft_period=0), ValueError,
                 "nperseg must be a positive integer: .* max_fft_period", id="spectrum-no-segment"),
    pytest.param(lambda: cf.spline_filter(SERIES, 1.5), TypeError, r"nsegs must be an int, got 1\.5",
                 id="spline-nsegs-float"),
    pytest.param(lambda: cf.spline_filter(np.zeros((50, 3)), 3), ValueError,
                 r"data must be a 1-D series, got shape \(50, 3\)", id="spline-2d"),
    # IndexError stays the error of an empty series, as reading its first position raises
    pytest.param(lambda: cf.spline_filter(np.array([]), 3), IndexError,
                 "data must hold at least one sample", id="spline-empty"),
    pytest.param(lambda: cf.aglet(SERIES, 1000), ValueError,
                 r"window must be at most the length of src \(200\)", id="aglet-window-long"),
    pytest.param(lambda: cf.fit_median_trend(np.arange(3.0), 7), ValueError,
                 "period must be at most about half the length of data", id="trend-period-long"),
    pytest.param(lambda: cf.median_filter(SERIES, None), TypeError, "window must be a number",
                 id="median-window-None"),
    pytest.param(lambda: cf.generalized_cross_validation_error(SERIES, "a"), TypeError,
                 "period must be a number", id="gcv-period-text"),
]


@pytest.mark.parametrize("call, error, fragment", CASES)
def test_bad_input_names_the_argument(call, error, fragment):
    with pytest.raises(error, match=fragment):
        call()


def test_lists_and_short_series_keep_their_answers():
    assert cf.guess_period(list(SERIES)) == cf.guess_period(SERIES)
    assert cf.guess_period([1.0, 2.0, 3.0]) == 0  # too short to guess
    assert cf.periodogram_peaks(np.array([])) is None  # no samples: an empty spectrum
