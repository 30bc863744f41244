"""Pieces of the asset registry tests: commit records, in-memory repositories and the test models."""
import os
import pathlib
from uuid import uuid4

import numpy as np
import pytest

from tavori_ts_libs.deps.quelby_core.beta.catalog import CommitRecord

MODELS_DIR = str(pathlib.Path(__file__).resolve().parents[1] / "catalog_models")


def make_commit(name, parent=None, kind="block", feature="forecasting", algorithm="trend_residual",
                languages=("python",), deleted=False):
    """A record of ``name``; ``parent`` is a record (its uuid is the parent uuid) or a UUID."""
    uuid = uuid4()
    parent_uuid = getattr(parent, "uuid", parent)
    record = CommitRecord(
        repo_path=os.path.join(kind + "s", feature, algorithm, f"{name}_@{uuid}.zip"), name=name, kind=kind,
        feature=feature, algorithm=algorithm, module_id="m-id", languages=list(languages),
        library_version="0.3.1", uuid=uuid, parent_uuid=parent_uuid)
    record.set_deleted(deleted)
    return record


class FakeRepository:
    """A repository in memory; every call it receives is appended to ``calls`` (shared between repositories)."""

    def __init__(self, name, commits=(), default=False, calls=None, root="/no/such/root", nickname="nick"):
        self.name, self.nickname, self.root = name, nickname, root
        self.default_repository = default
        self.commits = {commit.uuid: commit for commit in commits}
        self.calls = [] if calls is None else calls

    def fetch(self):
        self.calls.append(("fetch", self.name))

    def pull(self, commit):
        self.calls.append(("pull", self.name, commit))

    def delete(self, commit):
        self.calls.append(("delete", self.name, commit))

    def commit(self, **keywords):
        self.calls.append(("commit", self.name, keywords))
        return make_commit(keywords["model_name"], parent=keywords["parent"])


@pytest.fixture
def models_on_path(monkeypatch):
    """The test models package ``regmodels`` importable; returns its folder."""
    monkeypatch.syspath_prepend(MODELS_DIR)
    return MODELS_DIR


@pytest.fixture
def fitted_block(models_on_path):
    """A ``TrendResidual`` block around a forecaster fitted on a short trending series."""
    from regmodels.blocks.forecasting.trend_residual import TrendResidual
    from tavori_ts_libs.klav.estimators.series_prep.models.T2RForecaster import T2RForecaster

    t = np.arange(60.0)
    series = (0.1 * t + np.sin(t / 3.0))[:, None]
    return TrendResidual(T2RForecaster(prediction_win=4).fit(series))


@pytest.fixture
def commit():
    """``commit(name, parent=None, kind=..., feature=..., algorithm=..., languages=..., deleted=False)``."""
    return make_commit


@pytest.fixture
def fake_repo():
    """``fake_repo(name, commits=(), default=False, calls=None, root=..., nickname="nick")``."""
    return FakeRepository
