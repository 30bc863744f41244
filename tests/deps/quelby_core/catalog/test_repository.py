"""Directory-backed model repositories without a remote."""
import json
import os
import zipfile

import pytest

from tavori_ts_libs.deps.quelby_core.beta.catalog import Repository


def test_commit_archives_the_model_and_a_new_instance_reads_it_back(tmp_path, fitted_block):
    repo = Repository(tmp_path / "store", name="local", default_repository=True)
    first = repo.commit(loaded_model=fitted_block, languages_supported=["python"], model_name="sales", parent=None)
    second = repo.commit(loaded_model=fitted_block, languages_supported=["python"], model_name="sales",
                         parent=first)
    assert (first.kind, first.feature, first.algorithm, first.library_version) == (
        "block", "forecasting", "trend_residual", "0.3.1")
    assert (first.parent_uuid, second.parent_uuid) == (None, first.uuid)
    assert list(repo.commits) == [first.uuid, second.uuid]
    with zipfile.ZipFile(repo.archive_path(first)) as archive:
        assert sorted(archive.namelist()) == ["config.yml", "model.pkl"]

    again = Repository(tmp_path / "store", name="local")
    assert again.commits == repo.commits
    assert all(type(value.uuid) is type(first.uuid) for value in again.commits.values())

    repo.delete(second)
    assert repo.commits[second.uuid].deleted and not repo.commits[first.uuid].deleted
    assert not again.commits[second.uuid].deleted
    again.fetch()
    assert again.commits[second.uuid].deleted
    assert os.path.exists(again.archive_path(second))  # deletion is a mark; the archive stays


def test_pull_without_remote_needs_the_local_archive(tmp_path, fitted_block):
    repo = Repository(tmp_path, name="local")
    record = repo.commit(loaded_model=fitted_block, languages_supported=["python"], model_name="m", parent=None)
    repo.pull(record)  # present: nothing to do
    os.remove(repo.archive_path(record))
    with pytest.raises(FileNotFoundError, match="has no remote"):
        repo.pull(record)


@pytest.mark.parametrize("repo_path", ["../outside.zip", "/abs/m.zip", "blocks/../../m.zip", "C:\\m.zip"])
def test_descriptions_pointing_outside_the_root_are_refused(tmp_path, fitted_block, repo_path):
    repo = Repository(tmp_path, name="local")
    record = repo.commit(loaded_model=fitted_block, languages_supported=[], model_name="m", parent=None)
    description = tmp_path / ".commits" / f"{record.uuid}.json"
    data = json.loads(description.read_text())
    data["repo_path"] = repo_path
    description.write_text(json.dumps(data))
    with pytest.raises(ValueError, match="leaves the repository root"):
        Repository(tmp_path, name="again")


@pytest.mark.parametrize("damage", [
    lambda text: text[:40],  # cut short
    lambda text: "",
    lambda text: text.replace('"uuid": "', '"uuid": "x'),
    lambda text: json.dumps({**json.loads(text), "uuid": 5}),
    lambda text: json.dumps({**json.loads(text), "extra": 1}),
])
def test_a_damaged_description_is_refused_naming_its_file(tmp_path, fitted_block, damage):
    repo = Repository(tmp_path, name="local")
    record = repo.commit(loaded_model=fitted_block, languages_supported=[], model_name="m", parent=None)
    description = tmp_path / ".commits" / f"{record.uuid}.json"
    description.write_text(damage(description.read_text()))
    with pytest.raises(ValueError, match=f"commit description `{description}` is damaged"):
        Repository(tmp_path, name="again")


@pytest.mark.parametrize("keywords, argument", [
    ({"name": 3}, "name"), ({"name": "n", "nickname": None}, "nickname"), ({"name": "n", "remote": "url"}, "remote"),
])
def test_constructor_refuses_wrong_types(tmp_path, keywords, argument):
    with pytest.raises(TypeError, match=f"Argument '{argument}' has incorrect type"):
        Repository(tmp_path, **keywords)
