"""The forecasting engine binding: argument forms, errors and the state round trip."""
import copy
import pickle
import struct
import warnings
import zlib

import numpy as np
import pytest

from tavori_ts_libs._native import forecasting as native


def make(kind="holt_winters", **settings):
    return native.ForecastingModel(kind, settings)


@pytest.mark.parametrize("times, values", [
    (list(range(8)), [float(v) for v in np.linspace(1, 2, 8)]),
    (np.arange(8, dtype=np.int32), np.linspace(1, 2, 8).astype(np.float32)),
    (np.arange(8).astype(float), np.linspace(1, 2, 8)),
    (np.arange(8, dtype=np.uint16), np.linspace(1, 2, 8)),
])
def test_sequence_forms_give_the_same_model(times, values):
    reference = make(samples_per_season=2, initial_training_seasons=3)
    reference.update_model(np.arange(8), np.linspace(1, 2, 8))
    at_once = make(samples_per_season=2, initial_training_seasons=3)
    at_once.update_model(times, values)
    if np.asarray(values).dtype == np.float32:
        assert at_once.observations == 8
    else:
        assert at_once == reference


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
    (lambda: native.ForecastingModel("arima", {"p_max": 2 ** 40}), ValueError),
    (lambda: native.ForecastingModel("arima", {"min_training_data": -2 ** 70}), ValueError),
    (lambda: native.ForecastingModel("arima", {"interpolator": 3}), TypeError),
    (lambda: native.Interpolator("cubic", 2, 2), ValueError),
    (lambda: native.Interpolator("linear", 0, 2), ValueError),
    (lambda: native.Interpolator("linear", 2, 2 ** 40), ValueError),
    (lambda: make().update_model([1, 2], [[1.0], [2.0]]), ValueError),
    (lambda: make().update_model("a", 1.0), TypeError),
    (lambda: make().forecast_at(None), TypeError),
    (lambda: make().bounds_at(None), TypeError),
])
def test_errors_reach_python_as_value_and_type_errors(call, error):
    with pytest.raises(error):
        call()


def test_setting_types_name_every_setting_in_dict_order():
    types = native.ForecastingModel.setting_types()
    defaults = make().settings
    assert list(types) == list(defaults)
    assert types.pop("interpolator") is native.Interpolator and defaults.pop("interpolator") is None
    assert all(type(defaults[name]) is kind for name, kind in types.items())


