"""Refreshable anomaly detector: verdicts against the model's own bounds, spikes
in a real series, and a data-only state that restores identical verdicts."""
import base64
import json
import math
import os
import pickle
import subprocess
import sys
import threading

import numpy as np
import pytest
import statsmodels.api as sm

from tavori_ts_libs.deps.zolt import forecasters
from tavori_ts_libs.deps.zolt.data_structures.context import get_or_create
from tavori_ts_libs.deps.zolt.data_structures.forecasting.RefreshableDetector import RefreshableDetector

SPIKES = (400, 450, 520, 580)


def _engine(kind):
    anomaly = get_or_create().packages.series_prep.forecasting.anomaly
    return anomaly.pointwise.BoundedAnomalyDetector if kind == "bounded" else anomaly.windowed.WindowedAnomalyDetector


def _detector(kind, model, **settings):
    return RefreshableDetector(get_or_create(), _engine(kind)(model, **settings))


@pytest.fixture(scope="module")
def co2():
    """600 weekly CO2 readings with four spikes of 8 ppm (about 20 noise deviations)."""
    y = sm.datasets.co2.load_pandas().data["co2"].interpolate().to_numpy()[-600:].copy()
    y[list(SPIKES)] += 8.0
    return y


def _model():
    return forecasters.hws(samples_per_season=52, initial_training_seasons=3)


@pytest.mark.parametrize("kind, settings", [
    ("bounded", {"confidence": 0.999}),
    ("windowed", {"confidence": 0.999, "window_size": 1, "min_anomalies": 1}),
])
def test_spikes_flagged_and_round_trip_keeps_verdicts(co2, kind, settings):
    d = _detector(kind, _model(), **settings)
    flags = [d.is_anomaly(t, float(v)) for t, v in enumerate(co2[:350])]
    assert sum(flags) <= 10  # the training block and a quiet year

    state = d.__getstate__()
    assert list(state) == ["type", "j_anomaly_detector"]
    assert state["type"] == ("point_wise" if kind == "bounded" else "windowed")
    assert json.loads(state["j_anomaly_detector"])["detector"] == kind  # plain JSON data

    restored = pickle.loads(pickle.dumps(d))
    assert restored._tsc is get_or_create()
    rest = [(t, float(v)) for t, v in enumerate(co2[350:], 350)]
    verdicts = [d.is_anomaly(t, v) for t, v in rest]
    assert [restored.is_anomaly(t, v) for t, v in rest] == verdicts
    flagged = {t for (t, _), f in zip(rest, verdicts) if f}
    assert set(SPIKES) <= flagged
    assert len(flagged) <= 12
    assert str(restored) == repr(restored) == str(d)


def test_verdicts_are_the_models_bounds(co2):
    """Each verdict equals a direct check against a model copy fed the same values."""
    model = _model()
    d = _detector("bounded", model, confidence=0.99)
    twin = _model()
    for t, v in enumerate(co2[:450]):
        v = float(v)
        if twin.is_initialized:
            lower, upper = twin.bounds_at(t, 0.99)
            expected = not lower <= v <= upper
        else:
            expected = False
        assert d.is_anomaly(t, v) == expected
        if not expected:
            twin.update_model(t, v)
    model_state = json.loads(d.__getstate__()["j_anomaly_detector"])["model"]
    assert base64.b64decode(model_state) == d._j_anomaly_detector.getModel().__getstate__()
    assert base64.b64decode(model_state) == twin.__getstate__()


def test_windowed_needs_min_anomalies_in_window(co2):
    d = _detector("windowed", _model(), confidence=0.999, window_size=4, min_anomalies=2)
    for t, v in enumerate(co2[:300]):
        d.is_anomaly(t, float(v))
    base = float(co2[300])
    assert d.is_anomaly(300, base + 20) is False  # one outside of four
    assert d.is_anomaly(301, base + 20) is True   # two outside of four
    assert d.is_anomaly(302, math.nan) is True


def test_nan_is_an_anomaly_and_reset_forgets_the_model(co2):
    d = _detector("bounded", _model())
    assert d.is_anomaly(0, math.nan) is True
    for t, v in enumerate(co2[:200]):
        d.is_anomaly(t, float(v))
    assert "initialized=true" in str(d)
    assert d.reset_detector() is None
    assert "initialized=false" in str(d)
    assert d.is_anomaly(500, 1e9) is False  # an untrained model learns, it does not judge


@pytest.mark.parametrize("kind", ["Windowed", "windowed ", "point-wise", "", None])
def test_any_type_but_point_wise_loads_through_the_windowed_reader(kind):
    d = _detector("windowed", _model(), window_size=3, min_anomalies=2)
    restored = RefreshableDetector.__new__(RefreshableDetector)
    restored.__setstate__({"type": kind, "j_anomaly_detector": d.__getstate__()["j_anomaly_detector"]})
    assert str(restored) == str(d)


def test_state_text_given_as_a_bytearray_loads():
    """The engine's readers take the state text also as bytes of any kind."""
    d = _detector("windowed", _model(), window_size=3, min_anomalies=2)
    restored = RefreshableDetector.__new__(RefreshableDetector)
    text = bytearray(d.__getstate__()["j_anomaly_detector"].encode())
    restored.__setstate__({"type": "windowed", "j_anomaly_detector": text})
    assert str(restored) == str(d)


