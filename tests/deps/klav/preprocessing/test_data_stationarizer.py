"""DataStationarizer: tests, false-discovery correction, decisions and transforms."""
import importlib.util
import logging
import sys

import numpy as np
import pytest

from tavori_ts_libs.deps.klav.preprocessing import transformer as T


@pytest.fixture
def fake_tests(monkeypatch):
    """Replace ADF and KPSS by tests that report the given p-values per column."""

    def install(adf_p, kpss_p):
        adf_iter, kpss_iter = iter(adf_p), iter(kpss_p)
        monkeypatch.setattr(T, "adfuller", lambda x, regression: (0.0, next(adf_iter)))

        def fake_kpss(x, regression):
            p = next(kpss_iter)
            if isinstance(p, Exception):
                raise p
            return (0.0, p, 0, {})

        monkeypatch.setattr(T, "kpss", fake_kpss)

    return install


def _fit(columns, n_columns=None):
    n_columns = n_columns or max(columns) + 1
    X = np.arange(20.0 * n_columns).reshape(20, n_columns)
    return T.DataStationarizer(feature_columns=columns, target_columns=[]).fit(X)


@pytest.mark.parametrize(
    "adf, kpss, expected",
    [(True, True, ["Differentiate"]), (True, False, ["Detrend"]),
     (False, True, ["Differentiate"]), (False, False, ["Detrend", "Differentiate"])],
)
def test_decision_rule(adf, kpss, expected):
    ds = T.DataStationarizer()
    first = ds._conclude_adf_and_kpss_results(adf_reject=np.bool_(adf), kpss_reject=kpss)
    assert first == expected
    assert ds._conclude_adf_and_kpss_results(adf, kpss) is not first


@pytest.mark.parametrize(
    "adf_p, kpss_p, expected",
    [
        ([0.001], [0.1], [["Detrend"]]),
        ([0.02], [0.01], [["Differentiate"]]),
        # step-up: 0.007 misses 0.006, but 0.011 meets 0.012 at sorted position 2
        ([0.007, 0.5], [0.011, 0.3], [["Differentiate"], ["Detrend", "Differentiate"]]),
    ],
)
def test_benjamini_yekutieli_over_all_p_values(fake_tests, adf_p, kpss_p, expected):
    fake_tests(adf_p, kpss_p)
    ds = _fit(list(range(len(adf_p))))
    assert ds.clm_index_ == list(range(len(adf_p)))
    assert ds.clm_decisions_ == expected


@pytest.mark.parametrize("adf_p, expected", [(0.001, ["Detrend"]), (0.5, ["Detrend", "Differentiate"])])
def test_kpss_failure_counts_as_p_value_one_and_warns(fake_tests, caplog, adf_p, expected):
    fake_tests([adf_p], [ValueError("too short")])
    with caplog.at_level(logging.WARNING, logger=T.LOGGER.name):
        ds = _fit([0])
    assert ds.clm_decisions_ == [expected]
    assert any(r.levelno == logging.WARNING and "KPSS" in r.getMessage() for r in caplog.records)


def test_fit_on_real_series():
    rng = np.random.default_rng(1)
    t = np.arange(300)
    X = np.column_stack([0.5 * t + rng.normal(size=300), rng.normal(size=300).cumsum(),
                         rng.normal(size=300), np.full(300, np.nan)])
    before = X.copy()
    ds = T.DataStationarizer(feature_columns=[0, 2], target_columns=[2, 1])
    assert ds.fit(X) is ds
    assert ds.clm_index_ == [0, 1, 2]  # each chosen column tested once
    assert ds.clm_decisions_[0] == ["Detrend"]
    assert "Differentiate" in ds.clm_decisions_[1]
    assert ds.clm_decisions_[2] == ["Detrend"]
    np.testing.assert_array_equal(ds.trainX_, before)
    assert not np.shares_memory(ds.trainX_, X)
    X[0, 0] = 99.0
    assert ds.trainX_[0, 0] == before[0, 0]


