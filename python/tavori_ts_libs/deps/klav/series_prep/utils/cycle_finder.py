"""Guessing the dominant season length (period) of a univariate series.

The series' slow trend is taken out with a running median and a least-squares
spline whose ends continue as Theil-Sen lines; the strong periods of the
detrended periodogram are then scored by the leave-one-out error of their
per-phase means, and the best one is returned when it explains at least 5 % of
the detrended variance (0 otherwise).

The running median and the scan of candidate periods run in the C++ core
(``tavori_ts_libs._native.seasonality``) for one-dimensional series whose
values square in double precision; they give the same numbers as the
element-by-element NumPy loops they replace, which still serve other inputs
(narrow floats, matrices, sizes given as 0-d arrays).
"""
import decimal
import numbers
import operator

import numpy as np
import scipy
import scipy.signal
from scipy import stats
from scipy.interpolate import LSQUnivariateSpline

from tavori_ts_libs._native import seasonality as _kernels
from tavori_ts_libs.utils.arguments import is_whole_number

# Below this many samples the rough trend window (2 * (n // 3) - 1) is shorter
# than three samples and leaves nothing to filter.
_MIN_SAMPLES = 6


class _NotASeriesError(TypeError, ValueError, IndexError):
    """A series that is None, a text, a single value or complex.  The steps of
    the functions fail on the first three with a TypeError, a ValueError or an
    IndexError, depending on the function, so the refusal is all three."""


def _check_series(data, name="data"):
    """Refuse a series that is None, a text, a single value or complex, naming the
    argument; complex values would lose their imaginary parts.  Other values are
    left to the functions' steps, which take what NumPy and SciPy take."""
    if data is None or isinstance(data, (str, bytes)) or np.ndim(data) == 0:
        raise _NotASeriesError(
            f"{name} must be a 1-D array-like of numbers, got {type(data).__name__}")
    if np.asarray(data).dtype.kind == "c":
        raise _NotASeriesError(f"{name} must hold real numbers, got complex values")


def _check_number(value, name, allow_none=False):
    """Refuse a setting that is not a real number (None only where allowed), naming it;
    a bool, a Decimal and a 0-d numeric array count as their number.  Called where
    the setting is first used, so that it fails where arithmetic with it would."""
    if value is None and allow_none:
        return
    if np.ndim(value) == 0 and isinstance(value, np.ndarray) and value.dtype.kind in "biuf":
        return
    if not isinstance(value, (numbers.Real, np.number, np.bool_, decimal.Decimal)):
        allowed = "a number or None" if allow_none else "a number"
        raise TypeError(f"{name} must be {allowed}, got {value!r}")


def _as_float_series(data):
    return np.asarray(data, dtype=np.float64)


def _squares_in_double(data):
    """True when the values of ``data``, as iterating it gives them, square in
    double precision (or as exact integers): Python numbers, float64, integers
    and bools.  Arrays of narrower or wider floats square in their own type."""
    kind = np.asarray(data).dtype
    return kind.kind in "biu" or kind == np.float64 or (hasattr(data, "iloc") and kind.kind == "f")


def _phase_error(data, period):
    """The leave-one-out error of the per-phase means, step by step as the
    contract states it: the accumulators are ``np.zeros(period)`` and each value
    (and its square, in the value's own type) is added in order."""
    cycles, sum_y2, sum_y = np.zeros(period), np.zeros(period), np.zeros(period)
    if np.ndim(cycles) == 1 and len(cycles) > 0 and isinstance(data, np.ndarray) and data.ndim == 1:
        phases = np.arange(len(data)) % len(cycles)
        np.add.at(sum_y, phases, data)
        np.add.at(sum_y2, phases, data * data)
        np.add.at(cycles, phases, 1)
    else:
        idx = 0
        for y in data:
            sum_y[idx] += y
            sum_y2[idx] += y * y
            cycles[idx] += 1
            idx = (idx + 1) % period
    seasons = sum_y / cycles
    sse = sum_y2 - sum_y ** 2 / cycles
    cv_mse = ((cycles / (cycles - 1.0)) ** 2 * sse).sum() / len(data)
    if np.isclose(cv_mse, 0.0):
        cv_mse = 0.0
    return np.float64(cv_mse), seasons


def generalized_cross_validation_error(data, period):
    """
    Given a candidate period, we evaluate the fitness of it
    """
    _check_series(data)
    if is_whole_number(period) and period >= 1 and np.ndim(data) == 1 and _squares_in_double(data):
        cv_mse, seasons = _kernels.gcv_error(_as_float_series(data), period)
        return np.float64(cv_mse), seasons
    # Other periods (0, a bool, a 0-d array), narrow floats and a column of
    # values take the plain steps.
    return _phase_error(data, period)


