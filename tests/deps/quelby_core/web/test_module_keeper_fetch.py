"""Module keeper downloads from the local store: catalogue look-up, credentials,
allowed addresses, checksums, unpacking and loading."""
import hashlib
import os
import socket

import pytest

from tavori_ts_libs.deps.quelby_core.module_keeper import ModuleKeeper
from tavori_ts_libs.deps.quelby_core.toolkit.web import DownloadDeadlineError

PATH = "/artifactory/models/resources/scale.zip"


class Catalog:
    """Catalogue stand-in: every listing method returns ``entries`` and records the credentials."""

    def __init__(self, entries=()):
        self.entries, self.calls = dict(entries), []

    def _list(self, username, password):
        self.calls.append((username, password))
        return dict(self.entries)

    get_models = get_workflows = get_resources = _list


@pytest.fixture
def served(store, saved, monkeypatch):
    """The flat archive of the saved block on the store; returns (address, sha256)."""
    for var in ("ARTIFACTORY_USERNAME", "ARTIFACTORY_API_KEY"):
        monkeypatch.delenv(var, raising=False)
    with open(saved[1], "rb") as stream:
        store.files[PATH] = stream.read()
    return store.url + PATH, hashlib.sha256(store.files[PATH]).hexdigest()


def _keeper(models=(), resources=(), workflows=()):
    return ModuleKeeper("unused", Catalog(models), Catalog(resources), Catalog(workflows))


def test_block_fetched_over_http_computes_like_the_saved_one(store, served, tmp_path):
    address, digest = served
    parent = tmp_path / "models"
    parent.mkdir()
    # the resource catalogue's address wins over the model catalogue's
    keeper = _keeper(models={"scale": store.url + "/missing.zip"}, resources={"scale": f"{address}#sha256={digest}"})
    block = keeper.resolve_and_load("scale", username=store.user, password=store.key, parent_dir=str(parent))
    assert block.run([1.0, 2.0]) == [2.5, 5.0]
    assert os.listdir(parent) == ["scale"]
    assert [c.calls for c in (keeper.model_catalog, keeper.workflow_catalog, keeper.resource_catalog)] == [
        [(store.user, store.key)]] * 3
    requests = len(store.seen)
    again = keeper.resolve_and_load("scale", parent_dir=str(parent), load_singleton=True)  # no credentials needed
    assert again.run([1.0, 2.0]) == [2.5, 5.0] and len(store.seen) == requests


def test_a_wrapped_archive_downloads_but_its_folder_is_no_saved_module(store, saved, tmp_path, coded):
    # the download unpacks the archive as it is; the model folder then holds the module one level down
    with open(saved[2], "rb") as stream:
        store.files[PATH] = stream.read()
    parent = tmp_path / "models"
    parent.mkdir()
    keeper = _keeper(models={"scale": store.url + PATH})
    with coded(FileNotFoundError, "<COR80419785E>", match="does not contain a `config.yml`"):
        keeper.download_and_load("scale", store.user, store.key, str(parent))
    assert os.listdir(parent / "scale") == ["scale"]


def test_credentials_from_the_environment_and_forced_download(store, served, tmp_path, monkeypatch):
    monkeypatch.setenv("ARTIFACTORY_USERNAME", store.user)
    monkeypatch.setenv("ARTIFACTORY_API_KEY", store.key)
    keeper = _keeper(resources={"scale": served[0]})
    target = keeper.download("scale", parent_dir=str(tmp_path))
    (tmp_path / "scale" / "stale.txt").write_text("old")
    assert keeper.download("scale", "", "", str(tmp_path), force_overwrite=True) == target
    # unpacked over the earlier copy: files the archive does not hold stay
    assert sorted(os.listdir(target)) == ["config.yml", "stale.txt", "weights"]
    assert sorted(os.listdir(tmp_path)) == ["flat.zip", "scale", "wrapped.zip"]


def test_a_download_leaves_the_callers_archive_of_that_name_alone(store, served, tmp_path, coded):
    address, digest = served
    parent = tmp_path / "models"
    parent.mkdir()
    mine = {"scale.zip": b"mine", "other.zip": b"mine too"}
    for name, content in mine.items():
        (parent / name).write_bytes(content)
    keeper = _keeper(resources={"scale": f"{address}#sha256={digest}", "other": f"{address}#sha256={'0' * 64}"})
    with coded(ValueError, "<COR62841511E>"):
        keeper.download("other", store.user, store.key, str(parent))
    target = keeper.download("scale", store.user, store.key, str(parent))
    assert keeper.load(target).run([2.0]) == [5.0]
    assert {name: (parent / name).read_bytes() for name in mine} == mine
    assert sorted(os.listdir(parent)) == ["other.zip", "scale", "scale.zip"]


