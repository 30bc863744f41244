"""The framework's web client against a local store with basic authentication."""
import io
import logging
import os
import socket
import time
import urllib.error
import urllib.request

import numpy as np
import pytest


from tavori_ts_libs.deps.quelby_core.toolkit import vrek
from tavori_ts_libs.deps.quelby_core.toolkit.web import DownloadDeadlineError, WebClient

BLOB = "/artifactory/models/blocks/a.zip"


@pytest.fixture
def log_all(caplog):
    caplog.set_level(vrek.DEBUG3, logger="vrek")
    return caplog


def codes(caplog, level=logging.ERROR):
    return [r.fault_code for r in caplog.records if r.levelno == level]


@pytest.mark.parametrize("username, password", [("u", None), (None, "p"), (None, None)])
def test_missing_credentials_are_refused_before_anything_is_installed_or_sent(store, log_all, username, password):
    before = urllib.request._opener
    with pytest.raises(ValueError, match=r"^Please provide username & password\.$"):
        WebClient.request(store.url + BLOB, username, password)
    assert codes(log_all) == ["<COR07530365E>"]
    assert urllib.request._opener is before and store.seen == []


@pytest.mark.parametrize("method", [5, b"GET"])
def test_missing_credentials_are_reported_before_a_method_urllib_cannot_send(store, log_all, method):
    with pytest.raises(ValueError, match=r"^Please provide username & password\.$"):
        WebClient.request(store.url + BLOB, store.user, None, method=method)
    assert codes(log_all) == ["<COR07530365E>"]


def test_a_url_urllib_cannot_parse_fails_first():
    with pytest.raises(ValueError, match="unknown url type"):
        WebClient.request("no url at all")


@pytest.mark.parametrize("call, match", [
    # urllib reads the address first, then the credentials are tested; the
    # client's own checks of the other arguments come after both
    (lambda s: WebClient.request(None, s.user, s.key), "unknown url type: 'None'"),
    (lambda s: WebClient.request(5, None, None), "unknown url type: '5'"),
    (lambda s: WebClient.request_chunks("no url", s.user, s.key, None, 0), "unknown url type"),
    (lambda s: WebClient.request(s.url.encode() + BLOB.encode(), s.user, None), "Please provide"),
    (lambda s: WebClient.request_chunks(s.url + BLOB, None, s.key, None), "Please provide"),
    (lambda s: WebClient.request_chunks(s.url + BLOB, s.user, None, "x", 0), "Please provide"),
    (lambda s: WebClient.request_chunks(s.url + BLOB, s.user, None, "x", deadline=0), "Please provide"),
], ids=["url-none", "url-int", "chunks-url", "bytes-url", "chunks-file", "chunks-size", "chunks-deadline"])
def test_the_address_and_the_credentials_are_checked_first(store, call, match):
    with pytest.raises(ValueError, match=match) as info:
        call(store)
    assert type(info.value) is ValueError and store.seen == []


@pytest.mark.parametrize("timeout", [0, -1, "5", False, float("inf"), float("nan")])
def test_a_time_out_urlopen_cannot_use_is_refused_before_sending(store, log_all, timeout):
    with pytest.raises(ValueError, match="`timeout` must be a positive number of seconds or None"):
        WebClient.request(store.url + BLOB, store.user, store.key, timeout=timeout)
    assert codes(log_all) == ["<COR07530366E>"] and store.seen == []


@pytest.mark.parametrize("timeout", [0, False])
def test_a_time_out_of_nothing_is_also_the_url_error_of_a_socket_that_does_not_wait(store, timeout):
    with pytest.raises(urllib.error.URLError, match="`timeout` must be a positive number"):
        WebClient.request(store.url + BLOB, store.user, store.key, timeout=timeout)
    assert store.seen == []


