"""KLAVTimeSeriesEstimator: multi-step, recursive and interval prediction; the
flatten-window ensemblers."""
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.linear_model import LinearRegression

from tavori_ts_libs.klav.estimators.regression.ensemble_builder import BlendRegressor
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import (
    DifferenceFlatWindowEnsembler,
    FlatWindowEnsembler,
    KLAVTimeSeriesEstimator,
    LocalizedFlatWindowEnsembler,
)
from tavori_ts_libs.klav.estimators.utils import series_prep
from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import (
    DifferenceFlatten,
    DifferenceFlattenX,
    Flatten,
    LocalizedFlatten,
    LocalizedFlattenX,
)
from tavori_ts_libs.utils.messages.messages import Messages

TINY = dict(total_execution_time=0.02, execution_time_per_pipeline=0.01, dag_granularity="tiny",
            n_jobs=1)


@pytest.fixture
def series():
    t = np.arange(50.0)
    return np.c_[5 + np.sin(t / 3) + 0.02 * t, 3 + np.cos(t / 4), np.zeros(50)]


def blend(n_leaders=1, n_copies=5):
    return BlendRegressor(stages=[[LinearRegression()]], total_execution_time=0.02,
                          execution_time_per_pipeline=0.01, cv=2,
                          n_leaders_for_ensemble=n_leaders,
                          n_estimators_for_pred_interval=n_copies)


def estimator(step, final=None, targets=(0, 1), features=None, **kw):
    targets = list(targets)
    features = targets if features is None else list(features)
    return KLAVTimeSeriesEstimator([("w", step), ("r", final or LinearRegression())], features,
                                   targets, lookback_win=step.lookback_win,
                                   pred_win=step.pred_win, **kw)


def recursive(lookback=5, steps=3, step_class=Flatten, **kw):
    return estimator(step_class([0, 1], [0, 1], lookback_win=lookback), **kw,
                     multistep_prediction_strategy="recursive", multistep_prediction_win=steps)


def hand_recursion(model, window, steps, targets=(0, 1)):
    """Recursive forecast with a fitted least-squares model on flattened windows."""
    window = window.copy()
    out = []
    for _ in range(steps):
        pred = model.predict(window[:, list(targets)].ravel()[None])[0]
        out.append(pred)
        row = np.zeros(window.shape[1])
        row[list(targets)] = pred
        window = np.vstack([window[1:], row])
    return np.array(out)


# --------------------------------------------------------------------------
# Multi-step forecasts and sliding windows
# --------------------------------------------------------------------------

def test_pred_win_above_one_forecasts_pred_win_steps(series):
    est = estimator(Flatten([0, 1], [0, 1], lookback_win=4, pred_win=3)).fit(series)
    rows = np.array([series[i - 4:i, :2].ravel() for i in range(4, 48)])
    targets = np.array([series[i:i + 3, :2].ravel() for i in range(4, 48)])
    model = LinearRegression().fit(rows, targets)
    expected = model.predict(series[-4:, :2].ravel()[None]).reshape(3, 2)
    np.testing.assert_allclose(est.predict(series), expected, rtol=1e-10)


def test_multioutput_forecast_and_sliding_windows(series):
    step = LocalizedFlatten([0, 1], [0, 1], lookback_win=4, pred_win=3)
    est = estimator(step, multistep_prediction_strategy="multioutput",
                    multistep_prediction_win=2).fit(series)
    rows = np.array([series[i - 4:i, j] for i in range(4, 48) for j in (0, 1)])
    targets = np.array([series[i:i + 3, j] for i in range(4, 48) for j in (0, 1)])
    model = LinearRegression().fit(rows, targets)
    block = series[:20]
    windows = [(i, j) for i in range(4, 18) for j in (0, 1)]
    per_series = model.predict(np.array([block[i - 4:i, j] for i, j in windows]))
    expected = per_series.reshape(14, 2, 3).transpose(0, 2, 1).reshape(-1, 2)
    out = est.predict(block, prediction_type="sliding_window")
    assert out.shape == (42, 2)
    np.testing.assert_allclose(out, expected, rtol=1e-10)
    forecast = est.predict(block)
    np.testing.assert_allclose(forecast, model.predict(block[-4:, :2].T).T[:2], rtol=1e-10)
    est.multistep_prediction_win = 4
    with pytest.raises(ValueError, match="multistep_prediction_win"):
        est.predict(block)


