"""Window feature extraction on 10^5 windows: the batched C++ path against the
per-window path (one window frame and one joblib task per window).

The per-window path is what a caller's own mapper gets; it is forced here by
injecting a mapper that hands out the same built-in functions.  It takes about
0.6 ms a window with 8 jobs (a minute for all windows), so it runs on the
first ``--sample`` windows only (default 5 000, after a warm-up that starts the
workers) and its time is scaled to all windows; the output says so.  Prints the
time of each and the ratio per-window / batched, after checking that both give
the same rows on the sample.  ``--extractor union`` takes
TimeSeriesFeatureUnion (all 28 features, about 15x slower per window).
"""
import argparse

import numpy as np

from tavori_ts_libs.klav.transformers.feature_engineering.timeseries import function_map
from tavori_ts_libs.klav.transformers.preprocessing import lag_feature_transforms as lft

from _timing import best_of, best_of_with_result

EXTRACTORS = {
    "summary": lft.SummaryStatistics,
    "advanced": lft.AdvancedSummaryStatistics,
    "union": lft.TimeSeriesFeatureUnion,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--extractor", choices=sorted(EXTRACTORS), default="summary")
    parser.add_argument("--windows", type=int, default=100_000)
    parser.add_argument("--lookback", type=int, default=16)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--sample", type=int, default=5_000,
                        help="windows the per-window path runs on; its time is scaled to all windows")
    args = parser.parse_args()

    cls = EXTRACTORS[args.extractor]
    X = np.random.default_rng(0).normal(size=(args.windows + args.lookback, 2)).cumsum(axis=0)

    serial = cls([0, 1], [0], lookback_win=args.lookback, n_jobs=1).fit(X)
    parallel = cls([0, 1], [0], lookback_win=args.lookback, n_jobs=args.jobs).fit(X)
    t_one = best_of(lambda: serial.transform(X))
    t_batched, (batched, _) = best_of_with_result(lambda: parallel.transform(X))

    n = batched.shape[0]
    sample = min(args.sample, n)
    X_sample = X[:sample + args.lookback]
    lft.mapper = lambda name: function_map.mapper(name)  # a caller's mapper: per-window path
    try:
        parallel.transform(X[:args.lookback + 2 * args.jobs])  # starts the workers
        t_sample, (per_window, _) = best_of_with_result(lambda: parallel.transform(X_sample), repeat=1)
    finally:
        lft.mapper = function_map.mapper
    np.testing.assert_allclose(batched[:sample], per_window, rtol=1e-10, atol=1e-12)
    t_frames = t_sample * n / sample

    print(f"{cls.__name__}: {n} windows of {args.lookback} rows x 2 columns, "
          f"{batched.shape[1]} features per window")
    print(f"  batched C++, 1 thread:        {t_one:8.3f}s")
    print(f"  batched C++, {args.jobs} threads:       {t_batched:8.3f}s")
    print(f"  per-window frames, {args.jobs} jobs:    {t_frames:8.3f}s  (scaled: ran on {sample} of {n} "
          f"windows in {t_sample:.2f}s, time x{n / sample:.0f})")
    print(f"  ratio per-window / batched ({args.jobs} workers each): {t_frames / t_batched:.0f}x; "
          f"per-window / batched 1 thread: {t_frames / t_one:.0f}x")


if __name__ == "__main__":
    main()