@pytest.mark.parametrize("timeout", [None, True, 30])
def test_time_out_goes_to_urlopen_as_given(store, monkeypatch, timeout):
    store.files[BLOB] = b"body"
    seen = []
    real_open = urllib.request.OpenerDirector.open

    def spy(opener, request, data=None, timeout=object()):
        seen.append(timeout)
        return real_open(opener, request, data, timeout)

    monkeypatch.setattr(urllib.request.OpenerDirector, "open", spy)
    response, _ = WebClient.request(store.url + BLOB, store.user, store.key, timeout=timeout)
    with response:
        assert response.read() == b"body"
    assert seen[0] is timeout


@pytest.mark.parametrize("call, error, match", [
    (lambda s: WebClient.request(s.url.encode() + BLOB.encode(), s.user, s.key), TypeError,
     "`url` has type `bytes`"),
    (lambda s: WebClient.request(s.url + BLOB, s.user, s.key, method=5), TypeError, "`method` has type `int`"),
    (lambda s: WebClient.request_chunks(s.url + BLOB, s.user, s.key, None), TypeError, "`file_zip` has type"),
    (lambda s: WebClient.request_chunks(s.url + BLOB, s.user, s.key, "x", 0), ValueError, "`chunk_size` must"),
    (lambda s: WebClient.request_chunks(s.url + BLOB, s.user, s.key, "x", -2), ValueError, "`chunk_size` must"),
    (lambda s: WebClient.request_chunks(s.url + BLOB, s.user, s.key, "x", deadline=0), ValueError, "`deadline` must"),
    (lambda s: WebClient.request_chunks(s.url + BLOB, s.user, s.key, "x", 2.5), ValueError, "`chunk_size` must"),
])
def test_arguments_are_checked_before_anything_is_sent(store, log_all, call, error, match):
    with pytest.raises(error, match=match):
        call(store)
    assert codes(log_all) in (["<COR07530371E>"], ["<COR07530366E>"]) and store.seen == []


@pytest.mark.parametrize("call, errors", [
    (lambda s: WebClient.request(s.url.encode() + BLOB.encode(), s.user, s.key), (TypeError, AttributeError)),
    (lambda s: WebClient.request(s.url + BLOB, s.user, s.key, timeout="5"), (TypeError, ValueError)),
    (lambda s: WebClient.request(s.url + BLOB, s.user, s.key, timeout=float("inf")), (OverflowError, ValueError)),
    (lambda s: WebClient.request_chunks(s.url + BLOB, s.user, s.key, "x", 2.5), (TypeError, ValueError)),
    (lambda s: WebClient.request_chunks(s.url + BLOB, s.user, s.key, "x", "10"), (TypeError, ValueError)),
], ids=["url-bytes", "timeout-text", "timeout-inf", "chunk-fraction", "chunk-text"])
def test_refused_arguments_keep_the_type_the_transfer_would_raise(store, call, errors):
    with pytest.raises(errors[0]) as info:
        call(store)
    assert isinstance(info.value, errors[1]) and store.seen == []


@pytest.mark.parametrize("chunk_size, timeout", [(True, 30), (np.int64(4), np.int64(30))], ids=["bool", "numpy"])
def test_counts_of_any_integer_kind_are_taken(store, tmp_path, chunk_size, timeout):
    store.files[BLOB] = b"0123456789"
    target = str(tmp_path / "a.zip")
    assert WebClient.request_chunks(store.url + BLOB, store.user, store.key, target, chunk_size,
                                    timeout=timeout) == target
    assert open(target, "rb").read() == b"0123456789"


def test_a_silent_server_times_out(store):
    store.files[BLOB], store.slow[BLOB] = b"late", 2.0
    with pytest.raises((TimeoutError, urllib.error.URLError)):
        WebClient.request(store.url + BLOB, store.user, store.key, timeout=0.2)


def test_credentials_inside_the_url_are_refused(store, log_all):
    url = store.url.replace("//", f"//{store.user}:{store.key}@") + BLOB
    with pytest.raises(ValueError, match="must not carry credentials") as info:
        WebClient.request(url, store.user, store.key)
    assert store.key not in str(info.value) and store.key not in log_all.text
    assert codes(log_all) == ["<COR07530367E>"]


