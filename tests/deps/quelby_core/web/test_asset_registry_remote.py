"""Model commits into a local and a remote-backed repository; loading them on another machine.

The remote is the Artifactory remote against the loopback store; "another
machine" is a child interpreter with empty local folders.
"""
import json
import os
import pathlib
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest
import requests

pytest.importorskip("tavori_ts_libs.deps.quelby_core.module_keeper")

from tavori_ts_libs.deps.quelby_core.beta.catalog import Repository  # noqa: E402
from tavori_ts_libs.deps.quelby_core.beta.catalog.asset_registry import AssetRegistry  # noqa: E402
from tavori_ts_libs.deps.quelby_core.beta.remotes.artifactory import ArtifactoryRemote  # noqa: E402

MODELS_DIR = str(pathlib.Path(__file__).resolve().parents[1] / "catalog_models")
GREEN, RESET = "\x1b[32m", "\x1b[0m"

CHILD = textwrap.dedent("""
    import json, os, sys, uuid, warnings
    warnings.simplefilter("ignore")
    import regmodels.blocks.forecasting.trend_residual  # registers the block class
    from tavori_ts_libs.deps.quelby_core.beta.catalog import Repository
    from tavori_ts_libs.deps.quelby_core.beta.catalog.asset_registry import AssetRegistry
    from tavori_ts_libs.deps.quelby_core.beta.remotes.artifactory import ArtifactoryRemote

    url, root, wanted = sys.argv[1:]
    remote = ArtifactoryRemote(url, "models", os.environ["STORE_USER"], os.environ["STORE_KEY"], timeout=10)
    registry = AssetRegistry([Repository(root, name="team", nickname="shared", remote=remote,
                                         default_repository=True)])
    names = sorted(registry.models())
    before = registry.cached(uuid.UUID(wanted))
    print(json.dumps({"names": names, "cached_before": before,
                      "version": list(registry.load(uuid.UUID(wanted)).run()),
                      "newest": list(registry.load("sales").run()),
                      "cached_after": registry.cached(uuid.UUID(wanted))}))
""")


@pytest.fixture
def remote(store):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # plain http to the loopback store
        return ArtifactoryRemote(store.url, "models", store.user, store.key, timeout=10)


@pytest.fixture
def block(monkeypatch):
    """``block(steps)``: a forecasting block fitted on one series, forecasting ``steps`` steps."""
    monkeypatch.syspath_prepend(MODELS_DIR)
    from regmodels.blocks.forecasting.trend_residual import TrendResidual
    from tavori_ts_libs.klav.estimators.series_prep.models.T2RForecaster import T2RForecaster

    t = np.arange(60.0)
    series = (0.1 * t + np.sin(t / 3.0))[:, None]
    return lambda steps: TrendResidual(T2RForecaster(prediction_win=steps).fit(series))


def test_history_chain_across_repositories_loads_back_in_a_child_interpreter(store, remote, block, tmp_path,
                                                                             capsys):
    local = Repository(tmp_path / "desk", name="desk", nickname="local", default_repository=True)
    shared = Repository(tmp_path / "team", name="team", nickname="shared", remote=remote)
    registry = AssetRegistry([local, shared])
    models = {steps: block(steps) for steps in (4, 6, 8)}

    v0 = registry.save(models[4], ["python"], model_name="sales")
    local.default_repository, shared.default_repository = False, True
    v1 = registry.save(models[6], ["python"], parent=v0)
    v2 = registry.save(models[8], ["python"], model_name="sales")

    assert (v1.name, v1.parent_uuid, v2.parent_uuid) == ("sales", v0.uuid, v1.uuid)
    assert list(local.commits) == [v0.uuid] and list(shared.commits) == [v1.uuid, v2.uuid]
    assert {f"/artifactory/models/{v.repo_path}" for v in (v1, v2)} <= set(store.files)
    assert registry.models() == {"sales": [v1, v2]}

    registry.print_tree()
    assert capsys.readouterr().out == (
        "AssetRegistry\n"
        "├── desk(local)\n"
        "│   └── block\n"
        "│       └── forecasting\n"
        "│           └── trend_residual\n"
        f"│               └── {GREEN}sales (v0){RESET}\n"
        "└── team(shared)\n"
        "    └── block\n"
        "        └── forecasting\n"
        "            └── trend_residual\n"
        f"                └── {GREEN}sales (v0){RESET}\n"
        f"                    └── {GREEN}sales (v1){RESET}\n"
    )

    env = dict(os.environ, PYTHONPATH=os.pathsep.join([MODELS_DIR, *sys.path]), STORE_USER=store.user,
               STORE_KEY=store.key)
    child = subprocess.run([sys.executable, "-c", CHILD, store.url, str(tmp_path / "elsewhere"), str(v1.uuid)],
                           capture_output=True, text=True, env=env, timeout=120)
    assert child.returncode == 0, child.stderr
    seen = json.loads(child.stdout)
    assert seen["names"] == ["sales"] and (seen["cached_before"], seen["cached_after"]) == (False, True)
    np.testing.assert_array_equal(seen["version"], models[6].run())
    np.testing.assert_array_equal(seen["newest"], models[8].run())


def test_remote_repository_shares_commits_and_deletions(store, remote, block, tmp_path):
    writer = Repository(tmp_path / "writer", name="team", remote=remote)
    record = writer.commit(loaded_model=block(4), languages_supported=["python"], model_name="m", parent=None)
    reader = Repository(tmp_path / "reader", name="team", remote=remote)
    assert reader.commits == {}
    reader.fetch()
    assert reader.commits == {record.uuid: record} and not reader.commits[record.uuid].deleted
    reader.pull(record)
    assert pathlib.Path(reader.archive_path(record)).read_bytes() == pathlib.Path(
        writer.archive_path(record)).read_bytes()

    AssetRegistry([writer, Repository(tmp_path / "x", name="x", default_repository=True)]).delete(record)
    store.seen.clear()
    reader.fetch()
    assert reader.commits[record.uuid].deleted
    downloads = [path for method, path, _ in store.seen if method == "GET" and "?list" not in path]
    assert downloads == [f"/artifactory/models/.commits/{record.uuid}.deleted"]


def test_a_commit_the_remote_refuses_leaves_no_local_trace(store, remote, block, tmp_path):
    refusing = ArtifactoryRemote.__new__(ArtifactoryRemote)
    refusing.__dict__.update(remote.__dict__, password="wrong")
    repo = Repository(tmp_path / "repo", name="team", remote=refusing)
    with pytest.raises(requests.HTTPError, match="401"):
        repo.commit(loaded_model=block(4), languages_supported=[], model_name="m", parent=None)
    assert repo.commits == {} and not any(p.is_file() for p in (tmp_path / "repo").rglob("*"))
    repo.remote = remote
    repo.fetch()
    assert repo.commits == {} and store.files == {}
