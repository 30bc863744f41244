"""The native Hawkes fit and log-likelihood take their settings by keyword: a
keyword that is no setting is refused, never silently ignored."""
import numpy as np
import pytest

from tavori_ts_libs import _native

T = np.array([0.0, 0.5, 1.2, 2.0, 2.1, 3.5])
K = np.array([0, 1, 0, 1, 1, 0])


def _fit(**settings):
    return _native.hawkes.fit(T, K, 2, 2, **settings)


def _loglik(**settings):
    return _native.hawkes.loglik(T, K, 2, 2, np.full(2, 0.5), np.ones(2), np.full((2, 2), 0.1), **settings)


@pytest.mark.parametrize("call,name", [(_fit, "fit"), (_loglik, "loglik")])
@pytest.mark.parametrize("keyword", ["itr_mx", "decay_func", "nu_a", "sparse_level"])
def test_unknown_settings_are_a_type_error(call, name, keyword):
    with pytest.raises(TypeError, match=rf"{name}\(\) got an unexpected keyword argument '{keyword}'; "
                                        r"the settings are decayfunc, prior, eta, itr_max, .*, threads$"):
        call(**{keyword: 1})


def test_a_setting_that_is_no_number_is_a_type_error_naming_it():
    with pytest.raises(TypeError, match="err_threshold must be a real number, not str"):
        _fit(err_threshold="small")


def test_known_settings_take_effect():
    one = _fit(itr_max=1, err_threshold=0.0)
    three = _fit(itr_max=np.int64(3), err_threshold=np.float32(0.0), threads=1)
    assert one["iterations"] < three["iterations"] and len(one["loglik"]) < len(three["loglik"])
    assert np.isfinite(_loglik(decayfunc="exp", eta=1.0))


# Calls whose sizes pass the memory budget: each is refused before anything is
# allocated, naming the argument, the budget and the keyword that raises it.
OVERSIZED = {
    "2**31 types": ("fit(T, K, 2**31, 2)", "n_types = 2147483648 needs K x K matrices"),
    "2**62 types": ("fit(T, K, 2**62, 2)", "n_types = 4611686018427387904 needs K x K matrices"),
    "16,000 types": ("fit(T, K, 16_000, 2, threads=1)", "n_types = 16000 needs K x K matrices of 18.4 GB"),
    "history of 30,000 by 30,000": ("fit(np.arange(30_000.0), np.zeros(30_000, np.int64), 1, 29_999)",
                                    "the history matrix of 30000 events by nh = 29999 needs 7.2 GB"),
    "log-likelihood of 2**31 types": ("loglik(T, K, 2**31, 2, np.ones(2), np.ones(2), np.ones((2, 2)))",
                                      "n_types = 2147483648 needs K x K matrices"),
}


@pytest.mark.parametrize("case", OVERSIZED)
def test_sizes_past_the_budget_are_refused_before_allocating(in_child, case):
    call, message = OVERSIZED[case]
    out = in_child(f"""
        import numpy as np
        from tavori_ts_libs import _native
        T = np.array({T.tolist()})
        K = np.array({K.tolist()})
        try:
            _native.hawkes.{call}
        except ValueError as exc:
            print(exc)
    """, memory_gb=1)
    assert out.startswith(message)
    assert "above max_bytes = 2147483648 (2.15 GB)" in out and "raise the budget with a larger max_bytes" in out


def test_max_bytes_raises_or_lowers_the_budget():
    needed = 2 * 2 * 8 * (1 + 8)  # K x K doubles, one thread and eight more matrices
    with pytest.raises(ValueError, match=rf"needs K x K matrices .* above max_bytes = {needed - 1} "):
        _fit(threads=1, max_bytes=needed - 1)
    assert np.isfinite(_fit(threads=1, max_bytes=needed)["loglik"][-1])
    with pytest.raises(ValueError, match="max_bytes must be at least 1, got 0"):
        _fit(max_bytes=0)