def test_checksum_mismatch_removes_the_download(store, served, tmp_path, coded):
    keeper = _keeper(resources={"scale": served[0] + "#sha256=" + "0" * 64})
    with coded(ValueError, "<COR62841511E>", match="sha256"):
        keeper.fetch("scale", store.user, store.key, str(tmp_path / "scale" / ".."))
    assert not (tmp_path / "scale.zip").exists()


@pytest.mark.parametrize("address, code", [
    ("http://example.com/scale.zip", "<COR62841510E>"),
    ("ftp://127.0.0.1/scale.zip", "<COR62841510E>"),
    ("file:///etc/passwd", "<COR62841510E>"),
    ("https://127.0.0.1/scale.zip#sha256=", "<COR62841512E>"),
    ("https://127.0.0.1/scale.zip#md5=not-hex", "<COR62841512E>"),
])
def test_addresses_that_are_not_downloaded(store, served, tmp_path, coded, address, code):
    with coded(ValueError, code):
        _keeper(resources={"scale": address}).fetch("scale", store.user, store.key, str(tmp_path))
    assert store.seen == [] and not (tmp_path / "scale.zip").exists()


def test_missing_credentials_and_unknown_names(store, served, tmp_path, coded):
    keeper = _keeper(resources={"scale": served[0]})
    with coded(ValueError, "<COR30723302E>", match="ARTIFACTORY_USERNAME"):
        keeper.fetch("scale", username="someone", parent_dir=str(tmp_path))
    assert keeper.resource_catalog.calls == []
    with coded(ValueError, "<COR22599008E>", match="Invalid module name: `other`"):
        keeper.download_and_load("other", store.user, store.key, str(tmp_path))
    assert len(keeper.model_catalog.calls) == len(keeper.resource_catalog.calls) == 1
    assert keeper.fetch("scale", store.user, store.key, str(tmp_path)) == f"{tmp_path}/scale.zip"


@pytest.mark.parametrize("name", ["..", ".", "", "../scale", "sub/scale", "/tmp/scale", "sub\\scale"])
def test_names_that_are_not_plain_file_names_are_refused(store, served, tmp_path, coded, name):
    # a catalogue may list any name; the archive and the folder must stay inside the parent directory
    parent = tmp_path / "parent" / "models"
    parent.mkdir(parents=True)
    keeper = _keeper(resources={name: served[0]})
    before = sorted(tmp_path.rglob("*"))
    with coded(ValueError, "<COR22599008E>", match="Invalid module name"):  # listed nowhere: an unknown name
        _keeper().fetch(name, store.user, store.key, str(parent))
    with coded(ValueError, "<COR62841513E>", match="`module_name` must be a plain file name"):
        keeper.fetch(name, store.user, store.key, str(parent))
    with coded(ValueError, "<COR62841513E>"):
        keeper.download(name, store.user, store.key, str(parent), force_overwrite=True)
    assert sorted(tmp_path.rglob("*")) == before


@pytest.mark.parametrize("fragment", ["#page", "#rot13=abc", "#sha256"])
def test_other_fragments_are_left_to_the_address(store, served, tmp_path, fragment):
    keeper = _keeper(resources={"scale": served[0] + fragment})
    path = keeper.fetch("scale", store.user, store.key, str(tmp_path))
    assert open(path, "rb").read() == store.files[PATH]


@pytest.mark.parametrize("target", ["ftp://127.0.0.1:{port}/scale.zip", "http://example.com:{port}/scale.zip"])
def test_a_redirect_is_checked_like_the_first_address(store, served, tmp_path, coded, target):
    with socket.create_server(("127.0.0.1", 0)) as other:
        other.settimeout(0.5)
        store.redirects["/moved.zip"] = target.format(port=other.getsockname()[1])
        keeper = _keeper(resources={"scale": store.url + "/moved.zip"})
        with coded(ValueError, "<COR62841510E>", match="got a redirect to `(ftp://127.0.0.1|http://example.com)`"):
            keeper.fetch("scale", store.user, store.key, str(tmp_path / "parent"), timeout=5)
        with pytest.raises(socket.timeout):
            other.accept()  # never contacted
    assert not (tmp_path / "parent").exists()


def test_fetch_takes_a_deadline(store, served, tmp_path):
    store.trickle[PATH] = 0.05
    keeper = _keeper(resources={"scale": served[0]})
    (tmp_path / "parent").mkdir()
    with pytest.raises(DownloadDeadlineError, match="deadline of 0.3 s"):
        keeper.fetch("scale", store.user, store.key, str(tmp_path / "parent"), deadline=0.3)
    assert os.listdir(tmp_path / "parent") == []
