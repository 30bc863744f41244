"""Model-name grammar and the model catalogue, listed from a local store."""
import base64
from datetime import datetime
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
import json
import logging
import threading

import pytest

import vrek
from tavori_ts_libs.deps.quelby_core.config.catalog.model import ModelCatalog

TS = datetime(2021, 3, 4, 10, 15)
USER, KEY = "alice", "s3cret-Key-42"

# name -> (block_type, block_shortname, library_version, language, description)
VALID = {
    "series-forecaster_lagwin_v0-3-1_lang_de_energy_2021-03-04-101500":
        ("series-forecaster", "lagwin", "0.3.1", "de", "energy"),
    "series-forecaster_lagwin_v0-3-1_energy_2021-03-04-101500":
        ("series-forecaster", "lagwin", "0.3.1", None, "energy"),
    "series-forecaster_lagwin_v0-3-1_2021-03-04-101500":
        ("series-forecaster", "lagwin", "0.3.1", None, "v0-3-1"),
    "series-forecaster_lagwin_v0-3-1_lang_de_2021-03-04-101500":
        ("series-forecaster", "lagwin", "0.3.1", "de", "2021-03-04-101500"),
    "series-forecaster_lagwin_v0-3-1_lang_de_energy_extra_2021-03-04-101500":
        ("series-forecaster", "lagwin", "0.3.1", "de", "energy"),
    "a_b_v01-2-3_lang_zh-cn_x_2021-03-04-101500": ("a", "b", "01.2.3", "zh-cn", "x"),
    "flang_b_v0-1-0_d_2021-03-04-101500": ("flang", "b", "0.1.0", "b", "v0-1-0"),
}

# name -> the field that makes it invalid
INVALID = {
    "": "block_shortname",
    "lagwin": "block_shortname",
    "series-forecaster_lagwin": "library_version",
    "series-forecaster_lagwin_0.3.1_energy_2021-03-04-101500": "library_version",
    "series-forecaster_lagwin_v0-3_energy_2021-03-04-101500": "library_version",
    "series-forecaster_lagwin_v0-3-1a_energy_2021-03-04-101500": "library_version",
    "series-forecaster_lagwin_v0-3-1_energy_yesterday": "timestamp",
    "series-forecaster_lagwin_v0-3-1_energy_2021-13-04-101500": "timestamp",
    "_lagwin_v0-3-1_energy_2021-03-04-101500": "block_type",
}


@pytest.mark.parametrize("name, fields", VALID.items())
def test_valid_names_split_into_their_fields(name, fields):
    name_dict = ModelCatalog._split_model_name(name)
    assert list(name_dict) == [
        "block_type", "block_shortname", "library_version", "language", "description", "timestamp"
    ]
    assert tuple(name_dict.values())[:5] == fields and name_dict["timestamp"] == TS
    assert ModelCatalog._is_model_name_valid(name_dict) is True


@pytest.mark.parametrize("name, field", INVALID.items())
def test_invalid_names_are_dropped_with_their_message(name, field, caplog):
    name_dict = ModelCatalog._split_model_name(name)
    assert not name_dict[field]
    assert ModelCatalog._is_model_name_valid(name_dict) is False
    with caplog.at_level(logging.DEBUG, logger="vrek.CFGKTZMDL"):
        kept = catalog().alias_filter_models({name: f"http://store/blocks/{name}.zip"})
    assert kept == {}
    assert caplog.messages == [f"Invalid zip model found and will not be returned: {name}"]


@pytest.mark.parametrize(
    "call, code",
    [(lambda: ModelCatalog._split_model_name(b"a_b"), "<COR89833884E>"),
     (lambda: catalog().alias_filter_models([("a", "b")]), "<COR85584002E>")],
)
def test_wrong_argument_types_raise_coded_type_errors(call, code, caplog):
    with caplog.at_level(logging.ERROR, logger="vrek.CFGKTZMDL"), pytest.raises(TypeError, match="type check failed"):
        call()
    assert [r.fault_code for r in caplog.records] == [code]


