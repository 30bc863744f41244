"""Windowed estimators and ensemblers: settings changed after construction take
effect, every construction survives cloning, bad input is refused with a clear
error, the fitted state follows scikit-learn's conventions and a finished
search is reproducible."""
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression
from sklearn.utils.validation import check_is_fitted

from tavori_ts_libs.klav.estimators.regression.ensemble_builder import BlendRegressor
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import (
    DifferenceFlatWindowEnsembler,
    FlatWindowEnsembler,
    KLAVTimeSeriesEstimator,
    LocalizedFlatWindowEnsembler,
)
from tavori_ts_libs.klav.joint_optimizers.utils import regression_dag
from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import (
    DifferenceFlatten,
    Flatten,
    LocalizedFlatten,
)

ENSEMBLERS = [FlatWindowEnsembler, DifferenceFlatWindowEnsembler, LocalizedFlatWindowEnsembler]
# A search that finishes well inside its budget: one pipeline option, one model.
QUICK = dict(total_execution_time=0.2, execution_time_per_pipeline=0.1, dag_granularity="tiny",
             n_jobs=1, n_leaders_for_ensemble=1, n_estimators_for_pred_interval=1,
             execution_platform="single_node_random_search")


@pytest.fixture
def series():
    t = np.arange(60.0)
    return np.c_[5 + np.sin(t / 3) + 0.02 * t, 3 + np.cos(t / 4)]


def plain(lookback_win=4, **kw):
    return KLAVTimeSeriesEstimator([("w", Flatten([0, 1], [0, 1], lookback_win=4)),
                                    ("r", LinearRegression())], [0, 1], [0, 1],
                                   lookback_win=lookback_win, **kw)


def test_pred_win_set_after_construction_forecasts_like_one_built_with_it(series):
    changed = FlatWindowEnsembler([0, 1], [0, 1], 4, 1, **QUICK)
    changed.set_params(pred_win=4, AutoEnsemble__num_options_per_pipeline_for_random_search=1)
    built = FlatWindowEnsembler([0, 1], [0, 1], 4, 4, **QUICK)
    built.set_params(AutoEnsemble__num_options_per_pipeline_for_random_search=1)
    forecast = changed.fit(series).predict(series)
    assert forecast.shape == (4, 2) and changed.steps[0][1].pred_win == 4
    np.testing.assert_array_equal(forecast, built.fit(series).predict(series))


@pytest.mark.parametrize("flatten", [Flatten, LocalizedFlatten, DifferenceFlatten])
def test_pred_win_set_on_an_estimator_reaches_its_window_step(flatten):
    """The window step cuts targets for every step predicted, as in an estimator built with them."""
    t = np.arange(120.0)
    X = np.c_[3 * np.sin(t / 20), 2 + np.cos(t / 15)]

    def build(pred_win):
        return KLAVTimeSeriesEstimator([("w", flatten([0, 1], [0, 1], lookback_win=8, pred_win=pred_win)),
                                        ("r", LinearRegression())], [0, 1], [0, 1],
                                       lookback_win=8, pred_win=pred_win)

    changed = build(1).set_params(pred_win=4)
    assert changed.steps[0][1].pred_win == 4
    np.testing.assert_allclose(changed.fit(X).predict(X), build(4).fit(X).predict(X), rtol=1e-12)


@pytest.mark.parametrize("make", [
    plain,
    lambda: LocalizedFlatWindowEnsembler([0, 1], [0, 1], 4, 1, **dict(
        QUICK, total_execution_time=0.005, execution_time_per_pipeline=0.005)),
])
def test_pred_win_changed_after_fit_needs_a_new_fit(series, make):
    """The model predicts the fitted steps: a forecast for more would hold
    predictions of windows that end in placeholder rows."""
    est = make().fit(series)
    # a strategy, so that the multi-step prediction's own check passes
    est.set_params(pred_win=3, multistep_prediction_strategy="multioutput")
    calls = [lambda: est.predict(series), lambda: est.predict_sliding_window(series),
             lambda: est.predict_multi_step_sliding_window(series), lambda: est.score(series)]
    if isinstance(est.estimator, BlendRegressor):  # else intervals are refused first (0053E)
        calls.append(lambda: est.predict_proba(series))
    for call in calls:
        with pytest.raises(ValueError, match="pred_win is 3, .* fitted with pred_win 1"):
            call()
    assert est.fit(series).predict(series).shape == (3, 2)


