"""Catalogue imputers: error on a real series and time on 10^5 rows.

Error: the weekly Mauna Loa CO2 record (statsmodels), its 856 weeks without
gaps, with 10 % of the values blanked (half at random cells, half in gaps of
four to eight weeks); each imputer's RMSE on the blanked cells, and its ratio
to the RMSE of plain linear interpolation (pandas) on the same cells.

Time: a 10^5-row series (the CO2 record's seasonal shape repeated, with
noise), 10 % blanked the same way; best of one fit + transform, and its ratio
to pandas' linear interpolation.  The imputers that start from the
best-interpolator choice (which alone takes about 15 s on 10^5 rows, mostly
its three spline candidates) are timed on 5*10^4 rows and scaled linearly
(which understates them a little: the spline fits grow faster than linearly);
`barycentric` (quadratic in the rows) on 5*10^3 rows and `flatten_knn`
(nearest neighbours: quadratic) on 10^4 rows, both scaled quadratically.
The rows column says which.

Last, the lag-row reshaping (cut a series into lag rows and fold them back),
ours against a per-row Python loop, on 10^5 rows and order 5.
"""
import time
import warnings

import numpy as np
import pandas as pd
import statsmodels.api as sm

from tavori_ts_libs.klav.imputers.interpolators import PreMLImputer
from tavori_ts_libs.transforms.imputers import TavoriTSImputer

from _timing import best_of

N_ROWS = 100_000
# name -> (rows timed, scaling power)
SUBSAMPLED = {name: (50_000, 1) for name in ("pca", "kernel_pca", "truncated_svd",
                                            "incremental_pca", "flatten_iterative",
                                            "predictive")}
SUBSAMPLED["flatten_knn"] = (10_000, 2)
SUBSAMPLED["barycentric"] = (5_000, 2)


def blank(series, rng):
    n = len(series)
    mask = np.zeros(n, dtype=bool)
    while mask.sum() < 0.05 * n:
        start, length = rng.integers(10, n - 10), rng.integers(4, 9)
        mask[start:start + length] = True
    free = np.flatnonzero(~mask)
    mask[rng.choice(free, max(int(0.1 * n) - mask.sum(), 0), replace=False)] = True
    gappy = series.copy()
    gappy[mask] = np.nan
    return gappy.reshape(-1, 1), mask


def co2_weeks():
    return sm.datasets.co2.load_pandas().data["co2"].to_numpy()[1428:]


def long_series(n_rows, rng):
    weeks = co2_weeks()
    season = weeks - pd.Series(weeks).rolling(52, center=True, min_periods=1).mean().to_numpy()
    t = np.arange(n_rows)
    return 330 + 0.03 * t + season[t % len(season)] + 0.2 * rng.standard_normal(n_rows)


def linear(gappy):
    return pd.DataFrame(gappy).interpolate(limit_direction="both").to_numpy()


def run(imputer, gappy):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return imputer.fit(gappy).transform(gappy)


def rmse(filled, truth, mask):
    return float(np.sqrt(np.mean((filled[mask, 0] - truth[mask]) ** 2)))


def lag_rows_by_loop(X, order):
    rows = [X[w:w + order].ravel() for w in range(X.shape[0] - order + 1)]
    M = np.array(rows)
    n, d = X.shape
    out = np.empty((n, d))
    L = M.shape[0]
    for i in range(n):
        ws = range(max(0, i - order + 1), min(i, L - 1) + 1)
        out[i] = np.mean([M[w, (i - w) * d:(i - w + 1) * d] for w in ws], axis=0)
    return M, out


def lag_rows_ours(X, order):
    imp = PreMLImputer()
    M = imp.get_X(X, order)
    return M, imp.get_TS(M)


def main():
    rng = np.random.default_rng(0)
    truth = co2_weeks()
    gappy, mask = blank(truth, rng)
    base_err = rmse(linear(gappy), truth, mask)

    long_truth = long_series(N_ROWS, rng)
    long_gappy, _ = blank(long_truth, rng)
    base_time = best_of(lambda: linear(long_gappy), repeat=3)

    print(f"CO2 weekly, {len(truth)} weeks, {mask.sum()} blanked; linear interpolation RMSE "
          f"{base_err:.3f} ppm; pandas linear on {N_ROWS} rows {base_time * 1e3:.1f} ms")
    print(f"{'imputer':>18} {'RMSE':>8} {'/linear':>8} {'rows timed':>11} {'s @1e5':>9} {'/linear':>9}")
    for imputer in TavoriTSImputer.get_default_imputer_list():
        name = type(imputer).__name__
        err = rmse(run(imputer, gappy), truth, mask)
        rows, power = SUBSAMPLED.get(name, (N_ROWS, 1))
        part = long_gappy[:rows]
        start = time.perf_counter()
        filled = run(imputer, part)
        seconds = (time.perf_counter() - start) * (N_ROWS / rows) ** power
        assert np.isfinite(filled).all(), name
        label = f"{rows}" + ("" if rows == N_ROWS else f" x{power}")
        print(f"{TavoriTSImputer.get_display_name(imputer):>18} {err:>8.3g} {err / base_err:>8.3g} "
              f"{label:>11} {seconds:>9.2f} {seconds / base_time:>9.0f}")

    X = long_gappy[:, :1].copy()
    X[np.isnan(X)] = 0.0
    loop_t = best_of(lambda: lag_rows_by_loop(X, 5), repeat=1)
    ours_t = best_of(lambda: lag_rows_ours(X, 5), repeat=3)
    M_loop, ts_loop = lag_rows_by_loop(X, 5)
    M_ours, ts_ours = lag_rows_ours(X, 5)
    np.testing.assert_array_equal(M_ours, M_loop)
    np.testing.assert_allclose(ts_ours, ts_loop, rtol=1e-12)
    print(f"lag rows and fold, {N_ROWS} rows, order 5: per-row loop {loop_t:.3f} s, "
          f"ours {ours_t * 1e3:.2f} ms, ratio {loop_t / ours_t:.0f}")


if __name__ == "__main__":
    main()