@pytest.mark.parametrize("arguments, error, match", [
    ((None, "0.3.1", None), TypeError, "`entries` must be a mapping .* not NoneType"),
    ((5, "0.3.1", None), TypeError, "`entries` must be a mapping .* not int"),
    (("ab", "0.3.1", None), TypeError, "`entries` must be a mapping .* not str"),
    (([("a",)], "0.3.1", None), TypeError, "`entries` must be a mapping .* not list"),
    (({}, None, None), TypeError, "`library_version` must be a str"),
    (({}, "three", None), ValueError, "`library_version` must be a version such as '0.3.1'"),
    (({}, "0.3.1", 7), TypeError, "`artifact_path` must be a str or None, not int"),
])
def test_constructor_names_the_argument_it_refuses(arguments, error, match):
    with pytest.raises(error, match=match):
        ModelCatalog(*arguments)
    assert dict(ModelCatalog([("a", "b")], "0.3.1", None)) == {"a": "b"}


def url(name):
    return f"http://store/artifactory/models/blocks/{name}.zip"


def catalog(entries=(), version="0.3.1", path="http://store/artifactory/models"):
    return ModelCatalog(dict(entries), version, path)


def test_versions_and_aliases(caplog):
    old = "fc_lag_v0-2-0_lang_de_energy_2021-03-04-101500"
    new = "fc_lag_v0-3-1_lang_de_energy_2020-01-01-000000"
    newer_lib = "fc_lag_v0-4-0_lang_de_energy_2022-01-01-000000"
    no_alias = "fc_lag_v0-3-1_2021-03-04-101500"
    listing = {n: url(n) for n in (new, newer_lib, old, no_alias)}
    with caplog.at_level(logging.DEBUG, logger="vrek.CFGKTZMDL"):
        models = catalog().alias_filter_models(listing)
    assert models == {new: url(new), old: url(old), no_alias: url(no_alias), "fc_lag_de_energy": url(new)}
    assert f"Model {newer_lib} requires library version >= 0.4.0" in caplog.messages
    assert f"Model {old} has alias fc_lag_de_energy" in caplog.messages
    assert len(listing) == 4  # the listing is not changed


def test_two_models_of_one_alias_and_the_same_version_fail_the_assertion():
    new = "fc_lag_v0-3-1_lang_de_energy_2020-01-01-000000"
    twin = "fc_lag_v0-3-1_lang_de_energy_twin_2020-01-01-000000"
    with pytest.raises(AssertionError, match=f"^Two models are exactly the same version! This: {twin}$"):
        catalog().alias_filter_models({n: url(n) for n in (new, twin)})


def test_names_kept_by_their_archive_still_get_the_version_check():
    fits, too_new = "fc_lag_v0-3-0_2021-03-04-101500", "fc_lag_v0-9-0_2021-03-04-101500"
    listing = {"latest-fc": url(fits), "nightly-fc": url(too_new)}
    assert catalog().alias_filter_models(listing) == {"latest-fc": url(fits)}


@pytest.mark.parametrize("address, error", [(None, AttributeError), (5, AttributeError), (b"a.zip", TypeError)])
def test_an_invalid_name_with_an_address_that_is_no_text_is_refused(address, error):
    with pytest.raises(error):
        catalog().alias_filter_models({"odd": address})


def test_archive_names_lose_every_trailing_zip_character():
    # "....zip.zip" loses both suffixes and reads as the valid name before them
    listing = {"odd": "http://store/blocks/fc_lag_v0-3-0_2021-03-04.zip.zip",
               "fine": "http://store/blocks/fc_lag_v0-3-0_2021-03-04.zip"}
    assert catalog().alias_filter_models(listing) == listing


# --- round trip through a local store -------------------------------------------------

STORE = [
    "fc_lag_v0-2-0_lang_de_energy_2021-03-04-101500",
    "fc_lag_v0-3-1_lang_de_energy_2022-05-06-070809",
    "fc_lag_v0-3-1_lang_en_energy_2022-05-06-070809",
    "fc_lag_v0-4-0_lang_de_energy_2023-01-01-000000",
    "ad_kde_v0-1-0_lang_en_sensors_2021-03-04",
    "ad_kde_v0-3-0_2021-03-04",
    "not-a-model",
]


class _Store(BaseHTTPRequestHandler):
    models = STORE
    expected_auth = "Basic " + base64.b64encode(f"{USER}:{KEY}".encode()).decode()

    def do_GET(self):
        if self.headers.get("Authorization") != self.expected_auth:
            self.send_response(401)
            self.end_headers()
            return
        if not self.path.startswith("/artifactory/api/storage/models/blocks?"):
            self.send_response(404)
            self.end_headers()
            return
        files = [{"uri": f"/{m}.zip", "folder": False} for m in self.models]
        files += [{"uri": "/readme.txt", "folder": False}, {"uri": "/old", "folder": True}]
        body = json.dumps({"uri": "...", "files": files}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def server():
    server = ThreadingHTTPServer(("127.0.0.1", 0), _Store)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.01}, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_port}/artifactory/models"
    server.shutdown()
    server.server_close()
    thread.join()


