"""Anomalies injected into real series land where they were asked for."""
import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

from tavori_ts_libs.deps.klav.series_prep.augmentor._drift_outlier import DriftOutlier
from tavori_ts_libs.deps.klav.series_prep.augmentor._noise import Noise
from tavori_ts_libs.deps.klav.series_prep.augmentor._spread_outlier import SpreadOutlier

sm = pytest.importorskip("statsmodels.api")

pytestmark = pytest.mark.usefixtures("global_rngs_untouched")

# Segments of the weekly co2 series clear of its gaps (which are filled
# linearly below and would have constant steps).
SEGMENTS = [(700, 720), (1500, 1530)]


@pytest.fixture(scope="module")
def co2():
    raw = sm.datasets.co2.load_pandas().data["co2"]
    gaps = np.flatnonzero(raw.isna().to_numpy())
    for start, end in SEGMENTS:
        assert not np.any((gaps >= start - 10) & (gaps <= end + 10))
    series = raw.interpolate().to_numpy()
    # a second column that is not chosen
    return np.column_stack([series, series[::-1]])


def _in_segments(n):
    inside = np.zeros(n, bool)
    for start, end in SEGMENTS:
        inside[start:end] = True
    return inside


def test_spread_outlier_changes_exactly_the_segment_rows_with_a_step(co2):
    x = co2[:, 0]
    out = SpreadOutlier(timestamps=SEGMENTS, outlier_factor=8).transform(co2)
    step = np.diff(x, prepend=x[0])
    changed = np.flatnonzero(out[:, 0] != x)
    np.testing.assert_array_equal(changed, np.flatnonzero(_in_segments(len(x)) & (step != 0)))
    np.testing.assert_array_equal(out[:, 1], co2[:, 1])
    inside = _in_segments(len(x))
    np.testing.assert_allclose(out[inside, 0] - x[np.flatnonzero(inside) - 1], 8 * step[inside], rtol=1e-12)


def test_a_rolling_spread_detector_finds_the_spread_outliers(co2):
    out = SpreadOutlier(timestamps=SEGMENTS, outlier_factor=8).transform(co2)[:, 0]
    # spread of the steps into rows k+1 ... k+10, against its typical level
    spread = sliding_window_view(np.diff(out), 10).std(axis=1)
    flagged = np.flatnonzero(spread > 3 * np.median(spread)) + 1
    # every flagged window touches a segment (or the step back out of it) ...
    near = np.zeros(len(out), bool)
    for start, end in SEGMENTS:
        near[start - 9:end + 1] = True
    assert flagged.size and near[flagged].all()
    # ... and every segment is flagged
    for start, end in SEGMENTS:
        assert np.any((flagged >= start - 9) & (flagged <= end))


def test_drift_outlier_ramps_exactly_the_segments(co2):
    x = co2[:, 0]
    out = DriftOutlier(drift_outlier_ts=SEGMENTS, outlier_factor=0.5).transform(co2)
    s = np.random.RandomState(1).choice([-1, 1])
    expected = x.copy()
    for start, end in SEGMENTS:
        expected[start:end] += s * 0.5 * np.arange(end - start)
    np.testing.assert_allclose(out[:, 0], expected, rtol=1e-15, atol=0)
    first_rows = [start for start, _ in SEGMENTS]
    changed = np.flatnonzero(out[:, 0] != x)
    np.testing.assert_array_equal(changed, np.flatnonzero(_in_segments(len(x)) & ~np.isin(np.arange(len(x)), first_rows)))
    np.testing.assert_array_equal(out[:, 1], co2[:, 1])


def test_noise_on_the_nile_series_hits_the_drawn_rows_with_the_asked_for_spread():
    volume = sm.datasets.nile.load_pandas().data["volume"].to_numpy(dtype=np.float64)
    X = np.tile(volume, 1000)[:, None]  # 10^5 values
    out = Noise(scale=0.05, prob=0.4, seed=3).transform(X)[:, 0]
    selected = np.random.RandomState(3).uniform(size=len(X)) <= 0.4
    np.testing.assert_array_equal(out != X[:, 0], selected)
    noise = (out - X[:, 0])[selected]
    spread = 0.05 * (volume.max() - volume.min())
    assert abs(noise.std() / spread - 1.0) < 5 / np.sqrt(2 * selected.sum())