def test_multioutput_with_pred_win_one_is_the_sliding_window(series):
    est = estimator(Flatten([0, 1], [0, 1], lookback_win=4),
                    multistep_prediction_strategy="multioutput").fit(series)
    a = est._use_multioutput_version_of_multi_step_sliding_window(series)
    b = est.predict_sliding_window(series)
    assert a.shape == b.shape and all(v is None for v in a[:4].ravel())
    np.testing.assert_allclose(a[4:].astype(float), b[4:].astype(float))


def test_recursive_sliding_windows_match_hand_recursion(series):
    est = recursive().fit(series)
    assert not hasattr(est, "is_recursive_multi_step_sliding")
    rows = np.array([series[i - 5:i, :2].ravel() for i in range(5, 50)])
    model = LinearRegression().fit(rows, series[5:, :2])
    block = series[:20]
    out = est.predict_multi_step_sliding_window(block)
    assert out.shape == (39, 2) and est.is_recursive_multi_step_sliding is False
    for k in (0, 6, 12):
        np.testing.assert_allclose(out[3 * k:3 * k + 3], hand_recursion(model, block[k:k + 5], 3),
                                   rtol=1e-10)
    assert est.predict_multi_step_sliding_window(block[:7]).shape == (0, 2)


def test_forecasts_from_other_threads_during_a_recursive_sliding_window_run(series):
    est = recursive().fit(series)
    expected = est.predict(series)
    seen = []

    def forecast_inside_the_run(*args, **kwargs):
        del est._recursive_forecasts  # once: the forecast below recurses too
        with ThreadPoolExecutor(1) as pool:
            seen.append(pool.submit(est.predict, series).result())
        return est._recursive_forecasts(*args, **kwargs)

    est._recursive_forecasts = forecast_inside_the_run
    est.predict_multi_step_sliding_window(series[:20])
    assert seen[0].shape == (3, 2)
    np.testing.assert_array_equal(seen[0], expected)


@pytest.mark.parametrize("step_class, encode", [(Flatten, False), (DifferenceFlatten, False),
                                                (LocalizedFlatten, True)])
def test_batched_recursion_equals_per_window_chains(series, step_class, encode):
    est = recursive(step_class=step_class, multivariate_column_encoding=encode,
                    data_transformation_scheme="log").fit(series)
    batched = est.predict_multi_step_sliding_window(series)
    chains = np.vstack([est.predit_recursive_multi_step(series[i - 5:i])
                        for i in range(5, 48)])
    np.testing.assert_allclose(batched, chains, rtol=1e-12)
    np.testing.assert_allclose(est.predict(series[:30]), chains[75:78], rtol=1e-12)


def test_recursive_forecast_through_predict(series):
    est = recursive(steps=4, store_lookback_history=True).fit(series)
    expected = est.predit_recursive_multi_step(series[-5:])
    assert expected.shape == (4, 2)
    np.testing.assert_allclose(est.predict(), expected)
    np.testing.assert_allclose(est.predict(series), expected)


@pytest.mark.parametrize("owner, name", [("step", "transform"), ("model", "predict")])
def test_methods_set_on_the_objects_forecast_window_by_window(series, owner, name):
    est = recursive().fit(series)
    reference = recursive().fit(series)
    target = est.transformer_steps[0] if owner == "step" else est.estimator
    calls = []

    def counted(rows, own=getattr(target, name)):
        calls.append(len(rows))
        return own(rows)

    setattr(target, name, counted)
    np.testing.assert_allclose(est.predict_multi_step_sliding_window(series[:20]),
                               reference.predict_multi_step_sliding_window(series[:20]))
    # 13 windows of 5 rows, 3 steps each: one block (window and horizon row) per call
    assert calls == [6 if owner == "step" else 1] * (13 * 3)


class _CountedCalls(KLAVTimeSeriesEstimator):
    """Counts its forecasts and sliding-window predictions (the block lengths)."""

    def predict(self, X=None, supporting_features=None, prediction_type=None):
        self.calls.append("predict")
        return super().predict(X, supporting_features, prediction_type)

    def predict_sliding_window(self, X):
        self.calls.append(len(X))
        return super().predict_sliding_window(X)


