"""The period-guessing steps written out directly, element by element, as
references for the module's C++-backed functions."""
import numpy as np
import scipy.signal
from scipy import stats
from scipy.interpolate import LSQUnivariateSpline


def gcv_error(data, period):
    cycles, sum_y2, sum_y = np.zeros(period), np.zeros(period), np.zeros(period)
    idx = 0
    for yi in data:
        sum_y[idx] += yi
        sum_y2[idx] += yi * yi
        cycles[idx] += 1
        idx = (idx + 1) % period
    with np.errstate(divide="ignore", invalid="ignore"):
        seasons = sum_y / cycles
        sse = sum_y2 - sum_y ** 2 / cycles
        cv_mse = ((cycles / (cycles - 1.0)) ** 2 * sse).sum() / len(data)
    if np.isclose(cv_mse, 0.0):
        cv_mse = 0.0
    return cv_mse, seasons


def median_filter(data, window):
    filtered = np.copy(data)
    h = window // 2
    for i in range(h, len(data) - h):
        filtered[i] = np.median(data[max(0, i - h):i + h + 1])
    return filtered


def aglet(src, window):
    dst = np.array(src)
    half = window // 2
    leftslope = stats.theilslopes(src[:window])[0]
    rightslope = stats.theilslopes(src[-window:])[0]
    dst[:half] = np.arange(-half, 0) * leftslope + src[half]
    dst[-half:] = np.arange(1, half + 1) * rightslope + src[-half - 1]
    return dst


def periodogram(data, min_period=4, max_period=None, max_fft_period=512, min_fft_cycles=3.0):
    if max_period is None:
        max_period = int(min(len(data) / min_fft_cycles, max_fft_period))
    nperseg = min(max_period * 2, len(data) // 2)
    freqs, power = scipy.signal.welch(data, 1.0, scaling="spectrum", nperseg=nperseg)
    periods = np.array([int(round(1.0 / freq)) for freq in freqs[1:]])
    power = power[1:]
    idx = 1
    while idx < len(periods):
        if periods[idx] == periods[idx - 1]:
            power[idx - 1] = power[idx - 1] if abs(power[idx - 1]) > abs(power[idx]) else power[idx]
            periods, power = np.delete(periods, idx), np.delete(power, idx)
        else:
            idx += 1
    power[periods == nperseg] = 0
    a, b = np.sum(periods >= max_period), np.sum(periods < min_period)
    return periods[max(a - 1, 0):len(periods) - b], power[max(a - 1, 0):len(periods) - b]


def periodogram_peaks(data, min_period=4, max_period=None, thresh=0.90):
    periods, power = periodogram(data, min_period, max_period)
    if np.all(np.isclose(power, 0.00)):
        return None
    result = []
    keep = np.abs(power).max() * thresh
    while True:
        peak_i = np.abs(power).argmax()
        if np.abs(power[peak_i]) < keep:
            break
        min_p = periods[min(peak_i + 1, len(periods) - 1)]
        max_p = periods[max(peak_i - 1, 0)]
        result.append([periods[peak_i], power[peak_i], min_p, max_p])
        power[peak_i] = 0
    return result if result else None


def guess_period(data, periodogram_thresh=0.5, max_period=512):
    n = len(data)
    adj = min(n // 3, max_period)
    w = (int(adj * 2) // 2) * 2 - 1
    peaks = periodogram_peaks(data - aglet(median_filter(data, w), w))
    if peaks is None:
        return 0
    periods, scores, _, _ = zip(*peaks)
    period = int(round(np.average(periods, weights=scores)))
    window = (int(period * 2) // 2) * 2 - 1
    nsegs = n // (window * 2) + 1
    index = np.arange(n)
    knots = np.linspace(0, n - 1, max(2, nsegs + 1) + 2)[1:-2]
    data = data - aglet(LSQUnivariateSpline(index, data, knots)(index), window)
    var = data.var()
    if np.isclose(var, 0.0):
        return 0
    peaks = periodogram_peaks(data, thresh=periodogram_thresh)
    if peaks is None:
        return 0
    cv_mse, cv_period, period = np.inf, 0, 0
    for interval in sorted(peaks):
        period = max(period, interval[2])
        while period <= interval[3]:
            _mse, _seasons = gcv_error(data, period)
            if _mse < cv_mse:
                cv_mse, cv_period = _mse, len(_seasons)
            period += 1
    if 0.05 <= 1 - cv_mse / var or np.isclose(cv_mse, 0.0):
        return cv_period
    return 0
