"""A workflow of two real blocks: saved, loaded in a child interpreter, and timed over benchmark data."""
import json
import os
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import numpy as np
import pytest

from tavori_ts_libs.deps import quelby_core
from tavori_ts_libs.deps.quelby_core.module import ModuleConfig
from tavori_ts_libs.deps.quelby_core.toolkit.performance.performance import PerformanceRunner

HERE = Path(__file__).resolve().parent
PYTHON_DIR = HERE.parents[3] / "python"
sys.path.insert(0, str(HERE))
import lag_regression_flow as flows  # noqa: E402  (registers its blocks and workflow once per process)


def _series(n, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return (np.sin(t / 7.0) + 0.1 * rng.standard_normal(n)).reshape(-1, 1)


@pytest.fixture(scope="module")
def fitted():
    return flows.LagRegression(horizon=2).fit(_series(400, 0))


def test_saved_workflow_runs_the_same_in_a_child_interpreter(tmp_path, fitted):
    path = tmp_path / "flow"
    fitted.save(str(path))
    config = ModuleConfig.load(str(path))
    assert config.module_paths == {"flatten": "flatten", "predictors": [os.path.join("stages", "regressor")]}
    assert (config.workflow_id, config.version, config.horizon) == (flows.FLOW_ID, "0.0.1", 2)

    X = _series(120, 1)
    expected = fitted.run(X)
    np.save(tmp_path / "X.npy", X)
    child = textwrap.dedent("""
        import sys
        import numpy as np
        sys.path.insert(0, sys.argv[1])
        import lag_regression_flow
        from tavori_ts_libs.deps import quelby_core
        flow = quelby_core.load(sys.argv[2])
        assert type(flow) is lag_regression_flow.LagRegression and flow.horizon == 2
        np.save(sys.argv[4], flow.run(np.load(sys.argv[3])))
    """)
    env = {**os.environ, "PYTHONPATH": str(PYTHON_DIR)}
    done = subprocess.run([sys.executable, "-c", child, str(HERE), str(path), str(tmp_path / "X.npy"),
                           str(tmp_path / "out.npy")], env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    got = np.load(tmp_path / "out.npy")
    assert got.shape == expected.shape and len(got) == len(X) - flows.LOOKBACK
    np.testing.assert_array_equal(got, expected)


def _documents(count, rows):
    return [",".join("{:.6f}".format(v) for v in _series(rows, 10 + i).ravel()) for i in range(count)]


def _parse(doc):
    return (np.array(doc.split(","), dtype=float).reshape(-1, 1),)


@pytest.fixture(scope="module")
def bench_data(tmp_path_factory):
    """The same documents as a text tree (".txt" and ".html", plus files to ignore) and as JSON lines."""
    root = tmp_path_factory.mktemp("bench")
    docs = _documents(6, 1500)
    texts = root / "texts"
    (texts / "more").mkdir(parents=True)
    for i, doc in enumerate(docs):
        folder = texts if i % 2 else texts / "more"
        (folder / "doc{}.{}".format(i, "html" if i == 3 else "txt")).write_text(doc)
    (texts / "skip.csv").write_text(docs[0])
    (texts / "skip.TXT").write_text(docs[0])
    lines = root / "docs.jsonl"
    lines.write_text("".join(json.dumps({"label": i % 2, "text": doc}) + "\n" for i, doc in enumerate(docs))
                     + json.dumps({"label": 1}) + "\n")
    return docs, str(texts), str(lines)


def _direct_seconds(flow, docs, passes):
    arrays = [_parse(doc)[0] for doc in docs]
    total = 0.0
    for _ in range(passes):
        for X in arrays:
            start = time.time()
            flow.run(X)
            total += time.time() - start
    return total


@pytest.mark.parametrize("source", ["texts", "json"])
def test_performance_runner_measures_the_workflow(bench_data, fitted, source):
    docs, texts, lines = bench_data
    passes = 3
    fitted.run(_parse(docs[0])[0])  # warm the code paths once for both timings
    report = PerformanceRunner.timed_function((fitted.run, _parse), texts if source == "texts" else lines,
                                              num_iterations=passes, description=source, notes="two blocks")
    direct = _direct_seconds(fitted, docs, passes)

    chars = passes * sum(len(doc) for doc in docs)
    assert (report.docs, report.iterations, report.chars) == (passes * len(docs), passes, chars)
    assert (report.description, report.notes, report.mem_usage) == (source, "two blocks", None)
    assert report.pre_processing_duration > 0
    assert report.throughput == pytest.approx(chars / 1000.0 / report.duration)
    assert report.total_throughput == pytest.approx(chars / 1000.0 / (report.duration + report.pre_processing_duration))
    # How close the report's figures come to a direct timing is measured by
    # benchmarks/workflow_performance.py, not asserted here: timings vary with load.
    assert report.duration > 0 and direct > 0
