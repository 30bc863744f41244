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
