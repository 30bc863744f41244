"""Local logging channels: levels over stdlib logging, coded lines, redaction, call tracing."""
import logging

import pytest

import tavori_ts_libs  # noqa: F401  (puts the local stand-ins on the path)
import vrek
from tavori_ts_libs.deps.quelby_core import toolkit


def test_channels_are_kept_by_name_and_shared_with_the_toolkit():
    log = vrek.use_channel("VREKTEST")
    assert vrek.use_channel("VREKTEST") is log and log.name == "VREKTEST"
    assert toolkit.vrek is vrek
    from tavori_ts_libs.deps.quelby_core.toolkit.errors import fault_reporter
    from tavori_ts_libs.deps.quelby_core.toolkit import fault_reporter as reexported
    assert reexported is fault_reporter
    assert log.logger is logging.getLogger("vrek.VREKTEST")
    with pytest.raises(TypeError, match="`name`"):
        vrek.use_channel(None)


def test_levels_and_line_forms(caplog):
    log = vrek.use_channel("VREKLEVELS")
    with caplog.at_level(vrek.DEBUG3, logger="vrek"):
        log.debug3("three %s", 3)
        log.debug2("two")
        log.debug("Model %s is considered valid", "m")
        log.info("%d%% done", 100)
        log.warning("<COR80155031W>", "kept 50% of it")
        log.error("<COR80419785E>", "exception raised: %s")
    assert [(r.levelname, r.getMessage()) for r in caplog.records] == [
        ("DEBUG3", "three 3"),
        ("DEBUG2", "two"),
        ("DEBUG", "Model m is considered valid"),
        ("INFO", "100% done"),
        ("WARNING", "<COR80155031W> kept 50% of it"),
        ("ERROR", "<COR80419785E> exception raised: %s"),
    ]
    assert caplog.records[-1].fault_code == "<COR80419785E>"
    assert all(r.channel == "VREKLEVELS" for r in caplog.records)
    assert vrek.DEBUG3 < vrek.DEBUG2 < logging.DEBUG


def test_levels_below_the_threshold_write_nothing(caplog):
    log = vrek.use_channel("VREKQUIET")
    with caplog.at_level(logging.DEBUG, logger="vrek"):
        log.debug2("hidden")
        log.debug3("hidden")
    assert caplog.records == []


@pytest.mark.parametrize(
    "text, shown",
    [
        ("get https://alice:s3cret@store/x.zip", "get https://***@store/x.zip"),
        ("password=s3cret user=alice", "password=*** user=alice"),
        ("{'api_key': 's3cret'}", "{'api_key': '***'}"),
        ("ARTIFACTORY_API_KEY=s3cret", "ARTIFACTORY_API_KEY=***"),
    ],
)
def test_credentials_are_masked_in_written_lines(caplog, text, shown):
    log = vrek.use_channel("VREKMASK")
    with caplog.at_level(logging.DEBUG, logger="vrek"):
        log.debug("%s", text)
    assert caplog.records[0].getMessage() == shown and "s3cret" not in caplog.text


def test_call_tracer_writes_names_never_arguments(caplog):
    log = vrek.use_channel("VREKTRACE")

    class Client:
        @vrek.logged_function(log.debug2)
        @staticmethod
        def request(url, user, password):
            if password == "boom":
                raise PermissionError(f"refused {password}")
            return (url, user)

    with caplog.at_level(vrek.DEBUG2, logger="vrek"):
        assert Client.request("u", "alice", password="s3cret") == ("u", "alice")
        with pytest.raises(PermissionError):
            Client().request("u", "alice", "boom")
    assert [r.getMessage().split(".")[-1] for r in caplog.records] == [
        "request", "request", "request", "request raised PermissionError",
    ]
    assert all(r.levelno == vrek.DEBUG2 for r in caplog.records)
    assert "s3cret" not in caplog.text and "alice" not in caplog.text and "boom" not in caplog.text