def test_get_answers_with_the_open_response_and_installs_the_opener(store, log_all):
    store.files[BLOB] = store.files[BLOB + "/inner"] = b"zip bytes"
    response, body_file = WebClient.request(store.url + BLOB, store.user, store.key)
    with response:
        assert (response.status, response.read(), body_file) == (200, b"zip bytes", None)
    # the installed opener serves plain urlopen calls below the same url
    with urllib.request.urlopen(store.url + BLOB + "/inner", timeout=5) as again:
        assert again.read() == b"zip bytes"
    # plain http: the credentials travel unencrypted, which is said once per call
    warning, = [r for r in log_all.records if r.levelno == logging.WARNING]
    assert warning.fault_code == "<COR07530368W>" and "127.0.0.1" in warning.getMessage()
    assert [r.getMessage() for r in log_all.records if r.levelno == vrek.DEBUG2] == [
        "calling WebClient.request", "returned from WebClient.request"]


def test_the_call_sends_through_its_own_opener(store, monkeypatch):
    """Another call installing its opener between install and send takes nothing away."""
    install = urllib.request.install_opener

    def install_then_lose_the_race(opener):
        install(opener)
        install(urllib.request.build_opener())

    monkeypatch.setattr(urllib.request, "install_opener", install_then_lose_the_race)
    store.files[BLOB] = b"mine"
    response, _ = WebClient.request(store.url + BLOB, store.user, store.key)
    with response:
        assert response.read() == b"mine"


@pytest.mark.parametrize(
    "headers, sent, absent",
    [({"X-Trace": "7", "Accept": "application/zip"}, {"X-Trace": "7", "Accept": "application/zip"}, "User-Agent"),
     ([("X-Trace", "7")], {"User-Agent": "Python-urllib/"}, "X-Trace")],
)
def test_headers_as_a_dict_replace_the_default_ones(store, headers, sent, absent):
    store.files[BLOB] = b"x"
    response, _ = WebClient.request(store.url + BLOB, store.user, store.key, headers=headers)
    response.close()
    got = store.seen[-1][2]
    assert all(got[name].startswith(value) for name, value in sent.items()) and absent not in got


@pytest.mark.parametrize("headers", [None, {"X-Trace": "7"}, {"content-LENGTH": "7000"}])
def test_put_sends_a_file_given_by_a_string_path_with_its_length(store, tmp_path, headers):
    store.sized_only = True
    source = tmp_path / "model.zip"
    source.write_bytes(b"payload" * 1000)
    response, body_file = WebClient.request(
        store.url + BLOB, store.user, store.key, headers=headers, filename=str(source), method="PUT")
    with response, body_file:
        assert response.status == 201 and body_file.name == str(source) and not body_file.closed
    assert store.files[BLOB] == source.read_bytes()
    sent = {name.lower(): value for name, value in store.seen[-1][2].items()}
    assert sent["content-length"] == "7000" and "transfer-encoding" not in sent


@pytest.mark.parametrize("url", ["file:///etc/hostname", "ftp://127.0.0.1/a.zip", "data:,local bytes"])
def test_only_http_and_https_urls_are_sent(store, log_all, url):
    with pytest.raises(ValueError, match="`url` must be an http or https URL, got the scheme"):
        WebClient.request(url, store.user, store.key)
    assert codes(log_all) == ["<COR07530370E>"]


@pytest.mark.parametrize("as_type", [os.fspath, lambda p: p, os.fsencode])
def test_only_a_string_filename_sends_a_body(store, tmp_path, as_type):
    source = tmp_path / "model.zip"
    source.write_bytes(b"payload")
    response, body_file = WebClient.request(
        store.url + BLOB, store.user, store.key, filename=as_type(source), method="PUT")
    response.close()
    if isinstance(as_type(source), str):
        body_file.close()
        assert store.files[BLOB] == b"payload"
    else:
        assert body_file is None and store.files[BLOB] == b""


