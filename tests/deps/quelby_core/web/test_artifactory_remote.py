"""The Artifactory remote against a local store: list, upload and streamed download."""
import os
from types import SimpleNamespace
import warnings

import pytest
import requests
from requests.exceptions import HTTPError

from tavori_ts_libs.deps.quelby_core.beta.remotes.artifactory import ArtifactoryRemote
from tavori_ts_libs.deps.quelby_core.beta.remotes.base import RemoteClient


@pytest.fixture
def remote(store):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return ArtifactoryRemote(store.url, "models", store.user, store.key)


@pytest.mark.parametrize("root", ["https://h.example", "https://h.example/"])
def test_base_urls_with_or_without_a_trailing_slash(root):
    remote = ArtifactoryRemote(root, "models", "u", "p")
    assert isinstance(remote, RemoteClient)
    assert remote.api_base_url == "https://h.example/artifactory/api/storage/models"
    assert remote.file_io_base_url == "https://h.example/artifactory/models"


@pytest.mark.parametrize("root", [5, 2.5], ids=["int", "float"])
def test_a_service_url_that_is_no_text_fails_in_the_join(root):
    with pytest.raises(TypeError, match="expected str, bytes or os.PathLike"):
        ArtifactoryRemote(root, "models", "u", "p")


def test_plain_http_warns_and_credentials_in_the_url_or_no_time_out_are_refused():
    with pytest.warns(UserWarning, match="plain http"):
        ArtifactoryRemote("http://h.example", "models", "u", "p")
    with pytest.raises(ValueError, match="must not carry credentials") as info:
        ArtifactoryRemote("https://u:pa55@h.example", "models", "u", "pa55")
    assert "pa55" not in str(info.value)
    with pytest.raises(ValueError, match="`timeout` must be"):
        ArtifactoryRemote("https://h.example", "models", "u", "p", timeout=None)


def test_round_trip_with_paths_that_need_quoting(remote, store, tmp_path):
    source = tmp_path / "local.zip"
    source.write_bytes(b"model bytes")
    odd = "blocks/with space/a#1?v=%41.zip"
    remote.upload(str(source), odd)
    remote.upload(str(source), "blocks/with space/b.zip")
    assert set(store.files) == {"/artifactory/models/" + odd, "/artifactory/models/blocks/with space/b.zip"}
    assert remote.list("blocks/with space") == ["a#1?v=%41.zip", "b.zip"]
    target = tmp_path / "copy.zip"
    assert remote.download(odd, str(target)) is None
    assert target.read_bytes() == b"model bytes" and sorted(os.listdir(tmp_path)) == ["copy.zip", "local.zip"]


@pytest.mark.parametrize("as_path", [str, os.fsencode, lambda p: p], ids=["str", "bytes", "Path"])
def test_local_paths_of_every_kind_are_taken(remote, store, tmp_path, as_path):
    source = tmp_path / "local.zip"
    source.write_bytes(b"model bytes")
    remote.upload(as_path(source), "blocks/a.zip")
    target = as_path(tmp_path / "copy.zip")
    assert ArtifactoryRemote._download_chunks(SimpleNamespace(raw=_Raw(b"x")), target) is target
    remote.download("blocks/a.zip", target)
    assert (tmp_path / "copy.zip").read_bytes() == b"model bytes"


def test_list_strips_every_leading_slash_and_keeps_the_order(remote, store, capsys):
    store.listings["/artifactory/api/storage/models/d"] = ["/z/b.zip", "//x", "/a/b.zip"]
    assert remote.list("d") == ["z/b.zip", "x", "a/b.zip"]
    # a directory the store does not know: empty, silent
    assert remote.list("nothing-here") == [] and capsys.readouterr().out == ""
    remote.list("")
    assert store.seen[-1][1] == "/artifactory/api/storage/models//?list"


@pytest.mark.parametrize("call, line", [
    (lambda r, p: r.list("d"), "Failed to list files in d"),
    (lambda r, p: r.upload(str(p), "blocks/a.zip"), "Failed to upload file {local}"),
    (lambda r, p: r.download("blocks/a.zip", str(p.with_name("out.zip"))), "Failed to download file blocks/a.zip"),
])
def test_refused_calls_print_one_line_and_reraise(store, tmp_path, capsys, call, line):
    store.files["/artifactory/models/d/a.zip"] = store.files["/artifactory/models/blocks/a.zip"] = b"x"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        remote = ArtifactoryRemote(store.url, "models", store.user, "wrong-" + store.key)
    local = tmp_path / "local.zip"
    local.write_bytes(b"x")
    with pytest.raises(HTTPError) as info:
        call(remote, local)
    assert info.value.response.status_code == 401
    assert capsys.readouterr().out == line.format(local=local) + "\n"
    assert store.key not in str(info.value) and os.listdir(tmp_path) == ["local.zip"]


