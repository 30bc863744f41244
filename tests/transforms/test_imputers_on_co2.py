"""Every catalogue imputer on a real series: eight years of the weekly Mauna
Loa CO2 record (statsmodels), with 10 % of its values blanked, half at random
cells and half in gaps of four to eight weeks."""
import warnings

import numpy as np
import pytest

from tavori_ts_libs.klav.imputers.interpolators import PreMLImputer
from tavori_ts_libs.transforms.imputers import TavoriTSImputer

sm = pytest.importorskip("statsmodels.api")


@pytest.fixture(scope="module")
def blanked_co2():
    series = sm.datasets.co2.load_pandas().data["co2"].to_numpy()[1428:1428 + 416]
    assert not np.isnan(series).any()
    rng = np.random.default_rng(7)
    n = len(series)
    blank = np.zeros(n, dtype=bool)
    while blank.sum() < 0.05 * n:  # gaps
        start, length = rng.integers(10, n - 10), rng.integers(4, 9)
        blank[start:start + length] = True
    free = np.flatnonzero(~blank)
    blank[rng.choice(free, int(0.1 * n) - blank.sum(), replace=False)] = True
    gappy = series.copy()
    gappy[blank] = np.nan
    return series, gappy.reshape(-1, 1), blank


def _mae(filled, series, blank):
    return float(np.mean(np.abs(filled[blank, 0] - series[blank])))


def test_every_named_imputer_fills_every_gap(blanked_co2):
    series, gappy, blank = blanked_co2
    errors = {}
    for imputer in TavoriTSImputer.get_default_imputer_list():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            filled = imputer.fit(gappy).transform(gappy)
        name = TavoriTSImputer.get_display_name(imputer)
        assert filled.shape == gappy.shape and np.isfinite(filled).all(), name
        np.testing.assert_array_equal(filled[~blank, 0], series[~blank], err_msg=name)
        errors[name] = _mae(filled, series, blank)
    # the seasonal, low-rank and interpolating imputers are within a few ppm
    for name in ("Linear", "Akima", "PCA", "TruncatedSVD", "IncrementalPCA", "Predictive"):
        assert errors[name] < 1.5, (name, errors[name])


def test_best_interpolator_is_no_worse_than_the_median_candidate(blanked_co2):
    series, gappy, blank = blanked_co2
    chooser = PreMLImputer()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        chosen = _mae(chooser.fit(gappy).transform(gappy), series, blank)
        candidates = [_mae(c.fit_transform(gappy), series, blank) for c in chooser._prepare_options()]
    assert chosen <= np.median(candidates)