# a recursive forecast predicts each step at the sliding window after the
# window (look-back plus the horizon row), the forecast itself called once; a
# window's recursion (the sliding windows) forecasts each step through predict
@pytest.mark.parametrize("call, calls", [
    pytest.param(lambda est, X: est.predict(X), ["predict", 6, 6, 6], id="forecast"),
    pytest.param(lambda est, X: est.predit_recursive_multi_step(X[-5:]),
                 ["predict", 6] * 3, id="window"),
])
def test_a_class_s_own_recursion_calls(series, call, calls):
    est = _CountedCalls([("w", Flatten([0, 1], [0, 1], lookback_win=5)),
                         ("r", LinearRegression())], [0, 1], [0, 1], lookback_win=5,
                        multistep_prediction_strategy="recursive",
                        multistep_prediction_win=3).fit(series)
    reference = recursive().fit(series)
    est.calls = []
    np.testing.assert_allclose(call(est, series[:30]), call(reference, series[:30]))
    assert est.calls == calls


def test_recursive_errors(series):
    est = recursive().fit(series)
    with pytest.raises(Exception) as err:
        est.predit_recursive_multi_step(series[:6])
    assert str(err.value) == Messages.get_message("5", "6", message_id="TAVORITSLIBS0048E")
    est.pred_win = 2
    with pytest.raises(Exception, match="TAVORITSLIBS0049E"):
        est.predit_recursive_multi_step(series[:5])
    for bad in ("Recursive", None):
        est = recursive().fit(series)
        est.multistep_prediction_strategy = bad
        with pytest.raises(Exception, match="TAVORITSLIBS0051E"):
            est.predict_multi_step_sliding_window(series)
    est = recursive().fit(series)
    est.lookback_win = 0
    with pytest.raises(Exception, match="TAVORITSLIBS0051E"):
        est.predict_multi_step_sliding_window(series)


@pytest.mark.parametrize("features, look_ahead", [([0, 1, 2], None), ([0, 1], [2])])
def test_recursion_refuses_exogenous_pipelines(series, features, look_ahead):
    step = Flatten(features, [0, 1], look_ahead_fcol_index=look_ahead, lookback_win=5)
    est = estimator(step, features=features, look_ahead_fcolumns=look_ahead,
                    multistep_prediction_strategy="recursive", multistep_prediction_win=3,
                    store_lookback_history=True)
    est.fit(series)
    calls = (lambda: est.predict(series, supporting_features=np.ones((1, 1))),
             lambda: est.predit_recursive_multi_step(series[:5]),
             lambda: est.predict_multi_step_sliding_window(series))
    for call in calls:
        with pytest.raises(Exception, match="TAVORITSLIBS0050E"):
            call()
    est.multistep_prediction_win = 1
    assert est.predit_recursive_multi_step(series[:5]).shape == (1, 2)


# --------------------------------------------------------------------------
# Prediction intervals
# --------------------------------------------------------------------------

def test_intervals_need_an_ensemble(series):
    est = estimator(Flatten([0], [0], lookback_win=4), targets=[0]).fit(series)
    with pytest.raises(Exception, match="TAVORITSLIBS0053E"):
        est.predict_proba(series)
    single = estimator(Flatten([0], [0], lookback_win=4), blend(1, 1), targets=[0]).fit(series)
    with pytest.raises(Exception, match="TAVORITSLIBS0052E") as err:
        single.predict_proba(series)
    assert "TAVORITSLIBS0052E" in str(err.value.__cause__)


def test_interval_bounds_surround_forecast(series):
    est = estimator(DifferenceFlatten([0], [0], lookback_win=4), blend(), targets=[0],
                    data_transformation_scheme="log").fit(series)
    bounds = est.predict_proba(series[:12])
    assert bounds.shape == (1, 9, 2)
    assert np.all(bounds[..., 0] <= bounds[..., 1])
    forecast = est.predict(series[:12])[0, 0]
    assert bounds[0, -1, 0] <= forecast <= bounds[0, -1, 1]
    assert 4 < forecast < 8


def test_multi_step_interval_layout(series):
    est = estimator(LocalizedFlatten([0, 1], [0, 1], lookback_win=4, pred_win=3),
                    blend(), multistep_prediction_strategy="multioutput",
                    multistep_prediction_win=3).fit(series)
    bounds = est.predict_proba(series[:4])
    assert bounds.shape == (6, 1, 2)
    point = est.predict(series[:4]).ravel()
    assert np.all(bounds[:, 0, 0] <= point + 1e-9) and np.all(point <= bounds[:, 0, 1] + 1e-9)


@pytest.mark.parametrize("strategy, steps, placeholders", [
    (None, 1, 1),
    (None, 2, 2),
    ("Recursive", 3, 3),          # not the recursive strategy
    ("multioutput", 5, 3),        # never more than pred_win: no window read from placeholders
])
def test_interval_placeholder_rows(series, strategy, steps, placeholders):
    est = estimator(LocalizedFlatten([0, 1], [0, 1], lookback_win=4, pred_win=3), blend(),
                    multistep_prediction_strategy=strategy,
                    multistep_prediction_win=steps).fit(series)
    bounds = est.predict_proba(series[:10])
    # the windows of 10 rows and the placeholders: 4 look-back rows and 3 targets each
    assert bounds.shape == (6, 10 + placeholders - 4 - 3 + 1, 2)


