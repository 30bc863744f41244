"""Saved searches predict the same numbers in a new interpreter, loaded from disc and from an S3 endpoint.

The S3 endpoint is s3rver (installed by `make deps` into build/node_modules)
on a loopback port, with Debian's boto3 as the client; where Node.js, s3rver
or boto3 is missing those tests skip.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import numpy as np
import pytest
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from tavori_ts_libs._compat.keras.engine import Model, mean_squared_error
from tavori_ts_libs.deps.klav.pipeline.klav_pipeline import KLAVPipeline
from tavori_ts_libs.deps.klav.utils.persist_helpers import load_pipeline_from_qob, save_pipeline
from tavori_ts_libs.deps.zolt import forecasters
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import FlatWindowEnsembler

REPO = Path(__file__).resolve().parents[4]
S3RVER_JS = REPO / "build" / "node_modules" / "s3rver" / "bin" / "s3rver.js"
# s3rver's built-in credentials.
S3_KEY = "S3RVER"
BUCKET = "pipelines"
START_TIMEOUT = 30.0
STOP_TIMEOUT = 10.0
CHILD_TIMEOUT = 120.0

SERIES = np.sin(np.arange(120) / 6.0).reshape(-1, 1) + 0.01 * np.arange(120).reshape(-1, 1)
TIMES = np.arange(120)
FUTURE_TIMES = [120, 121, 122, 130]
ROWS = np.random.default_rng(0).normal(size=(20, 2))


def _wait_for_port(process, log_path):
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        text = log_path.read_text(errors="replace")
        found = re.search(r"listening on 127\.0\.0\.1:(\d+)", text)
        if found:
            return int(found.group(1))
        if process.poll() is not None:
            pytest.fail("s3rver exited with code {} before listening:\n{}".format(process.returncode, text))
        time.sleep(0.05)
    pytest.fail("s3rver did not listen within {} s:\n{}".format(START_TIMEOUT, log_path.read_text(errors="replace")))


def _stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=STOP_TIMEOUT)


@pytest.fixture(scope="module")
def s3_endpoint(tmp_path_factory):
    """URL of an s3rver on 127.0.0.1 keeping its objects in a temporary folder; stopped after the module."""
    node = shutil.which("node") or shutil.which("nodejs")
    if node is None:
        pytest.skip("Node.js is not installed: the S3 endpoint (s3rver) cannot run")
    if not S3RVER_JS.is_file():
        pytest.skip("s3rver is not installed at {}: `make deps` installs it when npm is present".format(S3RVER_JS))
    pytest.importorskip("boto3", reason="boto3 (Debian's python3-boto3) is not installed")
    folder = tmp_path_factory.mktemp("s3rver")
    (folder / "data").mkdir()
    log_path = folder / "s3rver.log"
    with open(log_path, "wb") as log:
        process = subprocess.Popen(
            [node, str(S3RVER_JS), "--directory", str(folder / "data"), "--address", "127.0.0.1",
             "--port", "0", "--silent"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
        )
    try:
        yield "http://127.0.0.1:{}".format(_wait_for_port(process, log_path))
    finally:
        _stop(process)


def _client(endpoint):
    import boto3
    from botocore.config import Config

    return boto3.client(
        "s3", endpoint_url=endpoint, region_name="us-east-1",
        aws_access_key_id=S3_KEY, aws_secret_access_key=S3_KEY,
        config=Config(s3={"addressing_style": "path"}, proxies={}, connect_timeout=5, read_timeout=30,
                      retries={"max_attempts": 2}),
    )


@pytest.fixture(scope="module")
def s3_client(s3_endpoint):
    client = _client(s3_endpoint)
    client.create_bucket(Bucket=BUCKET)
    return client


@pytest.fixture(scope="module")
def fitted_parts():
    ensembler = FlatWindowEnsembler(feature_columns=[0], target_columns=[0], lookback_win=8, pred_win=2,
                                    total_execution_time=0.02, execution_time_per_pipeline=0.02,
                                    dag_granularity="tiny")
    ensembler.fit(SERIES)
    engine = forecasters.hws(samples_per_season=12, initial_training_seasons=2)
    engine.update_model(TIMES.tolist(), SERIES[:, 0].tolist())
    net = Model(input_dim=2, seed=3)
    net.compile("sgd", mean_squared_error)
    net.fit(ROWS, ROWS @ np.array([1.0, -1.0]), epochs=5)
    return ensembler, engine, net


class _KerasModel(Model):
    """The stand-in Keras model under a type text holding "keras.models", which marks a Keras step."""


_KerasModel.__module__ = "local.keras.models"


def _search(parts, mode):
    """A search holding the ensembler, the engine model and a Keras model.

    In "path" mode the Keras model holds a lock, as a real one holds session
    resources, so the search does not pickle whole.
    """
    ensembler, engine, net = parts
    net = (_KerasModel if mode == "path" else Model).from_config(net.get_config())
    net.set_weights(parts[2].get_weights())
    if mode == "path":
        net.session_lock = threading.Lock()
    search = KLAVPipeline(stages=[[("ensembler", ensembler)]])
    search.best_estimator = Pipeline([("ensembler", ensembler)])
    search.best_estimators = [search.best_estimator, Pipeline([("engine", engine)]),
                              Pipeline([("scale", StandardScaler().fit(ROWS)), ("net", net)])]
    return search


# Run in a new interpreter: load a search (from a file, or from S3 with
# endpoint, bucket and key) and print what its parts predict.
CHILD = textwrap.dedent("""
    import json, sys
    import numpy as np
    from tavori_ts_libs.deps.klav.utils.persist_helpers import load_pipeline, load_pipeline_from_qob

    source, series, rows, times = sys.argv[1], np.load(sys.argv[2]), np.load(sys.argv[3]), json.loads(sys.argv[4])
    if source == "file":
        search = load_pipeline(sys.argv[5])
    else:
        import boto3
        from botocore.config import Config
        client = boto3.client("s3", endpoint_url=sys.argv[5], region_name="us-east-1",
                              aws_access_key_id="S3RVER", aws_secret_access_key="S3RVER",
                              config=Config(s3={"addressing_style": "path"}, proxies={}))
        search = load_pipeline_from_qob(client, sys.argv[6], sys.argv[7])
    print(json.dumps({"ensembler": search.best_estimator.predict(series).tolist(),
                      "engine": [search.best_estimators[1].steps[0][1].forecast_at(t) for t in times],
                      "net": search.best_estimators[2].predict(rows).tolist(),
                      "net_step": type(search.best_estimators[2].steps[1][1]).__name__}))
