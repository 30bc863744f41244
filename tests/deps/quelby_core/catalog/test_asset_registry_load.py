"""Loading models back from their archives in a directory-backed repository."""
import copy
import os
import tempfile
import zipfile

import numpy as np
import pytest

pytest.importorskip("tavori_ts_libs.deps.quelby_core.module_keeper")

from tavori_ts_libs.deps.quelby_core.beta.catalog import Repository  # noqa: E402
from tavori_ts_libs.deps.quelby_core.beta.catalog.asset_registry import AssetRegistry  # noqa: E402


@pytest.fixture
def made_dirs(monkeypatch):
    """The paths of the temporary directories made while the test runs."""
    made = []

    class Recording(tempfile.TemporaryDirectory):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            made.append(self.name)

    monkeypatch.setattr(tempfile, "TemporaryDirectory", Recording)
    return made


@pytest.fixture
def sales(tmp_path, fitted_block):
    """A registry over one local repository holding two commits of "sales" (4 and 2 forecast steps)."""
    repo = Repository(tmp_path / "store", name="local", default_repository=True)
    registry = AssetRegistry([repo])
    first = registry.save(fitted_block, ["python"], model_name="sales")
    shorter = copy.deepcopy(fitted_block)
    shorter.forecaster.prediction_win = 2
    second = registry.save(shorter, ["python"], model_name="sales")
    return registry, repo, first, second


def test_load_by_name_takes_the_newest_commit_even_when_deleted(sales):
    registry, repo, first, second = sales
    repo.delete(second)
    assert registry.exists("sales")
    assert len(registry.load("sales").run()) == 2
    assert len(registry.load(first.uuid).run()) == 4


def test_load_returns_the_module_and_removes_its_directory(sales, fitted_block, made_dirs):
    registry, repo, first, second = sales
    loaded = registry.load(first.uuid)
    np.testing.assert_array_equal(loaded.run(), fitted_block.run())
    assert second.parent_uuid == first.uuid and len(registry.load("sales").run()) == 2
    assert len(made_dirs) == 2 and not any(os.path.exists(path) for path in made_dirs)


def test_load_of_deleted_models_says_it_does_not_exist(sales):
    registry, repo, first, second = sales
    repo.delete(first)
    with pytest.raises(ValueError, match="^Model does not exist$"):
        registry.load(first.uuid)
    registry.delete("sales")
    for reference in ("sales", second.uuid, "nobody"):
        with pytest.raises(ValueError, match="^Model does not exist$"):
            registry.load(reference)


def test_archive_members_stay_inside_the_directory(sales, tmp_path, made_dirs):
    registry, repo, first, second = sales
    with zipfile.ZipFile(repo.archive_path(second), "w") as archive:
        archive.writestr("config.yml", "module_id: x\n")
        archive.writestr("../../escaped.txt", "out")
    with pytest.raises(ValueError, match="MODULE_ID of `x`"):  # unpacked inside, then read as a module
        registry.load("sales")
    assert not any(path.name == "escaped.txt" for path in tmp_path.rglob("*"))
    assert not any(os.path.exists(path) for path in made_dirs)
    assert not os.path.exists(os.path.join(tempfile.gettempdir(), "escaped.txt"))


def test_saves_from_several_threads_keep_one_chain(tmp_path, fitted_block):
    # each save finds its parent and commits as one step, so racing threads cannot fork the history
    import threading
    registry = AssetRegistry([Repository(tmp_path / "store", name="local", default_repository=True)])
    errors = []

    def save():
        try:
            registry.save(fitted_block, ["python"], model_name="sales")
        except Exception as exc:  # pragma: no cover - reported below
            errors.append(exc)

    threads = [threading.Thread(target=save) for _ in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    history = registry.models()["sales"]
    assert len(history) == 6 and [c.parent_uuid for c in history[1:]] == [c.uuid for c in history[:-1]]


def test_saves_from_two_processes_keep_one_chain(tmp_path, models_on_path):
    # the registry takes the repository's lock file while it finds the parent and commits
    import subprocess
    import sys
    import textwrap
    script = textwrap.dedent("""
        import sys
        sys.path.insert(0, sys.argv[2])
        from regmodels.blocks.forecasting.trend_residual import TrendResidual
        from tavori_ts_libs.deps.quelby_core.beta.catalog import Repository
        from tavori_ts_libs.deps.quelby_core.beta.catalog.asset_registry import AssetRegistry
        registry = AssetRegistry([Repository(sys.argv[1], name="local", default_repository=True)])
        for _ in range(40):
            registry.save(TrendResidual(None), ["python"], model_name="sales")
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    store = str(tmp_path / "store")
    savers = [subprocess.Popen([sys.executable, "-c", script, store, models_on_path], env=env,
                               stderr=subprocess.PIPE, text=True) for _ in range(2)]
    assert [saver.communicate()[1] for saver in savers] == ["", ""]
    history = AssetRegistry([Repository(store, name="local", default_repository=True)]).models()["sales"]
    assert len(history) == 80 and [c.parent_uuid for c in history[1:]] == [c.uuid for c in history[:-1]]