def test_settings_dict_makes_the_same_settings_again():
    settings = dict(samples_per_season=3, initial_training_seasons=5, multiplicative=True, compute_seasonality=True,
                    number_of_samples=7, is_season_length=True, p_min=1, p_max=4, d=2, q_min=3, q_max=5,
                    min_training_data=30, force_model=True, error_history_length=9, use_full_error_history=False,
                    interpolator=native.Interpolator("linear", 2, 6), training_sample_size=11,
                    box_cox_transform=True, difference_all_data=True, diff_eta=True)
    model = make("arima", **settings)
    assert model.settings == {**make().settings, **settings}
    assert make("arima", **model.settings) == model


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
    for position in (9, len(state) // 2, len(state) - 1):  # one bit, anywhere
        damaged = bytearray(state)
        damaged[position] ^= 0x10
        with pytest.raises(ValueError, match="forecasting model state: "):
            pickle.loads(pickle.dumps(model).replace(state, bytes(damaged)))


def _resealed(body):
    """State bytes with their checksum made to match: damage the checksum cannot see."""
    return bytes(body) + struct.pack("<I", zlib.crc32(bytes(body)))


def _holt_winters_unfitted_after_fit(state):
    # The Holt-Winters part ends the state: fitted flag, season length 4, three
    # smoothing parameters, multiplicative flag, level, trend, 4 seasonal
    # factors, phase and damping, then the checksum.
    body = bytearray(state[:-4])
    body[len(body) - (1 + 8 + 24 + 1 + 16 + 8 + 4 * 8 + 8 + 8)] = 0
    return body


def _arima_of_a_huge_season(state, parameters):
    # The seasonal part begins with the season length and the orders; a
    # seasonal order times that length would be the length of a polynomial.
    assert parameters["P"] + parameters["Q"] > 0
    body = bytearray(state[:-4])
    orders = [int(parameters[k]) for k in ("season", "D", "p", "q", "P", "Q")]
    at = bytes(body).index(struct.pack("<qiiiii", *orders))
    body[at:at + 8] = struct.pack("<q", 2 ** 40)
    return body


@pytest.mark.parametrize("kind, settings, damage", [
    ("holt_winters", dict(samples_per_season=4, initial_training_seasons=3),
     lambda state, _: _holt_winters_unfitted_after_fit(state)),
    ("arima", dict(min_training_data=60, p_max=0, q_max=0, d=0), _arima_of_a_huge_season),
])
def test_inconsistent_state_behind_a_valid_checksum_is_refused(kind, settings, damage):
    model = make(kind, **settings)
    noise = np.random.RandomState(2).normal(0, 0.3, 60)
    model.update_model(np.arange(60), 5 + np.tile([1.0, -1.0, 2.0, 0.0], 15) + noise)
    assert model.is_initialized
    restored = native.ForecastingModel.__new__(native.ForecastingModel)
    with pytest.raises(ValueError, match="forecasting model state: inconsistent"):
        restored.__setstate__(_resealed(damage(model.__getstate__(), model.parameters)))


@pytest.mark.parametrize("call", [
    repr, pickle.dumps, copy.copy, copy.deepcopy,
    lambda m: m == make(), lambda m: make() == m, lambda m: m.kind, lambda m: m.is_initialized,
    lambda m: m.forecast_at([1.0, 2.0]), lambda m: m.bounds_at(1.0), lambda m: m.update_model(1, 2.0),
    lambda m: m.reset_model(), lambda m: m.parameters,
])
def test_a_model_made_without_init_raises_instead_of_crashing(call):
    bare = native.ForecastingModel.__new__(native.ForecastingModel)
    with pytest.raises(TypeError, match="not initialised"):
        call(bare)


@pytest.mark.parametrize("times, values, message", [
    (2.5, 1.0, r"update time \(2.5\) is not a whole number"),
    (float("nan"), 1.0, "update time is NaN"),
    (np.float64("inf"), 1.0, "update time is infinite"),
    ([0, 0.5, 1], [1.0, 2.0, 3.0], r"position 1 \(0.5\) is not a whole number"),
    (np.array([0.0, 1.0, np.nan]), [1.0, 2.0, 3.0], "position 2 is NaN"),
    ([0.0, -np.inf], [1.0, 2.0], "position 1 is infinite"),
    ([0.0, 1e19], [1.0, 2.0], "position 1 .* is out of range"),
    (2**63, 1.0, "out of range"),
    (np.uint64(2**63), 1.0, "out of range"),
    (np.array([1, 2**64 - 1], dtype=np.uint64), [1.0, 2.0], r"position 1 \(18446744073709551615\) is out of range"),
    ([1, 2**64], [1.0, 2.0], "signed 64-bit range"),
    ([1, None], [1.0, 2.0], "must be integers"),
])
def test_update_times_are_whole_numbers_within_range(times, values, message):
    model = make("arima")
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no numpy conversion warning on the way
        with pytest.raises(ValueError, match=message):
            model.update_model(times, values)
    assert model.observations == 0


def test_whole_float_and_unsigned_times_are_taken():
    model = make("arima")
    model.update_model(3.0, 1.0)
    model.update_model(np.array([4.0, 5.0]), [2.0, 3.0])
    model.update_model(np.array([2**62], dtype=np.uint64), [4.0])
    assert model.observations == 4 and model.last_time_updated == 2**62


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
    if width == 0:  # without exogenous columns it also takes a time and a value, the time any integer
        for time in (40, np.int64(41)):
            model.update_model(time, 1.0)
        assert model.last_time_updated == 41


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


# States as earlier versions of the format wrote them: a Holt-Winters model
# (season 4, three training seasons) after 14 values at times 0, 2, ..., 26
# (versions 1 and 2), and an ARIMA (12 training values, p at most 1, d 1) after
# 14 values at times 0..13 (version 2).
HOLT_WINTERS_V1 = bytes.fromhex(
    "5456464d010000000c00000000000000686f6c745f77696e746572730004000000000000000300000000000000000000"
    "000000000000000000000000ffffffffffffffff0000000000000000ffffffffffffffff000100000000000000010000"
    "000000000000000000000e0000000000000000000000000000001a000000000000009a99999999993a40000000000000"
    "000000000000000000000e000000000000005c144ead486d004001000000000000000070ef1ec0f18bbf0e0000000000"
    "0000000000000000000002000000000000000400000000000000060000000000000008000000000000000a0000000000"
    "00000c000000000000000e00000000000000100000000000000012000000000000001400000000000000160000000000"
    "000018000000000000001a000000000000000e0000000000000054c473f64fa237408d70a8f3cfc63440e3d074a03f43"
    "32406d2dc73f6fe13540dfa18f565e9b38401a1699c33e913640b502fd5b260f34407ccb80abe4ad37402a1bdefef0b6"
    "3a40f379923e477c384010a3661a7336364034387f756f9d394059c072ad15913c4088779dd1179d3a40010400000000"
    "0000009cf2a10e3db8e33fbee8fd588427103fddb43c24bd1e043f00f87aec543aaf3a409a1639f3acfed73f04000000"
    "000000001daec7d129190640c61091c69949b4bfc5147fb8ae5d07c0a798d94d066fce3f0200000000000000"
)
HOLT_WINTERS_V2 = bytes.fromhex(
    "5456464d020000000c00000000000000686f6c745f77696e746572730004000000000000000300000000000000000000"
    "000000000000000000000000ffffffffffffffff0000000000000000ffffffffffffffff000100000000000000010000"
    "000000000000000000000000000000000000000000000e0000000000000000000000000000001a000000000000009a99"
    "999999993a40000000000000000000000000000000000e000000000000005c144ead486d004001000000000000000070"
    "ef1ec0f18bbf0e0000000000000000000000000000000200000000000000040000000000000006000000000000000800"
    "0000000000000a000000000000000c000000000000000e00000000000000100000000000000012000000000000001400"
    "000000000000160000000000000018000000000000001a000000000000000e0000000000000054c473f64fa237408d70"
    "a8f3cfc63440e3d074a03f4332406d2dc73f6fe13540dfa18f565e9b38401a1699c33e913640b502fd5b260f34407ccb"
    "80abe4ad37402a1bdefef0b63a40f379923e477c384010a3661a7336364034387f756f9d394059c072ad15913c408877"
    "9dd1179d3a40ffffffffffffffff00000000000000000104000000000000009cf2a10e3db8e33fbee8fd588427103fdd"
    "b43c24bd1e043f00f87aec543aaf3a409a1639f3acfed73f04000000000000001daec7d129190640c61091c69949b4bf"
    "c5147fb8ae5d07c0a798d94d066fce3f0200000000000000"
)
ARIMA_V2 = bytes.fromhex(
    "5456464d0300000005000000000000006172696d61000200000000000000020000000000000000000000000000000000"
    "0000000000010000000100000000000000000000000c0000000000000000010000000000000001000000000000000000"
    "0000000000000000000000000000000e0000000000000000000000000000000d000000000000009a99999999993a400e"
    "000000000000000000000000000000010000000000000002000000000000000300000000000000040000000000000005"
    "0000000000000006000000000000000700000000000000080000000000000009000000000000000a000000000000000b"
    "000000000000000c000000000000000d000000000000000e0000000000000000000000000037403333333333b3344066"
    "666666666632409a99999999993540cdcccccccc4c3940000000000080364033333333333334406666666666e637409a"
    "99999999193b40cdcccccccccc384000000000000036403333333333b339406666666666663d409a99999999993a400d"
    "000000000000007e14ae47e1fa5d40010000000000000060666666666606c00e00000000000000000000000000000001"
    "000000000000000200000000000000030000000000000004000000000000000500000000000000060000000000000007"
    "00000000000000080000000000000009000000000000000a000000000000000b000000000000000c000000000000000d"
    "000000000000000e00000000000000000000000000f87f00000000000037403333333333b3344066666666666632409a"
    "99999999993540cdcccccccc4c3940000000000080364033333333333334406666666666e637409a99999999193b40cd"
    "cccccccccc384000000000000036403333333333b339406666666666663d40ffffffffffffffff000000000000000000"
    "000000000000000e00000000000000010000000000000001000000000000000d00000000000000010100000000000000"
    "00000000000000000000000000000000000000000000000000000000007d14ae47e11a23404e15246b4c7b3d40010000"
    "00000000009a99999999993a40000000000000000000000000000000000e00000000000000430d24a4"
)

# An automatic model (12 training values) after 14 values at times 0..13
# (version 4), when the member of least running error forecast.
AUTO_V4 = bytes.fromhex(
    "5456464d0400000004000000000000006175746f00020000000000000002000000000000000000000000000000000000"
    "00000000ffffffffffffffff00000000000000000c000000000000000001000000000000000100000000000000000000"
    "00000000000000000000000000000e0000000000000000000000000000000d000000000000002944bc7f974d2e400000"
    "000000000000000000000000000002000000000000006a0d21436e5232400100000000000000b09ef60156ef0e400200"
    "0000000000000c000000000000000d000000000000000200000000000000cc871b0806b625407d9c3effc1912640ffff"
    "ffffffffffff000000000000000000000000000000000000000000000000010000000000000001000000000000000d00"
    "000000000000ac020000000000005456464d040000000c00000000000000686f6c745f77696e74657273000200000000"
    "000000020000000000000000010c000000000000000000000000ffffffffffffffff0000000000000000ffffffffffff"
    "ffff000100000000000000010000000000000000000000000000000000000000000000000e0000000000000000000000"
    "000000000d000000000000002944bc7f974d2e4000000000000000000e000000000000009a999999999924401165d112"
    "d384294085520ef28d842a40cb136ab134a624400a4c91f7381e20402e41e2575cdb2040f74de20a075d2640e9cb8332"
    "adf72b407fb7a73f7a272c40fb0951071f1e28408af2c568dc5d2340644eafb5c728234054f06583d76129402944bc7f"
    "974d2e400e00000000000000dfa1e96df78a4e4001000000000000002cec5d12a3af03400e0000000000000000000000"
    "000000000100000000000000020000000000000003000000000000000400000000000000050000000000000006000000"
    "000000000700000000000000080000000000000009000000000000000a000000000000000b000000000000000c000000"
    "000000000d000000000000000e00000000000000c8a138d6b9992440fbdd6c9a999924405d435dd6b2842940f65d4765"
    "87842a4095eb09275ba6244004649eaa561e20402bab1b8157db2040c0295ef4e25c26409d9a797788f72b4066427205"
    "79272c40583a7d7b391e28408060558cfb5d234095475a12c92823401ec924bbae612940ffffffffffffffff00000000"
    "0000000002000000000000000c00000000000000010000000000000001000000000000000d0000000000000001010000"
    "00000000001ea7e8482effef3f0000000000000000000000000000000000cc4dcb3e774d2e4000000000000000000100"
    "000000000000000000000000000000000000000000006285d96302000000000000008843810608792f40010000000000"
    "00002cec5d12a3af0340fd020000000000005456464d0400000005000000000000006172696d61000200000000000000"
    "020000000000000000000000000000000000000000000005000000ffffffff00000000020000000c0000000000000001"
    "0100000000000000010000000000000000000000000000000000000000000000000e0000000000000000000000000000"
    "000d000000000000002944bc7f974d2e4000000000000000000e000000000000009a999999999924401165d112d38429"
    "4085520ef28d842a40cb136ab134a624400a4c91f7381e20402e41e2575cdb2040f74de20a075d2640e9cb8332adf72b"
    "407fb7a73f7a272c40fb0951071f1e28408af2c568dc5d2340644eafb5c728234054f06583d76129402944bc7f974d2e"
    "400e00000000000000291d65afc22750400100000000000000b09ef60156ef0e400e0000000000000000000000000000"
    "000100000000000000020000000000000003000000000000000400000000000000050000000000000006000000000000"
    "000700000000000000080000000000000009000000000000000a000000000000000b000000000000000c000000000000"
    "000d000000000000000e000000000000007d9c3effc19126407d9c3effc19126407d9c3effc19126407d9c3effc19126"
    "407d9c3effc19126407d9c3effc19126407d9c3effc19126407d9c3effc19126407d9c3effc19126407d9c3effc19126"
    "407d9c3effc19126407d9c3effc19126407d9c3effc19126407d9c3effc1912640ffffffffffffffff00000000000000"
    "0002000000000000000c00000000000000010000000000000001000000000000000d0000000000000001000000000000"
    "000000000000017d9c3effc191264000000000000000000000000000000000c64a48ec66c110404a3c0b80ea06314000"
    "00000000000000000000000000000000000000000000000e000000000000000100000000000000000000000000000000"
    "00000000000000000000007d9c3effc19126400000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000b40f8e9102000000000000008e7ef4ea3dee30400100000000000000b09ef60156ef0e40ed"
    "020000000000005456464d04000000040000000000000062617473000200000000000000020000000000000000000000"
    "0000000000000000000000ffffffffffffffff0000000000000000ffffffffffffffff00010000000000000001000000"
    "0000000000000000000c00000000000000000000000e0000000000000000000000000000000d000000000000002944bc"
    "7f974d2e4000000000000000000e000000000000009a999999999924401165d112d384294085520ef28d842a40cb136a"
    "b134a624400a4c91f7381e20402e41e2575cdb2040f74de20a075d2640e9cb8332adf72b407fb7a73f7a272c40fb0951"
    "071f1e28408af2c568dc5d2340644eafb5c728234054f06583d76129402944bc7f974d2e400e00000000000000e48263"
    "6d14172e400100000000000000383244d901d4f43f0e0000000000000000000000000000000100000000000000020000"
    "000000000003000000000000000400000000000000050000000000000006000000000000000700000000000000080000"
    "000000000009000000000000000a000000000000000b000000000000000c000000000000000d000000000000000e0000"
    "0000000000cc2225e6c6112640f9f5c582aeb22440e17fb079fc912a40343dda188b3627406552f61871dd204034710f"
    "ba01c12140d4fee2800b65264000eebbd6a4e32a4029a2ae113c512b4033f784eeca9a2640acc7fe15cbac2240d28ee7"
    "49e5c22140cc871b0806b62540e2bd934417b32b40ffffffffffffffff000000000000000002000000000000000c0000"
    "0000000000010000000000000001000000000000000d0000000000000001000000000000f87f00000000000000000000"
    "02000000000000002d431cebe2361a3f0000000000000000000000000000000000000000000000000000000000000000"
    "02000000000000005fb8c033fadced3fd4360701c2e7ebbf00000000000000000400000000000000d73dd64d23122640"
    "0000000000000000a213614d547710405f6d6afefe7ffa3f0e00000000000000b3c1f76302000000000000009076e8dd"
    "794114400100000000000000383244d901d4f43f5a08375e"
)


@pytest.mark.parametrize("state, future, past", [
    (HOLT_WINTERS_V1, (28, 24.138659576300345), (10, 22.567363953470796)),
    (HOLT_WINTERS_V2, (28, 24.138659576300345), (10, 22.567363953470796)),
    (ARIMA_V2, (15, 26.6), (5, 25.3)),
])
def test_states_of_earlier_versions_still_load(state, future, past):
    old = native.ForecastingModel.__new__(native.ForecastingModel)
    old.__setstate__(state)
    assert old.is_initialized
    assert old.forecast_at(past[0]) == past[1]
    assert old.forecast_at(future[0]) == pytest.approx(future[1], rel=1e-12)
    again = pickle.loads(pickle.dumps(old))  # written at the current version
    assert again == old and again.forecast_at(future[0]) == old.forecast_at(future[0])
    if old.kind == "holt_winters":
        assert old.bounds_at(30, 0.9) == pytest.approx((26.932125152736806, 28.41204555266189), rel=1e-12)


def test_automatic_model_of_an_earlier_version_keeps_its_rule():
    old = native.ForecastingModel.__new__(native.ForecastingModel)
    old.__setstate__(AUTO_V4)
    assert old.is_initialized and old.parameters["member"] == 2
    assert old.forecast_at(33) == pytest.approx(10.634354921783531, rel=1e-12)
    again = pickle.loads(pickle.dumps(old))
    assert again == old and again.forecast_at(33) == old.forecast_at(33)
    for t in range(14, 40):
        again.update_model(t, 10.0 + 0.2 * t)
    assert again.is_initialized and np.isfinite(again.forecast_at(45))


def test_estimators_holding_engine_objects_have_a_repr():
    # scikit-learn's repr looks type(obj).__repr__ up in a dict, so it must hash.
    from sklearn.base import BaseEstimator
    from sklearn.pipeline import Pipeline

    class Holder(BaseEstimator):
        def __init__(self, model=None):
            self.model = model

        def fit(self, X, y=None):
            return self

        def transform(self, X):
            return X

    objects = [native.ForecastingModel("arima", {}), native.Interpolator("linear", 1, 1),
               native.SeasonPicker(0.0)]
    text = repr(Pipeline([(f"s{i}", Holder(o)) for i, o in enumerate(objects)]))
    assert "ForecastingModel('arima'" in text and "Interpolator('linear', 1, 1)" in text
    for o in objects:
        hash(type(o).__repr__)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_every_pickle_protocol_round_trips_or_refuses(protocol):
    # Protocols 0 and 1 must not try to build the extension's objects as their
    # base type (which aborted the interpreter), in any of its submodules.
    from tavori_ts_libs._native import series

    model = make("arima", min_training_data=20)
    model.update_model(np.arange(25), np.sin(np.arange(25.0)))
    assert pickle.loads(pickle.dumps(model, protocol=protocol)) == model
    for picklable in (native.Interpolator("linear", 2, 3), series.Pair(1, "a"), series.Observation(3, 2.5)):
        assert str(pickle.loads(pickle.dumps(picklable, protocol=protocol))) == str(picklable)
    for unpicklable in (model.is_initialized, native.SeasonPicker(0.0)):
        with pytest.raises(TypeError, match="pickle"):
            pickle.dumps(unpicklable, protocol=protocol)
