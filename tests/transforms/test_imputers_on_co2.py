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


@pytest.fixture(scope="module")
def monthly_co2():
    """The first twenty years of the record as monthly means (313 to 341 ppm)."""
    co2 = sm.datasets.co2.load_pandas().data["co2"]
    return co2.resample("MS").mean().interpolate().to_numpy()[:240]


@pytest.mark.parametrize("name", ["flatten_iterative", "flatten_knn"])
@pytest.mark.parametrize("start", [10, 23])
def test_flatten_imputers_fill_a_long_gap_about_as_well_as_linear_interpolation(
        monthly_co2, name, start):
    """An eight-month gap near 313 ppm is filled near its neighbours, not pulled
    towards the twenty-year mean (near 326 ppm)."""
    gap = slice(start, start + 8)
    gappy = monthly_co2.copy().reshape(-1, 1)
    gappy[gap] = np.nan
    imputer = {imp.__class__.__name__: imp for imp in TavoriTSImputer.get_default_imputer_list()}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        filled = imputer[name].fit(gappy).transform(gappy)[gap, 0]
        linear = imputer["linear"].fit(gappy).transform(gappy)[gap, 0]
    truth = monthly_co2[gap]
    assert filled.max() < max(monthly_co2[start - 1], monthly_co2[start + 8]) + 3.0
    assert np.abs(filled - truth).mean() < 1.25 * np.abs(linear - truth).mean()