@pytest.mark.parametrize(
    "settings, X",
    [
        ({"feature_columns": [], "target_columns": []}, np.ones((20, 2))),  # nothing to test
        ({}, np.array([[np.nan], [1.0]] * 10)),
        ({}, np.ones((0, 1))),
    ],
)
def test_fit_rejects(settings, X):
    with pytest.raises(ValueError):
        T.DataStationarizer(**settings).fit(X)


def test_failed_fit_keeps_previous_state(monkeypatch):
    rng = np.random.default_rng(2)
    X = rng.normal(size=(60, 2)).cumsum(axis=0)
    ds = T.DataStationarizer([0], [1]).fit(X)
    state = (ds.trainX_.copy(), list(ds.clm_index_), [list(d) for d in ds.clm_decisions_])

    def broken(x, regression):
        raise RuntimeError("test failure")

    monkeypatch.setattr(T, "adfuller", broken)
    with pytest.raises(RuntimeError):
        ds.fit(X[:30] * 2)
    np.testing.assert_array_equal(ds.trainX_, state[0])
    assert ds.clm_index_ == state[1] and ds.clm_decisions_ == state[2]
    with pytest.raises(ValueError):
        ds.set_params(feature_columns=[], target_columns=[]).fit(X)
    np.testing.assert_array_equal(ds.trainX_, state[0])


def _fitted(decisions, train=None, skip_record=0):
    ds = T.DataStationarizer(feature_columns=list(range(len(decisions))), target_columns=[],
                             skip_record=skip_record)
    ds.clm_index_ = list(range(len(decisions)))
    ds.clm_decisions_ = decisions
    if train is not None:
        ds.trainX_ = np.asarray(train, dtype=float)
    return ds


@pytest.mark.parametrize(
    "column, decisions, expected",
    [
        ([1, 3, 5, 7], ["Detrend"], [0, 0, 0, 0]),
        ([1, 2, 4], ["Detrend"], [1 / 6, -1 / 3, 1 / 6]),
        ([1, 4, 9, 16], ["Differentiate"], [3, 5, 7]),
        ([1, 2, 4], ["Detrend", "Differentiate"], [-1 / 2, 1 / 2]),
        ([1, 2, 4], ["Differentiate", "Detrend"], [-1 / 2, 1 / 2]),
        ([5], ["Detrend"], [0]),
    ],
)
def test_single_column_actions(column, decisions, expected):
    X = np.array(column).reshape(-1, 1)  # integer input: detrended values must not be truncated
    out = _fitted([decisions])._transform(X)
    np.testing.assert_allclose(out[:, 0], expected, atol=1e-12)
    assert out.dtype == np.float64


def test_mixed_decisions_keep_untested_columns():
    X = np.array([[1, 1, 10], [4, 3, 20], [9, 5, 30], [16, 8, 40]], dtype=float)
    before = X.copy()
    out = _fitted([["Differentiate"], ["Detrend"]])._transform(X)
    np.testing.assert_allclose(out, [[3, -0.1, 20], [5, -0.4, 30], [7, 0.3, 40]], atol=1e-12)
    np.testing.assert_array_equal(X, before)


def test_skip_record():
    msg = "The Number of record to skip should be smaller than the length of time series data"
    with pytest.raises(Exception) as err:
        _fitted([["Detrend"]], skip_record=4)._transform(np.ones((4, 1)))
    assert type(err.value) is Exception and str(err.value) == msg
    out = _fitted([["Differentiate"]], skip_record=4)._transform(np.arange(4.0).reshape(-1, 1))
    np.testing.assert_array_equal(out[:, 0], [1, 1, 1])


def test_skip_record_fits_the_line_on_the_kept_rows():
    """Two disturbed leading rows are left out; the line fitted on the rest is subtracted everywhere."""
    t = np.arange(12.0)
    series = 3.0 * t + 2.0 + np.sin(t)
    series[:2] = [50.0, -40.0]
    slope, intercept = np.polyfit(t[2:], series[2:], 1)
    out = _fitted([["Detrend"]], skip_record=2)._transform(series.reshape(-1, 1))
    np.testing.assert_allclose(out[:, 0], series - (slope * t + intercept), rtol=1e-10, atol=1e-10)


