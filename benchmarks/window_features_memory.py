"""Peak memory of the window feature extractors on long series.

Every case runs in a fresh interpreter, so that its peak resident memory
belongs to that case alone.  The child builds a random walk of ``rows`` x 1,
fits the extractor and transforms once; it reports the resident memory before
the transform, the peak during it, and the size of the output.  "extra" is the
peak less what the interpreter held before the call and less the output: the
memory the extractor needed beyond its input and its result.  A case with a
cap runs under that address-space limit (``RLIMIT_AS``); a MemoryError or a
failed thread start is reported, not raised.

Cases (``--cases`` picks some by name):

* ``hos-300k``: HigherOrderStatistics, look-back 1000, 3x10^5 rows, 4 jobs;
* ``hos-1m-cap4g``: the same on 10^6 rows under a 4 GB cap;
* ``<extractor>-300k``: the other extractors, look-back 1000, 3x10^5 rows
  (``union-100k``: all features, whose output alone is 10^5 x 1 529 values);
* ``frames-20k``: the per-window path (a caller's mapper, one joblib task per
  window) on 2x10^4 windows of look-back 1000, 4 jobs (loky workers are other
  processes: their memory is not counted, only the caller's);
* ``jobs-5000``: HigherOrderStatistics with ``n_jobs=5000`` on 10^5 rows,
  look-back 100, which once started one OS thread per window chunk.

A quick run: ``--cases hos-300k,jobs-5000``.
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import time

MB = 1 << 20

CASES = {
    # name: (extractor, rows, lookback, n_jobs, cap in GB or None, per-window path)
    "hos-300k": ("HigherOrderStatistics", 300_000, 1000, 4, None, False),
    "hos-1m-cap4g": ("HigherOrderStatistics", 1_000_000, 1000, 4, 4, False),
    "summary-300k": ("SummaryStatistics", 300_000, 1000, 4, None, False),
    "advanced-300k": ("AdvancedSummaryStatistics", 300_000, 1000, 4, None, False),
    "wavelet-300k": ("WaveletFeatures", 300_000, 1000, 4, None, False),
    "fft-300k": ("FFTFeatures", 300_000, 1000, 4, None, False),
    "union-100k": ("TimeSeriesFeatureUnion", 100_000, 1000, 4, None, False),
    "frames-20k": ("HigherOrderStatistics", 21_000, 1000, 4, None, True),
    "jobs-5000": ("HigherOrderStatistics", 100_000, 100, 5000, None, False),
}


def child_main(name):
    extractor, rows, lookback, n_jobs, cap_gb, per_window = CASES[name]
    if cap_gb is not None:
        resource.setrlimit(resource.RLIMIT_AS, (int(cap_gb * (1 << 30)),) * 2)
    import numpy as np

    from tavori_ts_libs.klav.transformers.feature_engineering.timeseries import function_map
    from tavori_ts_libs.klav.transformers.preprocessing import lag_feature_transforms as lft

    X = np.random.default_rng(0).normal(size=(rows, 1)).cumsum(axis=0)
    est = getattr(lft, extractor)([0], [0], lookback_win=lookback, n_jobs=n_jobs).fit(X)
    if per_window:  # a caller's mapper takes the per-window path
        lft.mapper = lambda feature: function_map.mapper(feature)
    rss_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    start = time.perf_counter()
    result = {"input_mb": X.nbytes / MB}
    try:
        out, _ = est.transform(X)
    except (MemoryError, RuntimeError) as err:
        result["error"] = f"{type(err).__name__}: {err}"[:120]
    else:
        result["output_mb"] = out.nbytes / MB
        result["shape"] = list(out.shape)
        result["checksum"] = float(np.nansum(out[:: max(1, len(out) // 1000)]))
    result["seconds"] = time.perf_counter() - start
    result["rss_before_mb"] = rss_before / MB
    result["rss_peak_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 / MB
    print(json.dumps(result))


def run_child(name):
    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", name],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return {"error": f"exit {done.returncode}: {done.stderr.strip().splitlines()[-1:]}"}
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", default=",".join(CASES),
                        help="comma-separated case names: " + ", ".join(CASES))
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child_main(args.child)
        return
    print(f"{'case':15} {'seconds':>8} {'before':>8} {'peak':>8} {'output':>8} {'extra':>8}  (MB)")
    for name in args.cases.split(","):
        r = run_child(name)
        if "error" in r and "rss_peak_mb" not in r:
            print(f"{name:15} failed: {r['error']}")
            continue
        output = r.get("output_mb", 0.0)
        extra = r["rss_peak_mb"] - r["rss_before_mb"] - output
        line = (f"{name:15} {r['seconds']:8.2f} {r['rss_before_mb']:8.0f} {r['rss_peak_mb']:8.0f} "
                f"{output:8.0f} {extra:8.0f}")
        if "error" in r:
            line += f"  failed: {r['error']}"
        else:
            line += f"  shape {tuple(r['shape'])}, checksum {r['checksum']:.10g}"
        print(line)


if __name__ == "__main__":
    main()