@pytest.mark.parametrize("cls", ENSEMBLERS)
@pytest.mark.parametrize("key, value, search_key, expected", [
    ("total_execution_time", 0.004, "total_execution_time", 0.004),
    ("execution_time_per_pipeline", 0.001, "execution_time_per_pipeline", 0.001),
    ("execution_platform", "single_node_intelligent_search", "execution_platform",
     "single_node_intelligent_search"),
    ("n_leaders_for_ensemble", 2, None, 2),
    ("dag_granularity", "regression_chain_tiny", "stages",
     regression_dag.regression_chain_tiny_dag),
])
def test_search_settings_set_after_construction_reach_the_search(series, cls, key, value,
                                                                  search_key, expected):
    est = cls([0, 1], [0, 1], 4, 1, **dict(QUICK, total_execution_time=0.005,
                                           execution_time_per_pipeline=0.002))
    # a step setting the ensembler does not decide survives the rebuild at fit
    est.set_params(**{key: value}, AutoEnsemble__cv=2)
    est.fit(series)
    regressor = est.estimator
    assert regressor is est.steps[1][1] and est.named_steps["AutoEnsemble"] is regressor
    assert regressor.cv == 2 and regressor.auto_regression.cv == 2
    if search_key is None:
        assert getattr(regressor, key) == expected
    else:
        assert getattr(regressor.auto_regression, search_key) is expected


@pytest.mark.parametrize("make", [
    lambda: FlatWindowEnsembler(list(range(20)), list(range(20)), 2, 100),
    lambda: FlatWindowEnsembler([0], [0], 3, 300, n_jobs=300),
    lambda: FlatWindowEnsembler([0, 1], [0, 1], [2, 3], 1, n_jobs=0, look_ahead_fcolumns=[2]),
    lambda: DifferenceFlatWindowEnsembler(list(range(20)), list(range(20)), 2, 100),
    lambda: LocalizedFlatWindowEnsembler([0, 1, 2], [0, 1], 3, 2, n_jobs=-1,
                                         multivariate_column_encoding=True),
    lambda: plain(data_transformation_scheme="log"),
], ids=["20-targets-pred_win-100", "jobs-equal-outputs", "look-ahead", "difference",
        "localized-exogenous", "plain"])
def test_every_construction_survives_clone_params_round_trip_and_repr(make):
    est = make()
    copy = clone(est)
    params = est.get_params(deep=False)
    for key, value in copy.get_params(deep=False).items():
        if key not in ("steps", "estimator"):
            assert value == params[key], key
    again = clone(copy.set_params(**{k: v for k, v in params.items()
                                     if k not in ("steps", "estimator")}))
    assert type(again) is type(est)
    assert repr(est).startswith(type(est).__name__ + "(") and str(copy)


@pytest.mark.parametrize("make, X, text", [
    (lambda: FlatWindowEnsembler([0], [0], 3, 1, **QUICK), None, "X must be a series matrix"),
    (lambda: FlatWindowEnsembler([0], [0], 3, 1, **QUICK), np.zeros((2, 30, 1)),
     "X must be a series matrix of 2 dimensions"),
    (lambda: FlatWindowEnsembler([0], [0], 3, 0, **QUICK), "series", "pred_win must be"),
    (lambda: FlatWindowEnsembler([0], [0], -1, 1, **QUICK), "series", "lookback_win must be"),
    (lambda: FlatWindowEnsembler([0], [0], "24", 1, **QUICK), "series", "lookback_win must be"),
    (lambda: LocalizedFlatWindowEnsembler([0], [0], 2.5, 1, **QUICK), "series",
     "lookback_win must be"),
    (lambda: plain(pred_win=-1), "series", "pred_win must be an integer of at least 0"),
    (lambda: plain(lookback_win=4.0), "series", "lookback_win must be"),
])
def test_bad_input_and_window_settings_are_refused_naming_the_argument(series, make, X, text):
    est = make()
    with pytest.raises(ValueError, match=text):
        est.fit(series if isinstance(X, str) else X)


# a horizon below 1: also the IndexError the per-series steps meet with several series
@pytest.mark.parametrize("make", [
    lambda: LocalizedFlatWindowEnsembler([0, 1], [0, 1], 4, 0, **QUICK),
    lambda: DifferenceFlatWindowEnsembler([0, 1], [0, 1], 4, 0, **QUICK),
    lambda: KLAVTimeSeriesEstimator([("w", LocalizedFlatten([0, 1], [0, 1], lookback_win=4)),
                                     ("r", LinearRegression())], [0, 1], [0, 1], lookback_win=4,
                                    pred_win=-1),
], ids=["localized-0", "difference-0", "per-series-step--1"])
def test_pred_win_below_one_is_also_an_index_error(series, make):
    with pytest.raises(IndexError, match="pred_win must be an integer of at least"):
        make().fit(series)


