import collections

import numpy as np
import pandas as pd
import pytest

from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms import sparse_hawkes, sparse_hawkeslib
from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms.hawkes_inputs import tes
from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms.sparse_hawkes import (
    SparseHawkes, SparseHawkesInputDatatypeAdapter as Adapter, SparseHawkesNh)

FRAME = pd.DataFrame({"t": [3, 1, 2], "e": ["b", "a", "b"]})


@pytest.mark.parametrize("data,ts,val,times,types", [
    (FRAME, "t", "e", [3.0, 1.0, 2.0], ["b", "a", "b"]),
    (np.array([[0.5, 7], [1.5, 3]]), "0", "1", [0.5, 1.5], [7.0, 3.0]),
    (np.array([[0.5, 7], [1.5, 3]]), 1, 0, [7.0, 3.0], [0.5, 1.5]),
    (np.array([[0.5, 7], [1.5, 3]]), "-1", "0", [7.0, 3.0], [0.5, 1.5]),
    (((3, 1, 2), ("b", "a", "b")), "0", "1", [3.0, 1.0, 2.0], ["b", "a", "b"]),
    (collections.namedtuple("P", "t e")((3, 1), ("b", "a")), 0, 1, [3.0, 1.0], ["b", "a"]),
])
def test_from_data_forms(data, ts, val, times, types):
    got = Adapter.from_data(data, ts, val)
    assert isinstance(got, tuple) and len(got) == 2
    assert got[0].dtype == np.float64
    np.testing.assert_array_equal(got[0], times)
    np.testing.assert_array_equal(got[1], types)


def test_from_data_array_event_types_are_a_view():
    data = np.array([[0.5, 7.0], [1.5, 3.0]])
    ts, types = Adapter.from_data(data, 0, 1)
    data[:, :] = -1
    assert list(types) == [-1, -1] and list(ts) == [0.5, 1.5]


def test_from_data_tes_ignores_selectors():
    seq = tes()
    seq.set_ts([1.0, 2.0, 4.0])
    seq.set_eid(["a", "b", "a"])
    ts, types = Adapter.from_data(seq, "whatever", None)
    assert ts.shape == (3,) and types.shape == (3,)
    assert list(types) == ["a", "b", "a"]


@pytest.mark.parametrize("data", [[(1, 2), ("a", "b")], pd.Series([1, 2]), None])
def test_from_data_unsupported_type_names_the_accepted_forms(data):
    with pytest.raises(TypeError, match="DataFrame, a 2-D numpy array, a tuple of arrays, a tes"):
        Adapter.from_data(data, 0, 1)


def test_selector_errors():
    with pytest.raises(ValueError):
        Adapter.from_array(np.zeros((2, 2)), "ts", 1)
    with pytest.raises(KeyError):
        Adapter.from_dataframe(pd.DataFrame({0: [1.0], 1: ["a"]}), "0", 1)
    assert Adapter.from_multitimeseries(1, 2, 3) is None


def test_constructor_defaults_and_positions():
    m = SparseHawkes()
    assert SparseHawkes is SparseHawkesNh
    assert m.valid_keys == ["Nh", "sparse_level", "decayfunc", "prior", "itr_max", "err_threshold",
                            "reporting_interval", "nu_mu", "nu_beta", "nu_A", "epsilon", "a_mu", "b_mu",
                            "a_beta", "b_beta", "eta"]
    defaults = [None, 0.75, "power", "gg", 50, 0.0001, 10, 0.1, 0.1, 0.1, 0.01, 1.001, 0.01, 1.01, 0.01, 2]
    assert [getattr(m, k) for k in m.valid_keys] == defaults
    assert m.result is None and m.variable_names is None and m.weighted_causal_array is None
    assert not hasattr(m, "raw_weighted_causal_array")
    assert SparseHawkesNh(*range(16)).eta == 15