@pytest.fixture
def store(server, monkeypatch):
    for var in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
                "ARTIFACTORY_USERNAME", "ARTIFACTORY_API_KEY"):
        monkeypatch.delenv(var, raising=False)
    return server


def test_catalogue_round_trip(store):
    models = catalog(version="0.3.1", path=store).get_models(USER, KEY)
    assert isinstance(models, ModelCatalog)
    assert (models.library_version, models.artifact_path) == ("0.3.1", store)
    # look up by full name and by alias
    assert models.get("fc_lag_de_energy") == f"{store}/blocks/fc_lag_v0-3-1_lang_de_energy_2022-05-06-070809.zip"
    assert "fc_lag_v0-4-0_lang_de_energy_2023-01-01-000000" not in models  # needs a newer library
    assert "not-a-model" not in models and models.get("ad_kde_v0-3-0_2021-03-04")
    # look up by library version
    assert sorted(models.filter_by_library_version("0.2.0", "0.1.0")) == [
        "ad_kde_v0-1-0_lang_en_sensors_2021-03-04", "fc_lag_v0-2-0_lang_de_energy_2021-03-04-101500"]
    assert sorted(catalog(version="0.2.0", path=store).get_models(USER, KEY).filter_non_aliased()) == [
        "ad_kde_en_sensors", "fc_lag_de_energy"]
    # list
    assert sorted(models.get_alias_models(USER, KEY)) == [
        "ad_kde_en_sensors", "ad_kde_v0-3-0_2021-03-04", "fc_lag_de_energy", "fc_lag_en_energy"]
    latest = models.get_latest_models(USER, KEY)
    assert sorted(latest) == [
        "ad_kde_v0-1-0_lang_en_sensors_2021-03-04", "ad_kde_v0-3-0_2021-03-04",
        "fc_lag_v0-3-1_lang_de_energy_2022-05-06-070809", "fc_lag_v0-3-1_lang_en_energy_2022-05-06-070809"]
    # filters chain and return new catalogues
    assert sorted(models.filter_by_model_language("en").filter_non_aliased()) == [
        "ad_kde_en_sensors", "fc_lag_en_energy"]
    assert sorted(models.filter_by_block_type("ad").filter_by_model_description("sensors")) == [
        "ad_kde_en_sensors"]
    assert list(models.filter_by_block_shortname()) == []


def test_credentials_come_from_the_environment(store, monkeypatch):
    monkeypatch.setenv("ARTIFACTORY_USERNAME", USER)
    monkeypatch.setenv("ARTIFACTORY_API_KEY", KEY)
    assert "fc_lag_de_energy" in catalog(path=store).get_models()


def test_credentials_stay_out_of_errors_and_logs(store, caplog):
    chan = vrek.use_channel("CFGKTZMDL")
    with caplog.at_level(vrek.DEBUG3):
        catalog(path=store).get_models(USER, KEY)
        for path, password in ((store, "wrong-" + KEY), (store.replace("//", f"//{USER}:{KEY}@"), "nope"),
                               ("http://127.0.0.1:9/artifactory/models", KEY)):
            with pytest.raises(ConnectionError) as info:
                catalog(path=path).get_models(USER, password)
            assert KEY not in str(info.value) and KEY not in repr(info.value.__cause__)
            chan.error("<COR85584002E>", f"exception raised: {info.value!r} from {path}")
    assert caplog.records and KEY not in caplog.text
    assert all(KEY not in str(r.args) and KEY not in r.getMessage() for r in caplog.records)


def test_addresses_listed_from_a_path_with_credentials_carry_none(store):
    # the listing may authenticate with the path's own credentials; the addresses and the text do not keep them
    models = catalog(version="0.3.1", path=store.replace("//", f"//{USER}:{KEY}@")).get_models()
    assert models.get("fc_lag_de_energy") == f"{store}/blocks/fc_lag_v0-3-1_lang_de_energy_2022-05-06-070809.zip"
    assert KEY not in repr(models) and all(KEY not in address for address in models.values())