@pytest.mark.parametrize("show_progress_bar", [False, True])
@pytest.mark.parametrize("body, unsized", [(bytes(range(256)) * 5, False), (b"", False), (b"no length", True)])
def test_request_chunks_writes_the_body_and_returns_the_path_given(
        store, tmp_path, monkeypatch, capsys, body, unsized, show_progress_bar):
    monkeypatch.chdir(tmp_path)
    store.files[BLOB] = body
    if unsized:
        store.unsized.add(BLOB)
    result = WebClient.request_chunks(store.url + BLOB, store.user, store.key, "out.zip",
                                      chunk_size=7, show_progress_bar=show_progress_bar)
    assert result == "out.zip"
    assert (tmp_path / "out.zip").read_bytes() == body and os.listdir(tmp_path) == ["out.zip"]
    assert (capsys.readouterr().err != "") is show_progress_bar  # the bar writes on any output


class _Terminal(io.StringIO):
    def isatty(self):
        return True


@pytest.mark.parametrize("stream", [_Terminal, io.StringIO])
def test_the_progress_bar_counts_bytes_without_a_label(store, tmp_path, monkeypatch, stream):
    output = stream()
    monkeypatch.setattr("sys.stderr", output)
    store.files[BLOB] = b"z" * 5000
    WebClient.request_chunks(store.url + BLOB, store.user, store.key, tmp_path / "out.zip",
                             chunk_size=1000, show_progress_bar=True)
    last = output.getvalue().rstrip().split("\r")[-1]
    assert last.startswith("100%") and "4.88k/4.88k" in last and "out.zip" not in output.getvalue()


@pytest.mark.parametrize("call", [
    pytest.param(lambda s, tmp: WebClient.request(s.url + BLOB, s.user, s.key, method=None)[0].close(),
                 id="method None sends GET"),
    pytest.param(lambda s, tmp: WebClient.request_chunks(s.url + BLOB, s.user, s.key, os.fsencode(tmp / "o.zip")),
                 id="bytes file_zip"),
    pytest.param(lambda s, tmp: WebClient.request_chunks(s.url + BLOB, s.user, s.key, tmp / "o.zip", -1),
                 id="chunk_size -1"),
    pytest.param(lambda s, tmp: WebClient.request_chunks(s.url + BLOB, s.user, s.key, tmp / "o.zip", None),
                 id="chunk_size None"),
])
def test_arguments_taken_as_given(store, tmp_path, call):
    store.files[BLOB] = b"0123456789" * 300
    call(store, tmp_path)
    assert store.seen[-1][0] == "GET"
    assert os.listdir(tmp_path) in ([], ["o.zip"])
    if os.listdir(tmp_path):
        assert (tmp_path / "o.zip").read_bytes() == store.files[BLOB]


def test_a_download_cut_short_leaves_no_partial_file(store, tmp_path, log_all):
    target = tmp_path / "out.zip"
    target.write_bytes(b"previous copy")
    store.files[BLOB], store.short[BLOB] = b"x" * 40, 100
    with pytest.raises(urllib.error.ContentTooShortError, match="got only 40 out of 100 bytes"):
        WebClient.request_chunks(store.url + BLOB, store.user, store.key, target, chunk_size=16)
    assert os.listdir(tmp_path) == ["out.zip"] and target.read_bytes() == b"previous copy"
    assert codes(log_all) == ["<COR07530369E>"]


def test_a_refused_download_creates_no_file(store, tmp_path):
    store.files[BLOB] = b"x"
    with pytest.raises(urllib.error.HTTPError) as info:
        WebClient.request_chunks(store.url + BLOB, store.user, "wrong", tmp_path / "out.zip")
    assert info.value.code == 401 and os.listdir(tmp_path) == []
    info.value.close()


def test_credentials_stay_out_of_errors_and_logs(store, tmp_path, log_all):
    store.files[BLOB] = b"x" * 10
    WebClient.request_chunks(store.url + BLOB, store.user, store.key, tmp_path / "ok.zip")
    failures = []
    for url in (store.url + BLOB, store.url + "/missing", "http://127.0.0.1:9/x"):
        with pytest.raises(urllib.error.URLError) as info:
            WebClient.request(url, store.user, store.key + "-wrong" if url.endswith(".zip") else store.key)
        failures.append(info.value)
        if isinstance(info.value, urllib.error.HTTPError):
            info.value.close()
    store.short[BLOB] = 99
    with pytest.raises(urllib.error.ContentTooShortError) as info:
        WebClient.request_chunks(store.url + BLOB, store.user, store.key, tmp_path / "cut.zip")
    failures.append(info.value)
    for exc in failures:
        assert store.key not in str(exc) and store.key not in repr(exc)
    assert log_all.records and store.key not in log_all.text
    assert all(store.key not in str(r.args) for r in log_all.records)


