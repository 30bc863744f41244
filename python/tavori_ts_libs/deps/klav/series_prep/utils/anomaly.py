"""Anomaly scores of residual series.

Each scorer takes an error array (rows in time order, one column per error
series; a 1-D array is one column) that may hold NaN rows, typically the
leading rows where no forecast exists.  The four pair scorers return
``(scores, thresholds)``, two float arrays of the errors' 2-D shape; a row is
anomalous where its score is strictly greater than its threshold, and a NaN
score or threshold (too little reference data) is normal.  `contextual_score`
returns the intervals of anomalous rows as ``(first row, last row, score)``
records.

The windowed statistics of every row are computed in one pass of the C++
core over running sums of the values, their squares and their counts (NaN
left out), so the cost does not grow with the window.  A row's reference
is always data before it; a row never takes part in its own reference:

- `chi_square_score`, `q_score`, `window_score` and `contextual_score`: the
  ``observation_window`` rows just before the row;
- `adaptive_window_score`: every row before the row's own window.

Reference statistics are sample statistics (mean, standard deviation with
one degree of freedom removed) of the non-NaN values, per column, and need at
least two values.
"""
import numpy as np
from scipy.special import log_ndtr

from tavori_ts_libs._native import anomaly as _native_anomaly
from tavori_ts_libs.utils.arguments import is_whole_number

__all__ = ["chi_square_score", "q_score", "window_score", "adaptive_window_score",
           "contextual_score", "spread_intervals"]

_LN10 = np.log(10.0)


def _as_errors(errors):
    """``errors`` as a 2-D float array (a 1-D array becomes one column)."""
    errors = np.asarray(errors, dtype=np.float64)
    if errors.ndim == 1:
        errors = errors.reshape(-1, 1)
    if errors.ndim != 2:
        raise ValueError("errors must be a 1-D or 2-D array of residuals (rows in time order); "
                         f"got {errors.ndim} dimensions of shape {errors.shape}")
    return errors


def _check_window(observation_window):
    if not is_whole_number(observation_window) or observation_window < 1:
        raise ValueError("observation_window must be an integer of at least 1 (rows in a "
                         f"scoring window); got {observation_window!r}")
    return int(observation_window)


def _check_number(value, name):
    try:
        value = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a number; got {value!r}") from None
    if not np.isfinite(value):
        raise ValueError(f"{name} must be a finite number; got {value!r}")
    return value


def _scoring_inputs(errors, observation_window, scoring_threshold):
    """The checked arguments every scoring function takes: the errors as a
    2-D float array, the window as an int and the threshold as a float."""
    errors = _as_errors(errors)
    window = _check_window(observation_window)
    return errors, window, _check_number(scoring_threshold, "scoring_threshold")


def _range_stats(errors, lo_offset, hi_offset, from_start=False):
    """(count, mean, std) per row and column of the non-NaN errors in rows
    [lo(i), hi(i)): lo(i) = 0 when ``from_start``, else i + ``lo_offset``,
    hi(i) = i + ``hi_offset`` (one pass of the C++ core)."""
    return _native_anomaly.range_stats(errors, lo_offset, hi_offset, from_start)


def _reference(errors, lo_offset, hi_offset, from_start=False):
    """Mean and sample standard deviation of a moving range of rows; both NaN
    below two values."""
    count, mean, std = _range_stats(errors, lo_offset, hi_offset, from_start)
    mean[count < 2] = np.nan
    return mean, std


def _trailing_reference(errors, window):
    """Mean and standard deviation of the ``window`` rows before each row."""
    return _reference(errors, -window, 0)


def _standardised(errors, window):
    """Each error less its trailing reference mean, over the reference standard
    deviation; NaN where the reference is too small or has no spread."""
    mean, std = _trailing_reference(errors, window)
    with np.errstate(invalid="ignore", divide="ignore"):
        z = (errors - mean) / std
    # a reference without spread: an equal error is no news, any other is infinitely far
    flat = (std == 0) & ~np.isnan(errors)
    z[flat] = np.where(errors[flat] == mean[flat], 0.0,
                       np.copysign(np.inf, errors[flat] - mean[flat]))
    return z


def chi_square_score(errors, observation_window=10, scoring_threshold=10):
    """Squared standardised errors against the trailing window.

    Row i is standardised with the mean and standard deviation of the
    ``observation_window`` rows before it: z = (e_i - mean) / std.  Its score
    is z ** 2, a chi-square statistic with one degree of freedom for normal
    errors; the threshold is ``scoring_threshold`` for every row (10 flags a
    deviation of more than about 3.2 standard deviations, in either direction).

    Returns
    -------
    (scores, thresholds) : two float arrays of the errors' 2-D shape
    """
    errors, window, threshold = _scoring_inputs(errors, observation_window, scoring_threshold)
    z = _standardised(errors, window)
    return z * z, np.full(errors.shape, threshold)


