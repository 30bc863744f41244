"""The performance runner's figures against a direct timing of the same calls.

A workflow of two blocks (a lag-window flattener and a ridge regressor, the
workflow the framework tests save and reload) runs over the same documents as
a text tree and as JSON lines; the runner's latency per document and
throughput are printed beside a direct timing of the same `run` calls (ratio
near 1: the runner adds little of its own).
"""
import json
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "deps" / "quelby_core" / "workflows"))
import lag_regression_flow as flows  # noqa: E402

from tavori_ts_libs.deps.quelby_core.toolkit.performance.performance import PerformanceRunner  # noqa: E402

PASSES = 5


def _series(n, seed):
    rng = np.random.default_rng(seed)
    return (np.sin(np.arange(n) / 7.0) + 0.1 * rng.standard_normal(n)).reshape(-1, 1)


def _parse(doc):
    return (np.array(doc.split(","), dtype=float).reshape(-1, 1),)


def main():
    flow = flows.LagRegression(horizon=2).fit(_series(400, 0))
    docs = [",".join(f"{v:.6f}" for v in _series(1500, 10 + i).ravel()) for i in range(12)]
    arrays = [_parse(doc)[0] for doc in docs]
    flow.run(arrays[0])
    with tempfile.TemporaryDirectory() as tmp:
        texts = Path(tmp) / "texts"
        texts.mkdir()
        for i, doc in enumerate(docs):
            (texts / f"doc{i}.txt").write_text(doc)
        lines = Path(tmp) / "docs.jsonl"
        lines.write_text("".join(json.dumps({"text": doc}) + "\n" for doc in docs))
        start = time.perf_counter()
        for _ in range(PASSES):
            for X in arrays:
                flow.run(X)
        direct = time.perf_counter() - start
        chars = PASSES * sum(len(d) for d in docs)
        print(f"{len(docs)} documents x {PASSES} passes; direct timing {1000 * direct / (PASSES * len(docs)):.3f} ms"
              f" per document, {chars / 1000.0 / direct:.0f} kchars/s")
        for name, source in (("text tree", str(texts)), ("JSON lines", str(lines))):
            report = PerformanceRunner.timed_function((flow.run, _parse), source, num_iterations=PASSES)
            latency = report.duration / report.docs
            print(f"  runner over {name:10s}: {1000 * latency:.3f} ms per document "
                  f"(runner / direct {latency / (direct / (PASSES * len(docs))):.2f}), "
                  f"throughput {report.throughput:.0f} kchars/s")


if __name__ == "__main__":
    main()
