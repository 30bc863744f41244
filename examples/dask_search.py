"""The pipeline search of a FlatWindowEnsembler on a Dask cluster, checked against a local run.

With a `distributed.Client` in reach (the default client, as here, or the
client of ``joblib.parallel_backend("dask", client=...)``) the search sends its
work to the cluster's workers: the cross-validation of every option, the final
refits of the leading pipelines and the resampled copies behind the intervals.
The training rows go to every worker once per fit. This process draws the
options, ranks the results and builds the ensemble, so a search that tries the
same options picks the same pipelines and gives the same forecast as a run
without a cluster. The options are drawn from NumPy's global generator here
(seeded below); a budget that ends the search early on the slower side tries
fewer options there.

Usage: python examples/dask_search.py [--scheduler tcp://HOST:8786]
Without ``--scheduler`` it starts a cluster of two worker processes on this
machine. On several machines, start ``dask scheduler`` on one and
``dask worker tcp://HOST:8786`` on each (every one with this library
importable) and pass the scheduler's address.
"""
import argparse
import time

import numpy as np

from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import (
    FlatWindowEnsembler,
)


def monthly_series(n=144, seed=0):
    """A trend with a yearly season that grows with it, and noise."""
    t = np.arange(n)
    noise = np.random.default_rng(seed).normal(0.0, 0.03, n)
    return ((100 + 1.5 * t) * (1 + 0.2 * np.sin(2 * np.pi * t / 12)) * np.exp(noise)).reshape(-1, 1)


def forecast(series):
    np.random.seed(0)  # the option draws of the search
    # a budget (minutes) that lets the 6 "tiny" pipelines try all their options
    model = FlatWindowEnsembler(feature_columns=[0], target_columns=[0], lookback_win=24,
                                pred_win=12, total_execution_time=2,
                                execution_time_per_pipeline=0.3, dag_granularity="tiny",
                                n_leaders_for_ensemble=3, n_estimators_for_pred_interval=5,
                                store_lookback_history=True)
    start = time.perf_counter()
    model.fit(series)
    search = model.steps[-1][1].auto_regression
    print(f"  {search.n_options_tried_} options in {time.perf_counter() - start:.1f} s, "
          f"leaders: {[leader['pipeline'] for leader in search.leaders_]}")
    return np.asarray(model.predict()).ravel()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    args = parser.parse_args()

    import distributed

    series = monthly_series()
    print("in this process:")
    local = forecast(series)
    cluster = None
    if args.scheduler is None:
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=2,
                                           host="127.0.0.1", dashboard_address=":0")
    with distributed.Client(args.scheduler or cluster) as client:  # the default client
        print(f"on {len(client.nthreads())} workers:")
        remote = forecast(series)
    if cluster is not None:
        cluster.close()
    print(f"next 12 months: {np.round(remote, 1)}")
    print(f"largest difference from the local forecast: {np.max(np.abs(remote - local)):.3g}")


if __name__ == "__main__":
    main()