def _fake_result(event_list, n):
    k = len(event_list)
    return {
        "event_list": np.array(event_list),
        "learned_params": {"mu": np.arange(k) + 0.5, "beta": np.arange(k) + 10.0,
                           "A": np.arange(k * k, dtype=float).reshape(k, k),
                           "A_epsilon": -np.arange(k * k, dtype=float).reshape(k, k),
                           "qself": np.r_[np.nan, np.linspace(0.1, 0.9, n - 1)],
                           "qhist": np.arange(n * 2, dtype=float).reshape(n, 2), "loglik": [1.0]},
        "training_data": {"timestamps": np.arange(n, dtype=float), "event_types": np.array(["a"] * n)},
    }


@pytest.fixture
def recorded(monkeypatch):
    calls = []

    def fake(ts, types, nh, **kw):
        calls.append((ts, types, nh, kw))
        return _fake_result([7, 3, 5], len(ts))

    monkeypatch.setattr(sparse_hawkeslib, "SparseHawkesNh", fake)
    return calls


def test_fit_passes_settings_and_scaled_times(recorded):
    m = SparseHawkesNh()
    m.sparse_level = 0.6
    assert m.fit(pd.DataFrame({"timestamp": [1000, 2500, 4000], "value": [1, 2, 1]}), scaling_factor=1000) is m
    ts, types, nh, kw = recorded[0]
    np.testing.assert_array_equal(ts, [1.0, 2.5, 4.0])
    assert nh == 2 and m.effective_Nh == 2 and m.Nh is None
    assert kw["sparse_level"] == 0.6 and len(kw) == 15 and "Nh" not in kw
    SparseHawkesNh(Nh=3).fit((np.arange(11.0), np.zeros(11)), 0, 1)
    assert recorded[1][2] == 3


def test_queries_follow_event_list_order(recorded):
    m = SparseHawkesNh().fit((np.arange(4.0), np.zeros(4)), 0, 1)
    assert m.variable_names == ["7", "3", "5"]
    assert m.get_base_intensities()["7"] == 0.5
    assert m.get_decay_parameters()["5"] == 12.0
    assert m.get_weighted_causes("3") == {"3": {"7": 3.0, "3": 4.0, "5": 5.0}}
    assert m.get_weighted_causes("3", sparse=False)["3"]["5"] == -5.0
    everything = m.get_weighted_causes()
    assert list(everything) == ["7", "3", "5"] and all(len(v) == 3 for v in everything.values())
    with pytest.raises(ValueError):
        m.get_weighted_causes(3)
    assert np.isnan(m.get_instance_self_triggering_probability(0))
    np.testing.assert_array_equal(m.get_instance_triggering_probabilities(-1), [6.0, 7.0])


@pytest.mark.parametrize("query", [
    lambda m: m.get_weighted_causes(),
    lambda m: m.get_weighted_causes("a"),
    lambda m: m._get_single_variable_weighted_causes("a"),
    lambda m: m.get_base_intensities(),
    lambda m: m.get_decay_parameters(),
    lambda m: m.get_instance_triggering_probabilities(1),
    lambda m: m.get_instance_self_triggering_probability(1),
    lambda m: m.show_causal_triggers_of(1),
    lambda m: m.show_model(),
])
def test_queries_before_fit_raise_not_fitted_also_as_the_type_error_of_reading_none(query):
    from sklearn.exceptions import NotFittedError
    with pytest.raises(NotFittedError, match="This SparseHawkesNh is not fitted yet; call fit") as caught:
        query(SparseHawkesNh())
    assert isinstance(caught.value, TypeError)


def test_unknown_variable_name_lists_the_names(recorded):
    m = SparseHawkesNh().fit((np.arange(4.0), np.zeros(4)), 0, 1)
    with pytest.raises(ValueError, match="variable_name 3 is not a variable of the fitted model; .*'7', '3', '5'"):
        m.get_weighted_causes(3)