def guess_period(data, periodogram_thresh=0.5, max_period=512):
    """
    A utility function to get the period using value axis based check
    """
    _check_series(data)
    _check_number(max_period, "max_period")
    n = len(data)
    if n < _MIN_SAMPLES:
        return 0
    adj_max_period = min(n // 3, max_period)
    trend_s = fit_median_trend(data, period=adj_max_period)
    peaks = periodogram_peaks(data - trend_s)
    if peaks is None:
        return 0
    periods, scores, _, _ = zip(*peaks)
    period = int(round(np.average(periods, weights=scores)))

    window = (int(period * 2) // 2) * 2 - 1
    nsegs = n // (window * 2) + 1
    trend = aglet(spline_filter(data, nsegs), window)
    data = data - trend
    var = data.var()
    if np.isclose(var, 0.0):
        return 0

    _check_number(periodogram_thresh, "periodogram_thresh")
    peaks = periodogram_peaks(data, thresh=periodogram_thresh)
    if peaks is None:
        return 0
    # Every integer period between the neighbours of each peak, shortest first,
    # each once where the ranges overlap.
    candidates = []
    period = 0
    for interval in sorted(peaks):
        period = max(period, interval[2])
        while period <= interval[3]:
            candidates.append(period)
            period += 1
    if np.ndim(data) == 1 and _squares_in_double(data):
        errors = _kernels.gcv_errors(_as_float_series(data), np.asarray(candidates, dtype=np.int64))
    else:  # values that do not square in double precision take the plain steps
        errors = [_phase_error(data, candidate)[0] for candidate in candidates]
    cv_mse, cv_period = np.inf, 0
    for candidate, error in zip(candidates, errors):
        if error < cv_mse:  # NaN never wins; on a tie the shorter period stays
            cv_mse, cv_period = error, candidate
    if 0.05 <= 1 - cv_mse / var or np.isclose(cv_mse, 0.0):
        return int(cv_period)
    return 0


def fit_median_trend(data, period):
    """
    genenrate median signal
    """
    _check_series(data)
    # A text period would be repeated by ``* 2`` and read as a number.
    _check_number(period, "period")
    window = (int(period * 2) // 2) * 2 - 1
    filtered = aglet(median_filter(data, window), window)
    return filtered


def median_filter(data, window):
    """Running median of a series, its ends left unfiltered.

    Parameters
    ----------
    data : 1-D array-like of numbers
        The series.
    window : int
        Width of the window, at least 0; entry i, for ``h <= i < n - h`` with
        ``h = window // 2``, becomes the median of the ``2h + 1`` samples
        centred on it (NaN when they hold a NaN).

    Returns
    -------
    numpy.ndarray
        A new array of the input's element type; its first and last ``h``
        entries (all of it when ``h == 0`` or ``2h >= n``) keep the input values.

    Raises
    ------
    IndexError
        A negative ``window``.
    """
    _check_series(data)
    _check_number(window, "window")
    h = window // 2
    if h < 0:
        raise IndexError(f"window must be at least 0, got {window}: a negative width reaches "
                         "past the ends of the series")
    filtered = np.copy(data)
    n = len(filtered)
    rows = range(h, n - h)  # a half-width that is no whole number fails here
    if filtered.ndim != 1 or filtered.dtype.kind not in "biuf":
        # A matrix: each filled row is the median of all values of its block;
        # values of other kinds (Decimals, say) keep their own median.
        for i in rows:
            filtered[i] = np.median(data[max(0, i - h):i + h + 1])
        return filtered
    medians = _kernels.median_filter(_as_float_series(data), 2 * rows.start + 1)
    if rows:
        filtered[rows.start:rows.stop] = medians[rows.start:rows.stop]
    return filtered


def spline_filter(data, nsegs):
    """Least-squares cubic spline through a series, evaluated at its positions.

    Parameters
    ----------
    data : 1-D array-like of numbers
        The series, taken at the positions 0 ... n - 1.
    nsegs : int
        Number of segments asked for; ``max(1, nsegs)`` evenly spaced interior
        knots are placed (the last stretch is twice as long as the others).

    Returns
    -------
    numpy.ndarray
        The spline's values at 0 ... n - 1.
    """
    _check_series(data)
    index = np.arange(len(data))
    nknots = max(2, nsegs + 1)
    if len(data) == 0:
        # IndexError, as reading the first position of no samples raises
        raise IndexError("data must hold at least one sample to fit a spline")
    try:
        operator.index(nknots)
    except TypeError:
        raise TypeError(f"nsegs must be an int, got {nsegs!r}") from None
    if np.ndim(data) != 1:
        raise ValueError(f"data must be a 1-D series, got shape {np.shape(data)}")
    knots = np.linspace(index[0], index[-1], nknots + 2)[1:-2]
    return LSQUnivariateSpline(index, data, knots)(index)


def aglet(src, window, dst=None):
    """Replace both ends of a filtered series by Theil-Sen lines.

    Parameters
    ----------
    src : 1-D array-like of numbers
        The filtered series; read only.
    window : int
        The filter's width: the slopes are fitted on the first and the last
        ``window`` values of ``src``, and ``window // 2`` entries are replaced
        at each end, continuing from the first and last entries a running
        median of that width fills.  Below 2 there is no stretch to fit and
        nothing is replaced; a window longer than ``src`` fits the slopes on
        all of it.
    dst : numpy.ndarray, optional
        Array to write the ends into (in place); by default a copy of ``src``.

    Returns
    -------
    numpy.ndarray
        ``dst``.
    """
    _check_series(src, "src")
    _check_number(window, "window")
    if dst is None:
        dst = np.array(src)
    if window < 2:
        return dst
    values = np.asarray(src)
    half = window // 2
    leftslope = stats.theilslopes(values[:window])[0]
    rightslope = stats.theilslopes(values[-window:])[0]
    dst[:half] = np.arange(-half, 0) * leftslope + values[half]
    dst[-half:] = np.arange(1, half + 1) * rightslope + values[-half - 1]
    return dst


def periodogram_peaks(data, min_period=4, max_period=None, thresh=0.90):
    """Periods whose spectral power comes close to the strongest one.

    Parameters
    ----------
    data : 1-D array-like of numbers
        The series.
    min_period, max_period : int or None
        Period range of the spectrum, handed to ``periodogram``.
    thresh : float
        A bin is a peak when its absolute power is at least ``thresh`` times
        the largest absolute power.

    Returns
    -------
    list of [period, power, min_period, max_period] or None
        The peaks by decreasing absolute power (ties: the longer period first),
        each with the periods of its shorter and longer neighbour bins; every
        bin is taken at most once.  None when the spectrum is empty or zero
        (within 1e-8), or when no bin reaches the threshold.

    Raises
    ------
    ValueError
        When the spectrum holds NaN (a series with missing or infinite values).
    """
    periods, power = periodogram(data, min_period, max_period)
    if all(np.isclose(value, 0.00) for value in power):  # each bin, whatever the array kind
        return None
    _check_number(thresh, "thresh")
    if any(value != value for value in power):  # NaN, whatever the array kind
        raise ValueError("periodogram_peaks: the spectrum of data holds NaN; "
                         "the series must not have missing or infinite values")
    result = []
    strength = np.abs(power)
    keep = strength.max() * thresh
    for _ in range(len(power)):
        peak_i = strength.argmax()
        if strength[peak_i] < keep:
            break
        min_period = periods[min(peak_i + 1, len(periods) - 1)]
        max_period = periods[max(peak_i - 1, 0)]
        result.append([periods[peak_i], power[peak_i], min_period, max_period])
        strength[peak_i] = -np.inf  # taken
    return result if result else None


def periodogram(data, min_period=4, max_period=None, max_fft_period=512, min_fft_cycles=3.0):
    """Welch power spectrum of a series indexed by integer periods.

    Parameters
    ----------
    data : 1-D array-like of numbers
        The series, sampled at frequency 1.
    min_period : int
        Shortest period kept.
    max_period : int or None
        Upper period bound: the periods below it are kept, with the one
        nearest to it from above.  None derives it as
        ``int(min(n / min_fft_cycles, max_fft_period))``.
    max_fft_period, min_fft_cycles : int, float
        Used only when ``max_period`` is None.

    Returns
    -------
    periods : numpy.ndarray of int
        Strictly decreasing periods; bins that round to the same period are
        merged, keeping the power of largest absolute value.
    power : numpy.ndarray
        The power of each period; the longest bin (period ``nperseg``) is 0.
    """
    _check_series(data)
    n = len(data)
    if max_period is None:
        _check_number(min_fft_cycles, "min_fft_cycles")
        _check_number(max_fft_period, "max_fft_period")
        max_period = int(min(n / min_fft_cycles, max_fft_period))
    _check_number(max_period, "max_period")
    nperseg = min(max_period * 2, n // 2)
    if n > 0 and nperseg < 1:  # no samples give an empty spectrum
        raise ValueError(
            f"nperseg must be a positive integer: min(2 * max_period, len(data) // 2) is "
            f"{nperseg}; max_period (when None: min(len(data) / min_fft_cycles, max_fft_period)) "
            "must be at least 1 and data hold at least 2 samples")
    freqs, power = scipy.signal.welch(data, 1.0, scaling="spectrum", nperseg=nperseg)
    rounded = [int(round(1.0 / freq)) for freq in freqs[1:]]
    power = power[1:]
    # Merge neighbours that round to the same period; a later bin wins unless
    # the kept one is strictly stronger.
    merged_periods, merged_power = [], []
    for period, value in zip(rounded, power):
        if merged_periods and merged_periods[-1] == period:
            if not abs(merged_power[-1]) > abs(value):
                merged_power[-1] = value
        else:
            merged_periods.append(period)
            merged_power.append(value)
    periods = np.array(merged_periods, dtype=np.int_)
    power = np.array(merged_power, dtype=power.dtype)
    power[periods == nperseg] = 0
    _check_number(min_period, "min_period")
    above = int(np.sum(periods >= max_period))
    below = int(np.sum(periods < min_period))
    return periods[max(above - 1, 0):len(periods) - below], power[max(above - 1, 0):len(periods) - below]
