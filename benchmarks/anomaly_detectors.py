"""Fit and scoring of the stand-in anomaly detectors from 10^3 to 10^5 rows:
ours against the exact or uncapped computation they replaced.

For every size (``--sizes``, default 10^3, 10^4, 10^5 rows of 3 Gaussian
columns) and detector, a fresh interpreter fits the detector and scores the
training rows; it reports the seconds of each and the peak resident memory
beyond what the interpreter held before the fit.  The baselines are the same
computations without the bounds that keep ours linear:

* ``KDE``: the Gaussian density summed over every training row
  (``max_leaves`` above the rows), against ours with its leaf summary;
  ``KDE:<kernel>`` the same with another kernel (``KDE:exponential``);
* ``OOB``: every tree on a bootstrap sample of all rows (``max_samples``
  above the rows);
* ``CovarianceAnomaly``: scikit-learn's `MinCovDet` searching over all rows;
* ``AnomalyEnsembler``: its default members with the exact ``KDE``.

The baselines grow with the square of the rows (KDE, the ensemble) or hold a
tree node per row (OOB), so they run only up to ``--baseline-max-rows``
(default 10^4) rows.  "agree" is the largest score difference from the
baseline (for the randomised detectors the rank correlation of the scores
instead, marked "rho").  A quick run: ``--sizes 1000,10000``.
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import time

MB = 1 << 20
DETECTORS = ["KDE", "OOB", "CovarianceAnomaly", "AnomalyEnsembler"]
EXACT = {"KDE"}  # baselines whose scores ours should match closely


def _make(name, rows, baseline):
    from sklearn.covariance import MinCovDet

    from tavori_ts_libs.deps.klav.anomaly_detection.algorithms import LOFNearestNeighborAnomalyModel
    from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.anomaly_ensembler import AnomalyEnsembler
    from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.covariance_anomaly import (
        CovarianceAnomaly,
    )
    from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.extended_isolation_forest import (
        ExtendedIsolationForest,
    )
    from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.kde import KDE
    from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.oob import OOB

    if name.partition(":")[0] == "KDE":
        kernel = name.partition(":")[2] or "gaussian"
        return KDE(kernel=kernel, max_leaves=rows) if baseline else KDE(kernel=kernel)
    if name == "OOB":
        return OOB(random_state=0, max_samples=rows) if baseline else OOB(random_state=0)
    if name == "CovarianceAnomaly":
        if baseline:
            class Direct(MinCovDet):
                predict = MinCovDet.mahalanobis
            return Direct(random_state=0)
        return CovarianceAnomaly(random_state=0)
    if baseline:
        members = [KDE(max_leaves=rows), LOFNearestNeighborAnomalyModel(),
                   ExtendedIsolationForest(random_state=0)]
        return AnomalyEnsembler(estimators=members)
    return AnomalyEnsembler(random_state=0)


def child_main(name, rows, baseline, out_path):
    import numpy as np

    X = np.random.default_rng(0).normal(size=(rows, 3))
    detector = _make(name, rows, baseline)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    start = time.perf_counter()
    detector.fit(X)
    fitted = time.perf_counter()
    scores = np.asarray(detector.predict(X), dtype=float)
    done = time.perf_counter()
    np.save(out_path, scores)
    print(json.dumps({"fit": fitted - start, "score": done - fitted, "input_mb": X.nbytes / MB,
                      "extra_mb": (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 - before) / MB}))


def run_child(name, rows, baseline, out_path, timeout):
    command = [sys.executable, os.path.abspath(__file__), "--child", name, str(rows),
               "1" if baseline else "0", out_path]
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"error": f"over {timeout:.0f} s"}
    if done.returncode != 0:
        return {"error": f"exit {done.returncode}: {done.stderr.strip().splitlines()[-1:]}"}
    return json.loads(done.stdout.strip().splitlines()[-1])


def _agreement(name, ours, theirs):
    import numpy as np
    from scipy.stats import spearmanr

    if name.partition(":")[0] in EXACT:
        return f"max |diff| {np.max(np.abs(ours - theirs)):.3g}"
    return f"rho {spearmanr(ours, theirs).correlation:.4f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="1000,10000,100000", help="comma-separated row counts")
    parser.add_argument("--detectors", default=",".join(DETECTORS),
                        help=", ".join(DETECTORS) + "; KDE:<kernel> for another kernel")
    parser.add_argument("--baseline-max-rows", type=int, default=10_000)
    parser.add_argument("--timeout", type=float, default=600, help="seconds allowed to each run")
    parser.add_argument("--child", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        name, rows, baseline, out_path = args.child
        child_main(name, int(rows), baseline == "1", out_path)
        return
    import tempfile

    import numpy as np

    print(f"{'detector':18} {'rows':>7} {'fit s':>8} {'score s':>8} {'extra MB':>9}   "
          f"{'base fit':>8} {'base score':>10} {'base MB':>8} {'speed-up':>8}  agree")
    with tempfile.TemporaryDirectory() as folder:
        for rows in (int(size) for size in args.sizes.split(",")):
            for name in args.detectors.split(","):
                ours_path, base_path = (os.path.join(folder, f"{kind}.npy") for kind in ("ours", "base"))
                ours = run_child(name, rows, False, ours_path, args.timeout)
                if "error" in ours:
                    print(f"{name:18} {rows:7d} failed: {ours['error']}")
                    continue
                line = (f"{name:18} {rows:7d} {ours['fit']:8.3f} {ours['score']:8.3f} "
                        f"{ours['extra_mb']:9.1f}   ")
                if rows > args.baseline_max_rows:
                    print(line + f"baseline not run (over {args.baseline_max_rows} rows)")
                    continue
                base = run_child(name, rows, True, base_path, args.timeout)
                if "error" in base:
                    print(line + f"baseline failed: {base['error']}")
                    continue
                ratio = (base["fit"] + base["score"]) / (ours["fit"] + ours["score"])
                print(line + f"{base['fit']:8.3f} {base['score']:10.3f} {base['extra_mb']:8.1f} "
                      f"{ratio:8.2f}  {_agreement(name, np.load(ours_path), np.load(base_path))}")


if __name__ == "__main__":
    main()