""")


def _expected(search):
    return {"ensembler": search.best_estimator.predict(SERIES).tolist(),
            "engine": [search.best_estimators[1].steps[0][1].forecast_at(t) for t in FUTURE_TIMES],
            "net": search.best_estimators[2].predict(ROWS).tolist(),
            "net_step": "Model"}


def _predict_in_child(tmp_path, *source):
    np.save(tmp_path / "series.npy", SERIES)
    np.save(tmp_path / "rows.npy", ROWS)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(REPO / "python")] + [p for p in [os.environ.get("PYTHONPATH")] if p]))
    done = subprocess.run(
        [sys.executable, "-c", CHILD, source[0], str(tmp_path / "series.npy"), str(tmp_path / "rows.npy"),
         json.dumps(FUTURE_TIMES), *source[1:]],
        capture_output=True, text=True, timeout=CHILD_TIMEOUT, env=env, cwd=tmp_path, check=False,
    )
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("mode", ["pipeline", "path"])
def test_new_interpreter_predicts_the_same_from_a_local_archive(tmp_path, fitted_parts, mode):
    search = _search(fitted_parts, mode)
    archive = tmp_path / "search.zip"
    save_pipeline(search, archive)
    assert _predict_in_child(tmp_path, "file", str(archive)) == _expected(search)


def test_new_interpreter_predicts_the_same_from_object_storage(tmp_path, fitted_parts, s3_client, s3_endpoint):
    search = _search(fitted_parts, "path")
    archive = tmp_path / "search.zip"
    save_pipeline(search, archive)
    s3_client.upload_file(str(archive), BUCKET, "runs/search.zip")
    assert _predict_in_child(tmp_path, "s3", s3_endpoint, BUCKET, "runs/search.zip") == _expected(search)


def test_object_storage_load_in_process_and_missing_key(tmp_path, fitted_parts, s3_client):
    from botocore.exceptions import ClientError

    search = _search(fitted_parts, "pipeline")
    archive = tmp_path / "search.zip"
    save_pipeline(search, archive)
    s3_client.put_object(Bucket=BUCKET, Key="whole.zip", Body=archive.read_bytes())
    loaded = load_pipeline_from_qob(s3_client, BUCKET, "whole.zip")
    np.testing.assert_array_equal(loaded.best_estimators[0].predict(SERIES), search.best_estimator.predict(SERIES))
    with pytest.raises(ClientError, match="NoSuchKey"):
        load_pipeline_from_qob(s3_client, BUCKET, "absent.zip")