def test_recursive_intervals(series):
    est = recursive(lookback=4, final=blend()).fit(series)
    bounds = est.predict_proba(series[:4])
    assert bounds.shape == (6, 1, 2) and not hasattr(est, "recursive_cnt")
    # a longer input: the steps follow its last window, as its forecast does
    np.testing.assert_array_equal(est.predict_proba(series[:20]), est.predict_proba(series[16:20]))
    point = est.predict(series[:4])
    np.testing.assert_allclose(bounds[2:4, 0, :].mean(axis=1), point[1], rtol=0.05)
    with pytest.raises(Exception, match="TAVORITSLIBS0047E"):
        est.predict_proba(series[:2])
    assert not hasattr(est, "recursive_cnt")


def test_recursive_intervals_from_two_threads_run_one_after_the_other(series):
    est = recursive(lookback=4, final=blend()).fit(series)
    expected = est.predict_proba(series[:4])
    other = []
    second = threading.Thread(target=lambda: other.append(est.predict_proba(series[:4])))

    def helper_with_a_second_caller(X):
        del est._recursive_predict_proba_helper
        second.start()
        second.join(0.2)  # it waits for this run to end, however long it is given
        return est._recursive_predict_proba_helper(X)

    est._recursive_predict_proba_helper = helper_with_a_second_caller
    np.testing.assert_array_equal(est.predict_proba(series[:4]), expected)
    second.join()
    np.testing.assert_array_equal(other[0], expected)
    assert not hasattr(est, "recursive_cnt")


def test_transformer_helper_regroups_series_rows():
    est = KLAVTimeSeriesEstimator([], [0, 1], [0, 1])
    rows = np.arange(15.0).reshape(5, 3)
    np.testing.assert_array_equal(est._transformer_helper(rows),
                                  [[0, 3, 1, 4, 2, 5], [6, 9, 7, 10, 8, 11]])


# --------------------------------------------------------------------------
# Flatten-window ensemblers
# --------------------------------------------------------------------------

def test_flat_window_ensembler_defaults_and_name():
    est = FlatWindowEnsembler([0], [0], 3, 1, n_jobs=1)
    assert est.time_column == -1
    assert (est.total_execution_time, est.execution_time_per_pipeline) == (2, 1)
    assert est.dag_granularity == "default" and est.ensemble_type == "voting"
    assert est.n_leaders_for_ensemble == 5 and est.n_estimators_for_pred_interval == 30
    assert est.look_ahead_fcolumns == [] and est.steps[0][1].look_ahead_fcol_index == []
    assert [name for name, _ in est.steps] == ["Flatten", "AutoEnsemble"]
    assert isinstance(est.steps[1][1], BlendRegressor) and est.name() == "FlatWindowEnsembler"
    assert LocalizedFlatWindowEnsembler([0], [0], 3, 1).name() == "LocalizedFlatWindowEnsembler"
    assert DifferenceFlatWindowEnsembler([0], [0], 3, 1).name() == "DifferenceFlatWindowEnsembler"
    positional = [[0], [0], 3, 1, -1, False, None, 2, 1, "default", "spark_node_random_search",
                  5, 30, 1.0, None, 1, "voting", True]
    assert FlatWindowEnsembler(*positional).store_lookback_history is True
    assert LocalizedFlatWindowEnsembler(*positional).multivariate_column_encoding is True


@pytest.mark.parametrize("n_targets, pred_win, doubled", [(20, 100, True), (19, 100, False),
                                                          (20, 99, False)])
def test_budget_rule(n_targets, pred_win, doubled):
    """The search gets doubled budgets; the settings keep the values given, so
    that the ensembler can be cloned."""
    est = FlatWindowEnsembler(list(range(n_targets)), list(range(n_targets)), 2, pred_win,
                              n_jobs=1)
    assert (est.execution_time_per_pipeline, est.total_execution_time) == (1, 2)
    search = est.steps[1][1].auto_regression
    budgets = (2, 4) if doubled else (1, 2)
    assert (search.execution_time_per_pipeline, search.total_execution_time) == budgets
    per_series = LocalizedFlatWindowEnsembler(list(range(n_targets)), list(range(n_targets)), 2,
                                              pred_win, n_jobs=1)
    assert per_series.total_execution_time == 2


