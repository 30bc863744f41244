"""The pipeline search on a local Dask cluster of 1, 2 and 4 worker processes.

Fits a voting ensemble over the "tiny" search stages (six pipelines, ten options
each, three folds, then three leaders and ten resampled copies) on lag-window
rows of a noisy seasonal series, with a budget large enough that the search is
never cut short. Each cluster runs on loopback with one thread per worker
process. Prints the time in this process without a cluster, then per worker
count the wall time, the speed-up against one worker measured in the same run,
and whether the leaderboard and the forecasts match those of one worker (they
must: the seed fixes the search).

Usage: python benchmarks/dask_search.py [--workers 1 2 4] [--rows 600] [--repeat 1]
"""
import argparse

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

from _timing import best_of_with_result

BOARD = ["pipeline", "params", "score", "complete"]


def lag_rows(n_rows, lookback=24, seed=0):
    """Windows of a seasonal series with trend and noise, and the value after each."""
    rng = np.random.default_rng(seed)
    t = np.arange(n_rows + lookback)
    series = np.sin(2 * np.pi * t / 12) + 0.01 * t + rng.normal(scale=0.3, size=len(t))
    windows = sliding_window_view(series, lookback + 1)
    return windows[:, :lookback], windows[:, lookback]


def fit_search(X, y):
    from tavori_ts_libs.klav.joint_optimizers.auto.auto_regression import AutoRegression
    search = AutoRegression(level="tiny", total_execution_time=30, execution_time_per_pipeline=10,
                            cv=3, random_state=0)
    return search.fit_voting_ensemble(X, y, 3, n_estimators=10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--rows", type=int, default=600)
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()

    import distributed
    from tavori_ts_libs.klav.joint_optimizers.auto import auto_regression

    X, y = lag_rows(args.rows)
    print(f"{X.shape[0]} rows x {X.shape[1]} lags, 'tiny' stages, 3 folds, "
          f"voting ensemble of 3 leaders with 10 copies")
    alone, _ = best_of_with_result(lambda: fit_search(X, y), args.repeat)
    print(f"in this process, no cluster: {alone:6.2f} s")
    base = None
    for workers in args.workers:
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      host="127.0.0.1", dashboard_address=":0") as cluster, \
                distributed.Client(cluster) as client:
            client.run(__import__, auto_regression.__name__)  # workers import before timing
            seconds, model = best_of_with_result(lambda: fit_search(X, y), args.repeat)
        board = model.leaderboard_[BOARD].astype(str)
        forecast = model.predict_voting_ensemble(X[-50:])
        if base is None:
            base = (seconds, board, forecast)
        same = board.equals(base[1]) and np.allclose(forecast, base[2])
        print(f"{workers} worker process(es): {seconds:6.2f} s "
              f"(search {model.search_seconds_:5.2f} s), {model.n_options_tried_} options, "
              f"speed-up {base[0] / seconds:4.2f}x against 1 worker, "
              f"same leaderboard and forecasts: {same}")


if __name__ == "__main__":
    main()
