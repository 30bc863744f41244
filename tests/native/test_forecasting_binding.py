"""The forecasting engine binding: argument forms, errors and the state round trip."""
import pickle

import numpy as np
import pytest

from tavori_ts_libs._native import forecasting as native


def make(kind="holt_winters", **settings):
    return native.ForecastingModel(kind, settings)


@pytest.mark.parametrize("times, values", [
    (np.arange(8), np.linspace(1, 2, 8)),
    (list(range(8)), [float(v) for v in np.linspace(1, 2, 8)]),
    (np.arange(8, dtype=np.int32), np.linspace(1, 2, 8).astype(np.float32)),
    (np.arange(8).astype(float), np.linspace(1, 2, 8)),
])
def test_sequence_updates_equal_scalar_updates(times, values):
    one_by_one = make(samples_per_season=2, initial_training_seasons=3)
    for t, v in zip(range(8), np.linspace(1, 2, 8)):
        one_by_one.update_model(np.int64(t), np.float64(v))
    at_once = make(samples_per_season=2, initial_training_seasons=3)
    at_once.update_model(times, values)
    if np.asarray(values).dtype == np.float32:
        assert at_once.observations == 8
    else:
        assert at_once == one_by_one


def test_time_arrays_keep_their_shape():
    model = make(samples_per_season=2, initial_training_seasons=2)
    model.update_model(np.arange(6), np.arange(6.0))
    grid = np.arange(6, 12, dtype=float).reshape(2, 3)
    assert model.forecast_at(grid).shape == (2, 3)
    lower, upper = model.bounds_at(grid)
    assert lower.shape == upper.shape == (2, 3) and np.all(lower <= upper)
    assert isinstance(model.forecast_at(7), float)


@pytest.mark.parametrize("call, error", [
    (lambda: native.ForecastingModel("sarima", {}), ValueError),
    (lambda: native.ForecastingModel("arima", {"p_maximum": 2}), ValueError),
    (lambda: native.ForecastingModel("arima", {"p_max": 2.5}), TypeError),
    (lambda: native.ForecastingModel("arima", {"interpolator": 3}), TypeError),
    (lambda: native.Interpolator("cubic", 2, 2), ValueError),
    (lambda: native.Interpolator("linear", 0, 2), ValueError),
    (lambda: make().update_model([1, 2], [[1.0], [2.0]]), ValueError),
    (lambda: make().update_model("a", 1.0), TypeError),
])
def test_errors_reach_python_as_value_and_type_errors(call, error):
    with pytest.raises(error):
        call()


def test_damaged_state_is_refused():
    model = make("arima", min_training_data=20)
    model.update_model(np.arange(25), np.sin(np.arange(25.0)))
    state = model.__getstate__()
    assert pickle.loads(pickle.dumps(model)) == model
    restored = native.ForecastingModel.__new__(native.ForecastingModel)
    with pytest.raises(ValueError):
        restored.__setstate__(state[:-5])
    with pytest.raises(ValueError):
        restored.__setstate__(b"TVFM" + state[4:12] + b"\xff" * 8)


def test_initialized_flag_reads_as_value_and_as_call():
    model = make(samples_per_season=1, initial_training_seasons=2)
    flag = model.is_initialized
    assert not flag and flag() is False and flag == False  # noqa: E712
    model.update_model([0, 1], [1.0, 2.0])
    assert model.is_initialized and model.is_initialized() is True and repr(model.is_initialized) == "True"


def test_concurrent_updates_and_reads_are_kept_apart():
    """Sequence updates release the GIL; reads from another thread must stay sound."""
    import threading

    model = make("arima", min_training_data=50, p_max=2)
    y = np.sin(np.arange(4000) / 5.0)
    errors = []

    def writer():
        try:
            for start in range(0, 4000, 200):
                model.update_model(np.arange(start, start + 200), y[start:start + 200])
        except Exception as exc:  # pragma: no cover - reported below
            errors.append(exc)

    thread = threading.Thread(target=writer)
    thread.start()
    while thread.is_alive():
        model.forecast_at(np.arange(4000, 4010, dtype=float))
        model.parameters
    thread.join()
    assert not errors and model.observations == 4000


@pytest.mark.parametrize("rows, width", [
    (np.ones((40, 2)), 2),
    ([[1.0, float(i)] for i in range(40)], 2),
    (np.ones((40, 0)), 0),
    ([], 0),
])
def test_exogenous_update_forms(rows, width):
    model = native.ForecastingModel("arimax", {"p_max": 1, "q_max": 0})
    model.update_model(np.linspace(0, 1, 40) + np.sin(np.arange(40)), rows)
    assert model.is_initialized and model.observations == 40
    row = [1.0] * width
    assert np.isfinite(model.forecast_ahead(2, row))


@pytest.mark.parametrize("values, rows, error", [
    (np.ones(5), np.ones((4, 2)), ValueError),
    (np.ones(5), np.ones(5), ValueError),
    (np.ones((5, 1)), np.ones((5, 2)), ValueError),
    (np.ones(5), "rows", TypeError),
])
def test_exogenous_update_refusals(values, rows, error):
    model = native.ForecastingModel("arimax", {})
    with pytest.raises(error):
        model.update_model(values, rows)
    assert model.observations == 0


def test_forecast_ahead_of_plain_models_ignores_the_row():
    model = make("arima", min_training_data=20)
    model.update_model(np.arange(30), np.sin(np.arange(30)))
    assert model.forecast_ahead(3) == model.forecast_ahead(3, [9.0, 9.0]) == model.forecast_at(32)
    with pytest.raises(ValueError):
        model.forecast_ahead(0)


def to_version_1(state):
    """The state as the first version wrote it: without the settings and the
    exogenous record that version 2 added."""
    import struct

    kind_length = struct.unpack_from("<Q", state, 8)[0]
    settings_end = 16 + kind_length + 78
    out = bytearray(state[:4]) + struct.pack("<I", 1) + state[8:settings_end]
    pos = settings_end + 12  # training_sample_size and four flags
    tracker_start = pos
    pos += 32  # updates, first and last time, last value
    for fields_after in (0, 0, 16, 0, 0):  # train times, train values, (error sums), recent, past
        pos += fields_after
        pos += 8 + 8 * struct.unpack_from("<Q", state, pos)[0]
    out += state[tracker_start:pos]
    width, exogenous = struct.unpack_from("<qQ", state, pos)
    assert (width, exogenous) == (-1, 0)
    return bytes(out + state[pos + 16:])


@pytest.mark.parametrize("kind, settings", [
    ("holt_winters", {"samples_per_season": 4, "initial_training_seasons": 3}),
    ("arima", {"min_training_data": 20, "p_max": 2}),
])
def test_states_of_the_first_version_still_load(kind, settings):
    model = make(kind, **settings)
    model.update_model(np.arange(30), np.sin(np.arange(30)) + np.arange(30) * 0.1)
    old = native.ForecastingModel.__new__(native.ForecastingModel)
    old.__setstate__(to_version_1(model.__getstate__()))
    assert old == model
    np.testing.assert_array_equal(old.forecast_at(np.arange(30, 36.0)), model.forecast_at(np.arange(30, 36.0)))
