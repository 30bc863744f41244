"""Threshold sweep of AnomalyScoreEvaluator on 10^6 rows: the C++ sweep (one
sort, cumulative counts) against the direct numpy loop (one pass over the rows
per threshold, `compute_accuracy_for_threshold`).

The direct loop over all 1,000 thresholds of a column takes several seconds,
so it runs on every 10th threshold and is scaled by 10 (said on its line);
those thresholds are first checked to give identical accuracies.  Prints the
best of three times and the ratio loop / ours (above 1: ours is faster).
"""
import time

import numpy as np

from tavori_ts_libs._native import metrics as kernels
from tavori_ts_libs.deps.klav.anomaly_detection.score_judging import AnomalyScoreEvaluator

from _timing import best_of


def line(name, ours, base, note=""):
    print(f"{name:<44} ours {ours:8.3f}s  loop {base:8.3f}s  ratio {base / ours:7.1f}{note}")


def main(n=1_000_000, cols=3, every=10):
    rng = np.random.default_rng(0)
    labels = (rng.random(n) < 0.02).astype(np.int64)
    scores = rng.standard_normal((n, cols)) + 2.0 * labels[:, None]
    print(f"{n} rows x {cols} score columns, {labels.sum()} anomalies")

    ev = AnomalyScoreEvaluator()
    column = scores[:, 0]
    thresholds = np.asarray(ev._thresholds(column), dtype=np.float64)
    print(f"{len(thresholds)} thresholds per column")

    ours = best_of(lambda: kernels.threshold_sweep(column, labels, thresholds))
    acc_norm, acc_anom, anomaly_acc, _ = kernels.threshold_sweep(column, labels, thresholds)
    sample = range(0, len(thresholds), every)
    start = time.perf_counter()
    for i in sample:
        got = ev.compute_accuracy_for_threshold(column, labels, thresholds[i])
        assert got == (acc_norm[i], acc_anom[i], anomaly_acc[i])
    loop = (time.perf_counter() - start) * len(thresholds) / len(sample)
    line("sweep of one column", ours, loop,
         f"  (loop on every {every}th threshold, scaled)")

    whole = best_of(lambda: ev.score(scores, labels), repeat=1)
    line(f"AnomalyScoreEvaluator.score, {cols} columns", whole, loop * cols,
         "  (loop: the scaled sweep per column; ours also runs the areas)")


if __name__ == "__main__":
    main()
