"""Anomaly scores of an error series (reconstruction or forecast residuals).

Each scorer takes the errors as a column (rows in time order, NaN where no
error exists) and compares every row with the rows of a trailing observation
window before it.  `chi_square_score`, `q_score`, `window_score` and
`adaptive_window_score` return the pair (scores, thresholds), two arrays with
one entry per error row; `contextual_score` returns the anomalous stretches as
(first row, last row, score value) records.  Rows without a usable reference
window (too few earlier non-missing errors) get the score NaN, which compares
as normal.
"""
import numpy as np

__all__ = [
    "adaptive_window_score",
    "chi_square_score",
    "contextual_score",
    "q_score",
    "window_score",
]


def _errors(errors):
    """The errors as a float column (rows, 1); a 1-D input becomes one column."""
    errors = np.asarray(errors, dtype=float)
    if errors.ndim == 1:
        errors = errors.reshape(-1, 1)
    if errors.ndim != 2:
        raise ValueError(f"errors must be a 1-D or 2-D array; got {errors.ndim} dimensions")
    return errors


def _window(observation_window):
    if isinstance(observation_window, bool) or not isinstance(observation_window, (int, np.integer)):
        raise ValueError(f"observation_window must be an integer >= 2; got {observation_window!r}")
    if observation_window < 2:
        raise ValueError(f"observation_window must be an integer >= 2; got {observation_window!r}")
    return int(observation_window)


def _trailing_mean_std(errors, window):
    """Mean and standard deviation of the non-missing errors among the ``window``
    rows before each row (NaN where fewer than two exist), per column."""
    valid = ~np.isnan(errors)
    values = np.where(valid, errors, 0.0)
    zero = np.zeros((1, errors.shape[1]))
    count = np.concatenate([zero, np.cumsum(valid, axis=0)])
    total = np.concatenate([zero, np.cumsum(values, axis=0)])
    square = np.concatenate([zero, np.cumsum(values * values, axis=0)])
    rows = np.arange(errors.shape[0])
    start = np.maximum(rows - window, 0)
    n = count[rows] - count[start]
    with np.errstate(invalid="ignore", divide="ignore"):
        mean = (total[rows] - total[start]) / n
        var = (square[rows] - square[start]) / n - mean * mean
        std = np.sqrt(np.maximum(var, 0.0) * n / (n - 1))
    mean[n < 2] = np.nan
    std[n < 2] = np.nan
    return mean, std


def _standardised(errors, window):
    mean, std = _trailing_mean_std(errors, window)
    with np.errstate(invalid="ignore", divide="ignore"):
        return (errors - mean) / np.where(std > 0, std, np.nan)


def chi_square_score(errors, observation_window, scoring_threshold):
    """Squared standardised error of each row against its trailing window.

    Returns
    -------
    (scores, thresholds) : pair of arrays of the errors' column shape
        ``thresholds`` holds ``scoring_threshold`` on every row.
    """
    errors = _errors(errors)
    z = _standardised(errors, _window(observation_window))
    return z * z, np.full(errors.shape, float(scoring_threshold))


def q_score(errors, observation_window, scoring_threshold):
    """Two-sided normal tail surprise, -log10 p, of each row's standardised error.

    A row is anomalous when its tail probability is below ``scoring_threshold``
    (a probability in (0, 1)), that is when its score exceeds
    ``-log10(scoring_threshold)``.
    """
    from scipy.special import log_ndtr

    errors = _errors(errors)
    threshold = float(scoring_threshold)
    if not 0.0 < threshold < 1.0:
        raise ValueError(f"scoring_threshold of q_score must lie in (0, 1); got {scoring_threshold!r}")
    z = np.abs(_standardised(errors, _window(observation_window)))
    scores = -(log_ndtr(-z) + np.log(2.0)) / np.log(10.0)
    return scores, np.full(errors.shape, -np.log10(threshold))


def window_score(errors, observation_window, scoring_threshold):
    """The errors themselves, against the trailing mean plus ``scoring_threshold``
    trailing standard deviations."""
    errors = _errors(errors)
    mean, std = _trailing_mean_std(errors, _window(observation_window))
    return errors.copy(), mean + float(scoring_threshold) * std


def adaptive_window_score(errors, observation_window, scoring_threshold):
    """Mean of the errors over the last ``observation_window`` rows (the row
    included), against the trailing mean before that stretch plus
    ``scoring_threshold`` standard errors of such a mean."""
    errors = _errors(errors)
    window = _window(observation_window)
    kernel = np.ones(window) / window
    smooth = np.full(errors.shape, np.nan)
    for col in range(errors.shape[1]):
        if errors.shape[0] >= window:
            smooth[window - 1:, col] = np.convolve(errors[:, col], kernel, mode="valid")
    mean, std = _trailing_mean_std(errors, window)
    shifted_mean = np.full(errors.shape, np.nan)
    shifted_std = np.full(errors.shape, np.nan)
    shifted_mean[window - 1:] = mean[: errors.shape[0] - window + 1]
    shifted_std[window - 1:] = std[: errors.shape[0] - window + 1]
    return smooth, shifted_mean + float(scoring_threshold) * shifted_std / np.sqrt(window)


def contextual_score(errors, observation_window=10, scoring_threshold=3.0):
    """Stretches of consecutive rows whose standardised error exceeds
    ``scoring_threshold`` in magnitude (first column).

    Returns
    -------
    list of (int, int, float)
        One record per stretch: first row, last row (both included) and the
        largest magnitude of the standardised error in it; empty when none.
    """
    errors = _errors(errors)
    if observation_window is None:
        observation_window = 10
    z = np.abs(_standardised(errors, _window(observation_window))[:, 0])
    above = np.nan_to_num(z, nan=0.0) > float(scoring_threshold)
    records = []
    row = 0
    while row < len(above):
        if above[row]:
            end = row
            while end + 1 < len(above) and above[end + 1]:
                end += 1
            records.append((row, end, float(np.max(z[row:end + 1]))))
            row = end + 1
        else:
            row += 1
    return records