# window settings that are no integer: the TypeError the lag-window steps raise for them
@pytest.mark.parametrize("settings", [
    dict(lookback_win=4.0), dict(lookback_win=Decimal(4)), dict(lookback_win="4"),
    dict(pred_win=1.0), dict(pred_win=Fraction(1)), dict(pred_win=None),
], ids=repr)
def test_window_settings_that_are_no_integer_raise_type_error(series, settings):
    with pytest.raises(TypeError, match=f"{next(iter(settings))} must be an integer"):
        plain(**settings).fit(series)


def _windowed(feature_columns, target_columns, lookback_win, pred_win=1):
    step = Flatten(feature_columns, target_columns, lookback_win=lookback_win, pred_win=pred_win)
    return KLAVTimeSeriesEstimator([("w", step), ("r", LinearRegression())], feature_columns,
                                   target_columns, lookback_win=lookback_win, pred_win=pred_win)


# settings taken as their plain equivalent: a range or a pandas Index as a list of
# columns, a bool look-back or horizon as the number 0 or 1
@pytest.mark.parametrize("settings, same", [
    ((range(2), range(2), 3), ([0, 1], [0, 1], 3)),
    ((pd.Index([0, 1]), pd.Index([1]), 3), ([0, 1], [1], 3)),
    (([0, 1], [0, 1], True), ([0, 1], [0, 1], 1)),
    (([0, 1], [0, 1], 3, True), ([0, 1], [0, 1], 3, 1)),
])
def test_settings_taken_as_their_plain_equivalent(series, settings, same):
    est, ref = _windowed(*settings).fit(series), _windowed(*same).fit(series)
    np.testing.assert_array_equal(est.predict(series), ref.predict(series))
    np.testing.assert_array_equal(est.predict(series, prediction_type="sliding_window"),
                                  ref.predict(series, prediction_type="sliding_window"))


@pytest.mark.parametrize("column, error", [
    (pd.date_range("2000-01-01", periods=60, freq="MS"), TypeError),
    (["a"] * 60, ValueError),
])
def test_columns_that_are_not_numbers_are_refused_naming_x(series, column, error):
    frame = pd.DataFrame(series).assign(extra=column)
    for call in (plain().fit, plain().fit(series).predict):
        with pytest.raises(error, match="X must be a series matrix of numbers") as err:
            call(frame)
        assert "extra" in str(err.value)


def test_fit_takes_nested_lists_as_an_array(series):
    est = plain()
    np.testing.assert_array_equal(est.fit(series.tolist()).predict(series.tolist()),
                                  plain().fit(series).predict(series))


@pytest.mark.parametrize("call", [
    lambda est, X: est.predict(X),
    lambda est, X: est.predict(),
    lambda est, X: est.predict_sliding_window(X),
    lambda est, X: est.predict_multi_step_sliding_window(X),
    lambda est, X: est.predit_recursive_multi_step(X[:4]),
    lambda est, X: est.predict_proba(X),
    lambda est, X: est.score(X),
])
def test_predictions_before_fit_raise_not_fitted(series, call):
    # a strategy, so that the multi-step prediction's own check passes
    est = FlatWindowEnsembler([0, 1], [0, 1], 4, 1, multistep_prediction_strategy="multioutput",
                              **QUICK)
    with pytest.raises(NotFittedError):
        call(est, series)
    with pytest.raises(NotFittedError):
        check_is_fitted(est)


def test_fitted_estimator_is_recognised_and_unread_keywords_warn(series):
    est = plain().fit(series)
    check_is_fitted(est)
    assert est.n_features_in_ == 2
    for make in (lambda: FlatWindowEnsembler([0], [0], 3, 1, lookbak_win=5),
                 lambda: KLAVTimeSeriesEstimator([], [0], [0], lookbak_win=5)):
        with pytest.warns(UserWarning, match="'lookbak_win'") as record:
            make()
        assert record[0].filename == __file__  # the caller's line, not the library's


def test_two_fits_that_finish_their_search_under_one_global_seed_forecast_alike(series):
    """The search takes no seed of its own: its draws follow NumPy's global
    generator, so a caller who seeds that gets the same model twice."""
    def fitted():
        est = FlatWindowEnsembler([0, 1], [0, 1], 4, 1, total_execution_time=5, execution_time_per_pipeline=1,
                  dag_granularity="tiny", n_jobs=1, n_leaders_for_ensemble=2,
                  n_estimators_for_pred_interval=3,
                  execution_platform="single_node_random_search")
        est.set_params(AutoEnsemble__num_options_per_pipeline_for_random_search=2,
                       AutoEnsemble__cv=2)
        np.random.seed(0)
        return est.fit(series)
    first, second = fitted(), fitted()
    np.testing.assert_array_equal(first.predict(series), second.predict(series))
    np.testing.assert_array_equal(first.predict_proba(series[-8:]),
                                  second.predict_proba(series[-8:]))