@pytest.mark.parametrize("times, scaling_factor, error, message", [
    (np.arange(5.0), np.inf, ValueError, r"scaling_factor must lie in \(0, inf\); got inf"),
    (np.arange(5.0), np.nan, ValueError, "scaling_factor must lie in"),
    (np.arange(5.0), 0.0, ValueError, "scaling_factor must lie in"),
    (np.arange(5.0), False, ValueError, "scaling_factor must lie in"),
    (np.arange(5.0), -2.0, ValueError, "scaling_factor must lie in"),
    (np.arange(5.0), "1000", TypeError, "scaling_factor must be a real number, not str"),
    (np.arange(5.0), None, TypeError, "scaling_factor must be a real number, not NoneType"),
    (np.arange(5.0), 1e300, ValueError, "divided by scaling_factor=1e.300 span 4e-300 time units for 5 events"),
    (np.arange(5.0) * 1e300, 1.0, ValueError, "a mean rate of 1e-300 events per unit"),
    (np.arange(5.0) * 1e300, 1e-10, ValueError, "divided by scaling_factor=1e-10 must be finite"),
    (np.zeros(5), 1.0, ValueError, "span 0 time units"),
])
def test_fit_refuses_scaled_times_it_cannot_represent(recorded, times, scaling_factor, error, message):
    with pytest.raises(error, match=message):
        SparseHawkesNh().fit((times, np.array(list("abab") + ["a"])), 0, 1, scaling_factor=scaling_factor)
    assert recorded == []


def test_scaling_factor_restores_times_of_any_usable_scale(recorded):
    SparseHawkesNh().fit((np.arange(5.0) * 1e12, np.zeros(5)), 0, 1, scaling_factor=1e12)
    SparseHawkesNh().fit((np.arange(5.0), np.zeros(5)), 0, 1, scaling_factor=np.float32(2))
    np.testing.assert_array_equal(recorded[0][0], np.arange(5.0))
    np.testing.assert_array_equal(recorded[1][0], np.arange(5.0) / 2)


def test_scaling_factor_true_divides_as_one(recorded):
    SparseHawkesNh().fit((np.arange(5.0), np.zeros(5)), 0, 1, scaling_factor=True)
    np.testing.assert_array_equal(recorded[0][0], np.arange(5.0))


def test_fit_rejects_history_beyond_events():
    with pytest.raises(ValueError, match=r"Nh must lie in \[0, N\]"):
        SparseHawkesNh(Nh=5).fit((np.arange(3.0), np.array(["a", "b", "a"])), 0, 1)


@pytest.mark.parametrize("data, ts, val, error, message", [
    (np.zeros((3, 2)), None, 1, TypeError,
     r"ts_column must be a position among the columns of the array \(an integer\), got None"),
    (np.zeros(3), "ts", 1, ValueError, "ts_column must be a position"),  # selectors come first
    (np.zeros((3, 2)), 0, 2, IndexError, "value_column must be a position among the 2 columns"),
    (np.zeros(3), 0, 1, IndexError, r"data as an array must be 2-D .* got 1 dimension"),
    ((np.arange(3.0), np.zeros(3)), 0, 5, IndexError, "value_column must be a position among the 2 items of the tuple"),
    ((np.array(["a", "b"]), np.zeros(2)), 0, 1, ValueError, "the time stamps must be numbers"),
    # the time stamps are read before the event-type position is looked at
    ((np.array(["a", "b"]), np.zeros(2)), 0, 5, ValueError, "the time stamps must be numbers"),
    (np.array([["a", "x"]]), 0, 5, ValueError, "the time stamps must be numbers"),
    ((np.array([1.0, {}], dtype=object), np.zeros(2)), 0, 1, TypeError, "the time stamps must be numbers"),
    ((np.array([1.0, None]), np.zeros(2)), 0, 1, TypeError, "None is no time stamp"),
    (tes(), 0, 1, TypeError, "None is no time stamp"),  # time stamps never stored
    (pd.DataFrame({"t": [1.0, {}], "e": [0, 1]}), "t", "e", TypeError, "the time stamps must be numbers"),
])
def test_adapter_names_a_wrong_position_or_time(data, ts, val, error, message):
    with pytest.raises(error, match=message):
        Adapter.from_data(data, ts, val)
