"""Threshold families held to direct computations."""
import numpy as np
import pytest
from scipy.stats import median_abs_deviation, norm

from tavori_ts_libs.deps.klav.pipeline.anomaly_pipeline import AnomalyPipeline


@pytest.fixture
def values():
    rng = np.random.default_rng(11)
    return np.concatenate([rng.normal(1.0, 0.2, size=400), [4.0, 4.5, 5.0]])


def _otsu_reference(values, bins=256):
    """Otsu by a loop over every split of the histogram."""
    counts, edges = np.histogram(values, bins=bins)
    centres = (edges[:-1] + edges[1:]) / 2
    best, best_k = -1.0, 0
    for k in range(1, bins):
        w0, w1 = counts[:k].sum(), counts[k:].sum()
        if w0 == 0 or w1 == 0:
            continue
        m0 = (counts[:k] * centres[:k]).sum() / w0
        m1 = (counts[k:] * centres[k:]).sum() / w1
        between = w0 * w1 * (m0 - m1) ** 2
        if between > best:
            best, best_k = between, k
    return edges[best_k]


def test_otsu_matches_a_loop_over_histogram_splits(values):
    assert AnomalyPipeline._otsu_threshold(values) == pytest.approx(_otsu_reference(values))
    assert 1.5 < AnomalyPipeline._otsu_threshold(values) < 4.0
    assert AnomalyPipeline._otsu_threshold(np.full(5, 2.0)) == 2.0


@pytest.mark.parametrize("function, setting, expected", [
    ("_contamination_threshold", 0.05, lambda v: np.quantile(v, 0.95)),
    ("_contamination_threshold", 5, lambda v: np.quantile(v, 0.95)),
    ("_qfunction_threshold", 0.01, lambda v: v.mean() + v.std() * norm.isf(0.01)),
    ("_medianabsolutedev_threshold", 3,
     lambda v: np.median(v) + 3 * median_abs_deviation(v, scale="normal")),
    ("_std_threshold", 3, lambda v: v.mean() + 3 * v.std()),
    ("_max_threshold", 10, lambda v: 1.1 * v.max()),
])
def test_family_thresholds_match_their_formulas(values, function, setting, expected):
    result = getattr(AnomalyPipeline(), function)(values, setting)
    assert result == pytest.approx(expected(values), rel=1e-9)


def test_adaptive_contamination_puts_the_threshold_at_the_widest_break(values):
    # the top 10 % holds the three outliers and ordinary values: the widest
    # step lies between the largest ordinary value and 4.0
    threshold = AnomalyPipeline._adaptive_contamination_threshold(values, 10)
    assert threshold == np.sort(values)[-4]
    assert (values > threshold).sum() == 3


@pytest.mark.parametrize("function, setting", [
    ("_contamination_threshold", 0), ("_contamination_threshold", 100),
    ("_qfunction_threshold", -1), ("_std_threshold", "x"),
])
def test_bad_settings_are_refused(values, function, setting):
    with pytest.raises(ValueError, match="scoring_threshold"):
        getattr(AnomalyPipeline, function)(values, setting)


def test_empty_and_nan_values_are_refused():
    with pytest.raises(ValueError, match="at least one"):
        AnomalyPipeline._std_threshold(np.array([]), 3)
    with pytest.raises(ValueError, match="NaN"):
        AnomalyPipeline._otsu_threshold(np.array([1.0, np.nan]))


@pytest.mark.parametrize("family, function, setting", [
    ("std", "_std_threshold", 3), ("qfunction", "_qfunction_threshold", 0.01),
    ("max", "_max_threshold", 10),
])
def test_prefix_thresholds_equal_the_threshold_of_each_prefix(values, family, function, setting):
    sequence = np.concatenate([[np.nan, np.nan], values, [np.nan], -values[:50]])
    stops = np.array([3, 4, 50, 403, 404, 405, len(sequence)])
    expected = [getattr(AnomalyPipeline, function)(sequence[:stop][~np.isnan(sequence[:stop])],
                                                   setting) for stop in stops]
    result = AnomalyPipeline._prefix_thresholds(family, sequence, stops, setting)
    np.testing.assert_allclose(result, expected, rtol=1e-10)
    with pytest.raises(ValueError, match="at least one"):
        AnomalyPipeline._prefix_thresholds(family, sequence, [2], setting)
    assert AnomalyPipeline._prefix_thresholds("otsu", sequence, stops, setting) is None