@pytest.mark.parametrize("cls, n_targets, pred_win, n_jobs, expected", [
    (FlatWindowEnsembler, 2, 1, -1, 2),
    (FlatWindowEnsembler, 3, 4, -1, 7),
    (LocalizedFlatWindowEnsembler, 3, 1, -1, 1),
    (FlatWindowEnsembler, 2, 1, 0, 1),
])
def test_job_count(monkeypatch, cls, n_targets, pred_win, n_jobs, expected):
    monkeypatch.setattr(series_prep, "cpu_count", lambda: 8)
    columns = list(range(n_targets))
    assert cls(columns, columns, 2, pred_win, n_jobs=n_jobs).n_jobs == expected


@pytest.mark.parametrize("features, targets, look_ahead, chosen", [
    ([0, 1], [0, 1], None, "plain"),
    ([0, 1], [0, 1], [2], "exogenous"),
    ([0, 1, 2], [0, 1], None, "exogenous"),
])
@pytest.mark.parametrize("cls, plain, exogenous", [
    (LocalizedFlatWindowEnsembler, LocalizedFlatten, LocalizedFlattenX),
    (DifferenceFlatWindowEnsembler, DifferenceFlatten, DifferenceFlattenX),
])
def test_per_series_flattener_choice(series, features, targets, look_ahead, chosen, cls, plain,
                                     exogenous):
    est = cls(features, targets, 4, 1, look_ahead_fcolumns=look_ahead, **TINY)
    name, step = est.steps[0]
    assert name == plain.__name__
    assert type(step) is (plain if chosen == "plain" else exogenous)


@pytest.mark.parametrize("cls", [LocalizedFlatWindowEnsembler, DifferenceFlatWindowEnsembler])
def test_per_series_ensembler_renumbered_with_reordered_features_fits(series, cls):
    """The plain flattener refuses reordered feature columns when constructed,
    but a fit after `_adjust_indices` gives it the target columns."""
    est = cls([0, 1], [0, 1], 4, 1, **TINY)
    est._adjust_indices(target_columns=[0, 1], feature_columns=[1, 0])
    est.fit(series)
    assert est.steps[0][1].feature_col_index == [0, 1]
    assert est.predict(series).shape == (1, 2)


def test_ensembler_set_params_and_adjust_indices():
    est = LocalizedFlatWindowEnsembler([0, 1], [0, 1], 4, 1, n_jobs=1)
    assert est.set_params("anything", lookback_win=6) is est
    assert est.lookback_win == 6 and est.steps[0][1].lookback_win == 6
    est._adjust_indices(target_columns=[0, 1], feature_columns=[1, 0])
    assert est.feature_columns == [1, 0] and est.steps[0][1].feature_col_index == [0, 1]
    flat = FlatWindowEnsembler([3, 4], [3, 4], 4, 1, n_jobs=1)
    flat._adjust_indices([0, 1], [0, 1])
    step = flat.steps[0][1]
    assert step.target_col_index == [0, 1] and step.feature_col_index == [0, 1]


def test_flat_window_ensembler_end_to_end(series):
    est = FlatWindowEnsembler([0, 1], [0, 1], 4, 1, n_leaders_for_ensemble=2,
                              n_estimators_for_pred_interval=3, store_lookback_history=True,
                              **TINY)
    copy = clone(est)
    assert copy.get_params()["estimator"] is None and type(copy.steps[0][1]) is Flatten
    est.fit(series[:40])
    forecast = est.predict()
    assert forecast.shape == (1, 2)
    # the search is time-budgeted, so its choice (and accuracy) varies with machine load
    low, high = series[:40, :2].min(axis=0) - 1, series[:40, :2].max(axis=0) + 1
    assert np.all((low < forecast) & (forecast < high))
    bounds = est.predict_proba(series[36:40])
    assert bounds.shape == (2, 1, 2) and np.all(bounds[..., 0] <= bounds[..., 1])


@pytest.mark.parametrize("rows, fragment", [
    (2, "TAVORITSLIBS0047E"),   # the point forecast's own refusal comes first
    (4, "multistep_prediction_win must be at least 1"),
])
def test_recursive_intervals_without_steps(series, rows, fragment):
    est = recursive(lookback=4, final=blend()).fit(series)
    est.multistep_prediction_win = 0
    with pytest.raises(Exception, match=fragment):
        est.predict_proba(series[:rows])
    assert not hasattr(est, "recursive_cnt")
