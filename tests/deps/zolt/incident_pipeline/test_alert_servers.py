"""Embedding servers and alert filter of the incident-alert pipeline."""
import numpy as np
import pytest

from tavori_ts_libs.deps.zolt.ml.causal_modeling.examples.public_cloud_IA_pipeline.runtime_static_ae_server import \
    RuntimeStaticAEServer
from tavori_ts_libs.deps.zolt.ml.causal_modeling.examples.public_cloud_IA_pipeline.runtime_windowed_ae_server import \
    RuntimeWindowedAEServer
from tavori_ts_libs.deps.zolt.ml.causal_modeling.examples.public_cloud_IA_pipeline.velmor_features_cli_runner import \
    filter_alerts

ALERTS = [
    {"id": 3, "service": "db", "severity": "critical", "summary": "replica lag", "updateTime": {"epoch_time": 300}},
    {"id": 1, "service": "web", "severity": "info", "summary": "cpu high", "updateTime": {"epoch_time": 100}},
    {"id": 2, "service": "web", "severity": "info", "summary": "cpu high", "updateTime": {"epoch_time": 200.5}},
]

SERVERS = [
    (RuntimeWindowedAEServer, "get_embeddings", 16),
    (RuntimeWindowedAEServer, "get_oh_encodings", 24),
    (RuntimeStaticAEServer, "get_embeddings", 16),
]


@pytest.mark.parametrize("cls,method,width", SERVERS)
def test_encodings_are_time_ordered_deterministic_and_of_one_width(cls, method, width):
    vectors, ids, times = getattr(cls(), method)(ALERTS)
    assert vectors.shape == (3, width)
    assert list(ids) == ["1", "2", "3"] and list(times) == [100, 200.5, 300]
    again = getattr(cls(), method)(list(reversed(ALERTS)))[0]
    np.testing.assert_array_equal(again, vectors)
    # equal alert content encodes equally without context
    if cls is RuntimeStaticAEServer or method == "get_oh_encodings":
        np.testing.assert_array_equal(vectors[0], vectors[1])
    assert not np.allclose(vectors[0], vectors[2])


def test_windowed_embedding_depends_on_the_window_before_the_alert():
    short = RuntimeWindowedAEServer(window_secs=50).get_embeddings(ALERTS)[0]
    long = RuntimeWindowedAEServer(window_secs=500).get_embeddings(ALERTS)[0]
    np.testing.assert_array_equal(short[0], long[0])  # nothing before the first alert
    assert not np.allclose(short[2], long[2])


@pytest.mark.parametrize("alerts", [
    [], [{"id": 1, "updateTime": {}}], [{"id": 1}],
    [{"id": 1, "updateTime": {"epoch_time": float("nan")}}],
    [{"id": 1, "updateTime": {"epoch_time": 5}}, {"id": 2, "updateTime": {"epoch_time": "inf"}}],
])
@pytest.mark.parametrize("cls,method,width", SERVERS)
def test_unencodable_alerts_raise_value_error(cls, method, width, alerts):
    with pytest.raises(ValueError, match="ERROR: "):
        getattr(cls(), method)(alerts)


@pytest.mark.parametrize("constraints,ids", [
    ({"service": "web"}, [1, 2]),
    ({"service": "we", "summary": "cpu"}, [1, 2]),
    ({"service": "web", "summary": "lag"}, []),
    ({"severity": "crit"}, [3]),
    ({"missing": "x"}, []),
])
def test_filter_alerts_keeps_records_containing_every_text(constraints, ids):
    kept = filter_alerts(ALERTS, constraints, verbose=False)
    assert [a["id"] for a in kept] == ids
    assert all(any(a is b for b in ALERTS) for a in kept)


def test_top_level_names_are_the_package_objects():
    import runtime_static_ae_server
    import runtime_windowed_ae_server
    import velmor_features_cli_runner
    assert runtime_windowed_ae_server.RuntimeWindowedAEServer is RuntimeWindowedAEServer
    assert runtime_static_ae_server.RuntimeStaticAEServer is RuntimeStaticAEServer
    assert velmor_features_cli_runner.filter_alerts is filter_alerts