def test_point_wise_text_under_another_type_is_refused_by_the_windowed_reader():
    state = _detector("bounded", _model()).__getstate__()
    restored = RefreshableDetector.__new__(RefreshableDetector)
    with pytest.raises(ValueError, match="expected 'windowed'"):
        restored.__setstate__({"type": "Point_wise", "j_anomaly_detector": state["j_anomaly_detector"]})


class _Positional:
    """A sequence-like state: item lookup by a key fails as an index."""

    def __getitem__(self, key):
        raise IndexError(key)


@pytest.mark.parametrize("state, error, message", [
    ({}, KeyError, "the entry 'type' is missing"),
    (_Positional(), IndexError, "not _Positional"),
    ({"type": "windowed"}, KeyError, "the entry 'j_anomaly_detector' is missing"),
    (None, TypeError, "state is a mapping with the entries 'type' .* not NoneType"),
    (["type"], TypeError, "not list"),
    ({"type": "point_wise", "j_anomaly_detector": None}, TypeError,
     "'j_anomaly_detector' must be the engine's text of the detector \\(a str\\), not NoneType"),
])
def test_malformed_state_says_what_a_state_holds(state, error, message):
    restored = RefreshableDetector.__new__(RefreshableDetector)
    with pytest.raises(error, match=message):
        restored.__setstate__(state)
    assert restored._tsc is get_or_create() and not hasattr(restored, "_j_anomaly_detector")


@pytest.mark.parametrize("kind, text, message", [
    ("point_wise", "{not json", "bounded anomaly detector state"),
    ("point_wise", '{"detector": "windowed"}', "expected 'bounded'"),
    ("windowed", '{"detector": "windowed", "confidence": 0.9}', "missing entry"),
    ("point_wise", '{"detector": "bounded", "confidence": 0.9, "learn_anomalies": false, "model": "QUJD"}',
     "forecasting model state"),
])
def test_damaged_state_is_a_value_error(kind, text, message):
    restored = RefreshableDetector.__new__(RefreshableDetector)
    with pytest.raises(ValueError, match=message):
        restored.__setstate__({"type": kind, "j_anomaly_detector": text})


@pytest.mark.parametrize("kind, args, error, message", [
    ("bounded", {"model": "hws"}, TypeError, "model must be a ForecastingModel"),
    ("bounded", {"confidence": 1.0}, ValueError, "confidence must lie in"),
    ("bounded", {"confidence": float("nan")}, ValueError, r"confidence must lie in \(0, 1\), got nan"),
    ("windowed", {"confidence": float("inf")}, ValueError, r"confidence must lie in \(0, 1\), got inf"),
    ("bounded", {"confidence": "high"}, TypeError, "confidence must be a number"),
    ("windowed", {"window_size": 0}, ValueError, "window_size must be at least 1"),
    ("windowed", {"window_size": 3, "min_anomalies": 4}, ValueError, "min_anomalies must lie in"),
])
def test_bad_settings_are_refused(kind, args, error, message):
    args = {"model": _model(), **args}
    with pytest.raises(error, match=message):
        _engine(kind)(**args)


def test_serialiser_refuses_the_other_kind():
    connector = get_or_create().packages.series_prep.transforms.forecastors.PythonConnector
    windowed = _engine("windowed")(_model())
    with pytest.raises(TypeError, match="needs a BoundedAnomalyDetector"):
        connector.serializeRefreshableDetector(windowed)


def test_restored_in_a_fresh_process_gives_the_same_verdicts(co2, tmp_path):
    d = _detector("windowed", _model(), confidence=0.999, window_size=3, min_anomalies=1)
    for t, v in enumerate(co2[:400]):
        d.is_anomaly(t, float(v))
    (tmp_path / "detector.pkl").write_bytes(pickle.dumps(d))
    np.save(tmp_path / "rest.npy", co2[400:])
    script = (
        "import pickle, sys, numpy as np\n"
        "from tavori_ts_libs.deps.zolt.data_structures.context import get_or_create\n"
        f"d = pickle.loads(open({str(tmp_path / 'detector.pkl')!r}, 'rb').read())\n"
        "assert d._tsc is get_or_create()\n"
        f"rest = np.load({str(tmp_path / 'rest.npy')!r})\n"
        "print(''.join('1' if d.is_anomaly(t, float(v)) else '0' for t, v in enumerate(rest, 400)))\n")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True,
                         env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    expected = "".join("1" if d.is_anomaly(t, float(v)) else "0" for t, v in enumerate(co2[400:], 400))
    assert out.stdout.strip() == expected


def test_threads_share_a_detector(co2):
    d = _detector("bounded", _model())
    for t, v in enumerate(co2[:200]):
        d.is_anomaly(t, float(v))
    times = iter(range(200, 600))
    lock = threading.Lock()

    def work():
        while True:
            with lock:
                t = next(times, None)
            if t is None:
                return
            d.is_anomaly(t, float(co2[t]))
            str(d)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert "initialized=true" in str(d)


class _Unreachable:
    """A context whose bridge test fails and whose engine packages cannot be reached."""

    class java_bridge:
        @staticmethod
        def is_instance_of_java_class(obj, name):
            raise LookupError("bridge test failed")

    @property
    def packages(self):
        raise AttributeError("no engine packages")


def test_pickling_asks_the_bridge_for_the_kind_first():
    with pytest.raises(LookupError, match="bridge test failed"):
        RefreshableDetector(_Unreachable(), object()).__getstate__()
