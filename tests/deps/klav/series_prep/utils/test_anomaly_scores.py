"""Residual scorers held to direct per-row loops with numpy and scipy."""
import numpy as np
import pytest
from scipy.stats import norm

from tavori_ts_libs.deps.klav.series_prep.utils.anomaly import (
    adaptive_window_score,
    chi_square_score,
    contextual_score,
    q_score,
    window_score,
)


def _errors(n=60, columns=2, seed=3):
    rng = np.random.default_rng(seed)
    errors = np.abs(rng.normal(size=(n, columns))) * 10.0 + 1000.0  # offset: cancellation check
    errors[:4] = np.nan                      # leading rows without a forecast
    errors[20, 0] = np.nan                   # a gap inside
    errors[30, 1] += 80.0                    # a spike
    return errors


def _reference(values):
    """Sample mean and std of the non-NaN values; NaN below two."""
    values = values[~np.isnan(values)]
    if values.size < 2:
        return np.nan, np.nan
    return values.mean(), values.std(ddof=1)


def _trailing_z(errors, window):
    z = np.full(errors.shape, np.nan)
    for i in range(errors.shape[0]):
        for c in range(errors.shape[1]):
            mean, std = _reference(errors[max(i - window, 0):i, c])
            z[i, c] = (errors[i, c] - mean) / std
    return z


@pytest.mark.parametrize("window", [1, 3, 10, 100])
def test_chi_square_and_q_scores_standardise_against_the_rows_before(window):
    errors = _errors()
    z = _trailing_z(errors, window)
    scores, thresholds = chi_square_score(errors, window, 10)
    np.testing.assert_allclose(scores, z ** 2, rtol=1e-7)
    assert (thresholds == 10).all() and thresholds.shape == errors.shape
    scores, thresholds = q_score(errors, window, 1e-5)
    np.testing.assert_allclose(scores, -np.log10(norm.sf(z)), rtol=1e-7)
    np.testing.assert_allclose(thresholds, 5.0)


@pytest.mark.parametrize("window", [2, 7, 25])
def test_window_score_is_a_band_over_the_trailing_window(window):
    errors = _errors()
    expected = np.full(errors.shape, np.nan)
    for i in range(errors.shape[0]):
        for c in range(errors.shape[1]):
            mean, std = _reference(errors[max(i - window, 0):i, c])
            expected[i, c] = mean + 4 * std
    scores, thresholds = window_score(errors, window, 4)
    np.testing.assert_array_equal(scores, errors)
    np.testing.assert_allclose(thresholds, expected, rtol=1e-9)


@pytest.mark.parametrize("window", [1, 5, 12])
def test_adaptive_window_score_is_a_window_mean_against_all_earlier_rows(window):
    errors = _errors()
    scores_ref = np.full(errors.shape, np.nan)
    thresholds_ref = np.full(errors.shape, np.nan)
    for i in range(errors.shape[0]):
        first = max(i - window + 1, 0)
        for c in range(errors.shape[1]):
            block = errors[first:i + 1, c]
            if (~np.isnan(block)).any():
                scores_ref[i, c] = np.nanmean(block)
            mean, std = _reference(errors[:first, c])
            thresholds_ref[i, c] = mean + 3 * std / np.sqrt(window)
    scores, thresholds = adaptive_window_score(errors, window, 3)
    np.testing.assert_allclose(scores, scores_ref, rtol=1e-9)
    np.testing.assert_allclose(thresholds, thresholds_ref, rtol=1e-9)


def test_contextual_score_gives_runs_of_standing_out_rows():
    errors = np.ones(40) + 0.01 * np.sin(np.arange(40))
    errors[[15, 16, 17, 30]] = [5.0, 6.0, 5.5, 9.0]  # row 17 is ordinary next to 15 and 16
    records = contextual_score(errors.reshape(-1, 1), 10, 3.0)
    assert [(a, b) for a, b, _ in records] == [(15, 16), (30, 30)]
    z = _trailing_z(errors.reshape(-1, 1), 10)[:, 0]
    assert z[17] < 3.0
    np.testing.assert_allclose([v for _, _, v in records], [z[15:17].max(), z[30]])
    assert contextual_score(np.full((5, 2), np.nan), 3) == []
    assert contextual_score(errors, None, 3.0) == contextual_score(errors, 10, 3.0)


def test_a_flat_reference_makes_any_change_infinitely_far():
    errors = np.array([1.0, 1.0, 1.0, 1.0, 2.0])
    scores, _ = chi_square_score(errors, 3, 10)
    assert np.isnan(scores[:2]).all() and scores[2] == scores[3] == 0 and np.isinf(scores[4])


@pytest.mark.parametrize("scorer, window, setting, message", [
    (window_score, 0, 4, "observation_window"),
    (window_score, 2.5, 4, "observation_window"),
    (chi_square_score, 3, "high", "scoring_threshold"),
    (q_score, 3, 10, "tail probability"),
])
def test_bad_settings_are_refused_by_name(scorer, window, setting, message):
    with pytest.raises(ValueError, match=message):
        scorer(np.ones((5, 1)), window, setting)