@pytest.fixture
def fitted_stationarizer():
    train = np.column_stack([np.arange(10.0) ** 2, 2.0 * np.arange(10.0) + 1, np.arange(10.0)])
    return _fitted([["Differentiate"], ["Detrend"]], train=train)


def test_transform_joins_training_rows(fitted_stationarizer):
    ds = fitted_stationarizer
    train_before = ds.trainX_.copy()
    new = np.column_stack([np.arange(10.0, 15.0) ** 2, 2.0 * np.arange(10.0, 15.0) + 1,
                           np.arange(5.0)])
    new_before = new.copy()
    out = ds.transform(new)
    assert out.shape == (5, 3)
    joined = np.vstack([train_before, new])
    np.testing.assert_allclose(out[:, 0], np.diff(joined[:, 0])[-5:])
    np.testing.assert_allclose(out[:, 1], 0.0, atol=1e-9)
    np.testing.assert_array_equal(out[:, 2], new[:, 2])
    np.testing.assert_array_equal(ds.trainX_, train_before)
    np.testing.assert_array_equal(new, new_before)


def test_transform_with_lookback_rows(fitted_stationarizer):
    ds = fitted_stationarizer
    new = np.arange(24.0).reshape(8, 3) + 100.0
    out = ds.transform(new, is_lookback_appended=True, lookback_win=3)
    expected = ds._transform(np.vstack([ds.trainX_, new[3:]]))[-8:]
    np.testing.assert_allclose(out, expected)
    whole = ds.transform(new, is_lookback_appended=True, lookback_win=8)
    np.testing.assert_allclose(whole, ds._transform(ds.trainX_)[-8:])
    with pytest.raises(ValueError, match="value of lookback_win > 0"):
        ds.transform(new, is_lookback_appended=True, lookback_win=0)
    assert ds.transform(new, lookback_win=-5).shape == (8, 3)
    with pytest.raises(ValueError):
        ds.transform(np.ones((2, 2)))  # column count differs from the training matrix
    with pytest.raises(AttributeError):
        T.DataStationarizer().transform(np.ones((3, 1)))


def test_float32_series_stay_float32(fitted_stationarizer):
    X = np.random.default_rng(3).normal(size=(60, 2)).cumsum(axis=0).astype(np.float32)
    ds = T.DataStationarizer([0, 1], [0])
    out = ds.fit_transform(X, None)
    assert ds.trainX_.dtype == out.dtype == ds.transform(X[:5]).dtype == np.float32
    np.testing.assert_allclose(out, ds._transform(X.astype(np.float64)), rtol=1e-5, atol=1e-5)
    assert fitted_stationarizer.transform(np.ones((4, 3), dtype=np.float32)).dtype == np.float64


def test_fit_transform_drops_a_row_when_differencing():
    rng = np.random.default_rng(7)
    X = rng.normal(size=(80, 1)).cumsum(axis=0)
    ds = T.DataStationarizer()
    out = ds.fit_transform(X, None, ignored=True)
    assert "Differentiate" in ds.clm_decisions_[0]
    assert out.shape == (79, 1)
    np.testing.assert_allclose(out, ds._transform(X))
    with pytest.raises(TypeError):
        ds.fit_transform(X)


def test_module_loads_without_statsmodels(monkeypatch, caplog):
    for name in ("statsmodels", "statsmodels.tsa", "statsmodels.tsa.stattools",
                 "statsmodels.tsa.statespace.tools", "statsmodels.stats.multitest"):
        monkeypatch.setitem(sys.modules, name, None)
    spec = importlib.util.spec_from_file_location("_transformer_no_statsmodels", T.__file__)
    module = importlib.util.module_from_spec(spec)
    with caplog.at_level(logging.ERROR):
        spec.loader.exec_module(module)
    texts = [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR]
    assert texts == ["ImportError in function : statsmodels is not installed "]
    np.testing.assert_allclose(module.Log().transform(np.array([[1.0]])), [[np.log(2.0)]])
    with pytest.raises(NameError):
        module.DataStationarizer().fit(np.arange(30.0).reshape(-1, 1))