def test_uploading_a_missing_file_sends_nothing(remote, store, tmp_path, capsys):
    with pytest.raises(FileNotFoundError):
        remote.upload(str(tmp_path / "absent.zip"), "blocks/a.zip")
    assert store.seen == [] and capsys.readouterr().out == ""


def test_a_download_cut_short_leaves_no_partial_file(remote, store, tmp_path):
    target = tmp_path / "out.zip"
    target.write_bytes(b"previous copy")
    store.files["/artifactory/models/a.zip"], store.short["/artifactory/models/a.zip"] = b"x" * 40, 100
    with pytest.raises(requests.exceptions.ConnectionError, match="got only 40 out of 100 bytes"):
        remote.download("a.zip", str(target))
    assert os.listdir(tmp_path) == ["out.zip"] and target.read_bytes() == b"previous copy"


def test_a_silent_store_times_out(store):
    store.files["/artifactory/models/a.zip"], store.slow["/artifactory/models/a.zip"] = b"x", 2.0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        remote = ArtifactoryRemote(store.url, "models", store.user, store.key, timeout=0.2)
    with pytest.raises(requests.exceptions.Timeout):
        remote.download("a.zip", "never-written.zip")


class _Raw:
    def __init__(self, body):
        self.body, self.reads, self.closed = body, [], False

    def read(self, amount):
        self.reads.append(amount)
        chunk, self.body = self.body[:amount], self.body[amount:]
        return chunk

    def close(self):
        self.closed = True


@pytest.mark.parametrize("length_remaining", ["absent", None, "n/a"])
def test_copying_stops_only_at_an_empty_read(tmp_path, length_remaining):
    raw = _Raw(b"0123456789")
    if length_remaining != "absent":
        raw.length_remaining = length_remaining  # not a count: no length check
    path = str(tmp_path / "out.zip")
    assert ArtifactoryRemote._download_chunks(SimpleNamespace(raw=raw), path, chunk_size=5) is path
    assert raw.reads == [5, 5, 5] and raw.closed
    with open(path, "rb") as written:
        assert written.read() == b"0123456789"


def test_the_stream_is_closed_when_the_file_cannot_be_made(tmp_path):
    raw = _Raw(b"x")
    with pytest.raises(FileNotFoundError) as info:
        ArtifactoryRemote._download_chunks(SimpleNamespace(raw=raw), str(tmp_path / "no" / "out.zip"))
    assert raw.closed and info.value.filename == str(tmp_path / "no" / "out.zip")


@pytest.mark.parametrize("compress", ["asked", "always"])
def test_a_compressed_reply_is_saved_as_the_file_it_holds(remote, store, tmp_path, compress):
    body = b"".join(b"row %06d: 0.25, 0.5\n" % i for i in range(5000))[:102400]
    store.files["/artifactory/models/a.zip"], store.gzip["/artifactory/models/a.zip"] = body, compress
    target = tmp_path / "out.zip"
    remote.download("a.zip", str(target))
    assert target.read_bytes() == body
    assert store.seen[-1][2]["Accept-Encoding"] == "identity"


def test_a_download_ends_at_its_deadline(store, tmp_path, in_child):
    store.files["/artifactory/models/a.zip"], store.trickle["/artifactory/models/a.zip"] = b"x" * 1000, 0.05
    out = in_child(f"""
        import warnings
        import requests
        from tavori_ts_libs.deps.quelby_core.beta.remotes.artifactory import ArtifactoryRemote
        warnings.simplefilter("ignore")
        remote = ArtifactoryRemote({store.url!r}, "models", {store.user!r}, {store.key!r}, deadline=1)
        try:
            remote.download("a.zip", {str(tmp_path / "o.zip")!r})
        except requests.exceptions.ReadTimeout as exc:
            print(exc)
    """)
    assert out.startswith("the download of `a.zip` did not finish within its deadline of 1 s")
    assert "DOWNLOAD_DEADLINE" in out and os.listdir(tmp_path) == []


def test_the_deadline_setting_is_read_at_each_download(remote, store, tmp_path, monkeypatch):
    from tavori_ts_libs.deps.quelby_core.toolkit import web
    store.files["/artifactory/models/a.zip"], store.trickle["/artifactory/models/a.zip"] = b"abc", 0.05
    monkeypatch.setattr(web, "DOWNLOAD_DEADLINE", 0.01)
    with pytest.raises(requests.exceptions.ReadTimeout, match="deadline of 0.01 s"):
        remote.download("a.zip", str(tmp_path / "o.zip"))
    monkeypatch.setattr(web, "DOWNLOAD_DEADLINE", None)
    remote.download("a.zip", str(tmp_path / "o.zip"))
    assert (tmp_path / "o.zip").read_bytes() == b"abc"
    with pytest.raises(ValueError, match="`deadline` must be a positive number of seconds"):
        ArtifactoryRemote("https://h.example", "models", "u", "p", deadline=0)