@pytest.mark.parametrize("target", [
    "ftp://127.0.0.1:{ftp}/a.zip",  # urllib would follow it and log in anonymously
    "http://alice:pw@127.0.0.1:{ftp}/a.zip",
])
def test_a_redirect_is_checked_like_the_first_address(store, tmp_path, log_all, target):
    with socket.create_server(("127.0.0.1", 0)) as ftp:
        ftp.settimeout(0.5)
        store.redirects[BLOB] = target.format(ftp=ftp.getsockname()[1])
        with pytest.raises(ValueError, match="the redirect target `[^`@]*` must"):
            WebClient.request_chunks(store.url + BLOB, store.user, store.key, tmp_path / "o.zip", timeout=5)
        with pytest.raises(socket.timeout):
            ftp.accept()  # never contacted
    assert os.listdir(tmp_path) == [] and codes(log_all)[-1] in ("<COR07530370E>", "<COR07530367E>")


def test_a_redirect_that_passes_is_followed(store, tmp_path):
    # the credentials serve the address and the addresses below it
    store.files["/old/new.zip"] = b"moved here"
    store.redirects["/old"] = store.url + "/old/new.zip"
    seen = []
    WebClient.request_chunks(store.url + "/old", store.user, store.key, tmp_path / "o.zip", check_url=seen.append)
    assert (tmp_path / "o.zip").read_bytes() == b"moved here"
    assert seen == [store.url + "/old", store.url + "/old/new.zip"]


@pytest.mark.parametrize("knob", ["trickle", "slow"])
def test_a_download_ends_at_its_deadline(store, tmp_path, in_child, knob):
    """One byte at a time, or no answer within the deadline: the deadline ends it, not the read time-out."""
    store.files[BLOB] = b"x" * 1000
    getattr(store, knob)[BLOB] = 0.05 if knob == "trickle" else 30
    target = str(tmp_path / "o.zip")
    out = in_child(f"""
        from tavori_ts_libs.deps.quelby_core.toolkit import web
        web.DOWNLOAD_DEADLINE = 1
        try:
            web.WebClient.request_chunks({store.url + BLOB!r}, {store.user!r}, {store.key!r}, {target!r})
        except web.DownloadDeadlineError as exc:
            print(type(exc).__mro__[1].__name__, "|", exc)
    """)
    assert out.startswith("TimeoutError | the download of ")
    assert "deadline of 1 s" in out and "DOWNLOAD_DEADLINE" in out and os.listdir(tmp_path) == []


def test_the_opener_left_installed_keeps_no_deadline(store, tmp_path):
    store.files[BLOB] = b"abc"
    WebClient.request_chunks(store.url + BLOB, store.user, store.key, tmp_path / "o.zip", deadline=0.2)
    time.sleep(0.3)
    with urllib.request.urlopen(store.url + BLOB, timeout=5) as again:  # the credentials still serve it
        assert again.read() == b"abc"


def test_the_deadline_argument_wins_over_the_setting(store, tmp_path, monkeypatch):
    monkeypatch.setattr("tavori_ts_libs.deps.quelby_core.toolkit.web.DOWNLOAD_DEADLINE", 0.001)
    store.files[BLOB], store.trickle[BLOB] = b"abc", 0.01
    WebClient.request_chunks(store.url + BLOB, store.user, store.key, tmp_path / "o.zip", deadline=30)
    assert (tmp_path / "o.zip").read_bytes() == b"abc"
    with pytest.raises(DownloadDeadlineError, match="deadline of 0.001 s"):
        WebClient.request_chunks(store.url + BLOB, store.user, store.key, tmp_path / "o.zip")