def q_score(errors, observation_window=10, scoring_threshold=1e-5):
    """Gaussian tail probabilities of the errors against the trailing window, as
    negative decimal logarithms.

    With z standardised as in `chi_square_score`, the score of row i is
    -log10 Q(z), Q being the upper tail probability of the standard normal
    distribution, so that an error far above its reference has a large score.
    ``scoring_threshold`` is the tail probability below which a row is
    anomalous (for example 1e-5); the threshold is -log10 of it.

    Returns
    -------
    (scores, thresholds) : two float arrays of the errors' 2-D shape

    Raises
    ------
    ValueError
        When ``scoring_threshold`` is not a probability strictly between 0 and 1.
    """
    errors, window, probability = _scoring_inputs(errors, observation_window, scoring_threshold)
    if not 0.0 < probability < 1.0:
        raise ValueError("scoring_threshold of the Q-Score must be a tail probability strictly "
                         f"between 0 and 1 (for example 1e-5); got {scoring_threshold!r}")
    z = _standardised(errors, window)
    scores = -log_ndtr(-z) / _LN10
    return scores, np.full(errors.shape, -np.log10(probability))


def window_score(errors, observation_window=10, scoring_threshold=4):
    """Errors against a band over the trailing window.

    The score of row i is its error; its threshold is the mean of the
    ``observation_window`` rows before it plus ``scoring_threshold`` times
    their standard deviation.

    Returns
    -------
    (scores, thresholds) : two float arrays of the errors' 2-D shape
    """
    errors, window, factor = _scoring_inputs(errors, observation_window, scoring_threshold)
    mean, std = _trailing_reference(errors, window)
    return errors.copy(), mean + factor * std


def adaptive_window_score(errors, observation_window=10, scoring_threshold=4):
    """Window means of the errors against all earlier errors.

    The score of row i is the mean of the ``observation_window`` rows ending
    at it (its own row included; NaN left out).  The reference is every row
    before that window: the threshold is the reference mean plus
    ``scoring_threshold`` standard errors of a window mean, that is
    ``scoring_threshold`` times the reference standard deviation over the
    square root of the window.  Averaging makes the score sensitive to
    lasting shifts of the errors rather than to single spikes, and the
    threshold follows the whole history of the series.

    Returns
    -------
    (scores, thresholds) : two float arrays of the errors' 2-D shape
    """
    errors, window, factor = _scoring_inputs(errors, observation_window, scoring_threshold)
    _, scores, _ = _range_stats(errors, 1 - window, 1)
    mean, std = _reference(errors, 0, 1 - window, from_start=True)
    return scores, mean + factor * std / np.sqrt(window)


def contextual_score(errors, observation_window=10, scoring_threshold=3.0):
    """Intervals of rows whose errors stand out from their trailing window.

    Each row's error is its largest entry (NaN left out).  It is standardised
    against the ``observation_window`` rows before it as in
    `chi_square_score`; rows whose standardised error is greater than
    ``scoring_threshold`` are anomalous, and each run of consecutive
    anomalous rows is one interval.  A window of None is the default, 10.

    Returns
    -------
    list of (int, int, float)
        One record per interval, in row order: its first row, its last row
        (included) and the largest standardised error in it; empty when no
        row is anomalous.
    """
    window = 10 if observation_window is None else observation_window
    errors, window, factor = _scoring_inputs(errors, window, scoring_threshold)
    if errors.shape[0] == 0:
        return []
    all_nan = np.isnan(errors).all(axis=1)
    row_error = np.full(errors.shape[0], np.nan)
    row_error[~all_nan] = np.nanmax(errors[~all_nan], axis=1)
    z = _standardised(row_error.reshape(-1, 1), window)[:, 0]
    flagged = z > factor
    edges = np.diff(np.concatenate(([False], flagged, [False])).astype(np.int8))
    starts = np.flatnonzero(edges == 1)
    ends = np.flatnonzero(edges == -1) - 1
    if starts.size == 0:
        return []
    peaks = np.maximum.reduceat(np.where(flagged, z, -np.inf), starts)
    return list(zip(starts.tolist(), ends.tolist(), peaks.tolist()))


def spread_intervals(records, n_rows):
    """Row scores of `contextual_score` records: each interval's score on its rows.

    Rows outside every interval score 0; rows past ``n_rows`` are dropped and a
    later interval overwrites an earlier one where they overlap.

    Returns
    -------
    numpy.ndarray
        ``n_rows`` float scores.
    """
    score = np.zeros(n_rows)
    for first, last, value in records:
        first, last = max(int(first), 0), min(int(last), n_rows - 1)
        if first <= last:
            score[first:last + 1] = value
    return score
