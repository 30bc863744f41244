"""MMD ranking of 10^4 database windows against one query window: the C++
kernel (Gram matrices with Eigen, threads capped at the core count) against the
direct numpy computation of the same unbiased squared MMD.

Three lines: one batched call over all windows; one call per window, as the
ranker's search makes them; and `EmbeddingSearchRanker.search` itself over an
alert log whose one partition yields 10^4 candidate windows, with the MMD
package swapped for the numpy computation.  Each result is checked against the
baseline first.  Prints the best of three times and the ratio numpy / ours
(above 1: ours is faster).
"""
import json
import os
import tempfile
import types

import numpy as np

from tavori_ts_libs._compat.mmd import rbf_mmd
from tavori_ts_libs.deps.zolt.ml.causal_modeling.examples.public_cloud_IA_pipeline import \
    embedding_search_ranker as esr

from _timing import best_of, best_of_with_result

GAMMAS = [0.1, 0.5]


def numpy_mmd2(x, y, gamma):
    """Unbiased squared MMD of two sample sets, from explicit kernel matrices."""
    def k(a, b):
        d = (a * a).sum(1)[:, None] + (b * b).sum(1)[None, :] - 2.0 * a @ b.T
        return np.exp(-gamma * np.maximum(d, 0.0))
    kxx, kyy = k(x, x), k(y, y)
    m, n = len(x), len(y)
    return ((kxx.sum() - m) / (m * (m - 1)) + (kyy.sum() - n) / (n * (n - 1)) - 2.0 * k(x, y).mean())


def numpy_rbf_mmd(X, Y, gammas, squared=True, n_jobs=1, ret_X_diag=False):
    """The MMD package's call, computed pair by pair in numpy."""
    return np.array([[[numpy_mmd2(x, y, g) for y in Y] for x in X] for g in gammas])


def line(name, ours, base):
    print(f"{name:<52} ours {ours:8.3f}s  numpy {base:8.3f}s  ratio {base / ours:7.1f}")


def kernel_lines(n_windows, rows, dim):
    rng = np.random.default_rng(0)
    db = rng.normal(size=(n_windows + rows, dim))
    windows = [db[i:i + rows] for i in range(n_windows)]
    query = rng.normal(size=(rows, dim))

    def batched():
        return np.argsort(rbf_mmd([query], windows, GAMMAS, n_jobs=40).sum(0)[0], kind="stable")

    def per_window():
        d = [esr.EmbeddingSearchRanker._mmd_v2([query], [w], GAMMAS)[0, 0] for w in windows]
        return np.argsort(d, kind="stable")

    base, want = best_of_with_result(
        lambda: np.argsort(numpy_rbf_mmd([query], windows, GAMMAS).sum(0)[0], kind="stable"))
    for name, fn in (("one batched call over all windows", batched), ("one call per window", per_window)):
        got = fn()
        assert np.array_equal(got, want), name
        line(f"{name} ({n_windows} x {rows}x{dim})", best_of(fn), base)


def ranker_line(n_alerts):
    rng = np.random.default_rng(1)
    times = 1_700_000_000 + np.cumsum(rng.integers(20, 40, n_alerts))
    alerts = [{"id": i, "service": str(rng.choice(["web", "db", "queue", "auth"])),
               "severity": str(rng.choice(["info", "critical"])), "summary": str(rng.choice(["cpu", "lag", "errors"])),
               "updateTime": {"epoch_time": int(t)}} for i, t in enumerate(times)]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "alerts.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(alerts, f)
        ranker = esr.EmbeddingSearchRanker({"window_secs": 600}, path, verbose=False, win_len_tol=None)
    end = int(times[-1])

    def search():
        return ranker.search(end, 600, None, adapt_window_len=False)[0]

    ours, got = best_of_with_result(search)
    real = esr.mmd
    esr.mmd = types.SimpleNamespace(rbf_mmd=numpy_rbf_mmd)
    try:
        base, want = best_of_with_result(search, repeat=1)
    finally:
        esr.mmd = real
    assert [e[1:] for e in got] == [e[1:] for e in want]
    np.testing.assert_allclose([e[0] for e in got], [e[0] for e in want], rtol=1e-9, atol=1e-12)
    line(f"EmbeddingSearchRanker.search, {len(got)} windows", ours, base)


def main():
    kernel_lines(n_windows=10_000, rows=20, dim=16)
    ranker_line(n_alerts=10_050)


if __name__ == "__main__":
    main()
