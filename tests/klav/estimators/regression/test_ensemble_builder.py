import pickle
from decimal import Decimal

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.tree import DecisionTreeRegressor

from tavori_ts_libs.klav.estimators.regression.ensemble_builder import BlendRegressor, KLAVEnsemble
from tavori_ts_libs.klav.joint_optimizers.auto.auto_regression import AutoRegression
from tavori_ts_libs.klav.joint_optimizers.utils.regression_dag import Candidate
from tavori_ts_libs.utils.messages.messages import Messages

DEFAULTS = {
    "level": "default", "save_prefix": "auto_regression_output_",
    "execution_platform": "spark_node_random_search", "cv": 5, "scoring": None, "stages": None,
    "execution_time_per_pipeline": 2, "num_options_per_pipeline_for_random_search": 10,
    "num_option_per_pipeline_for_intelligent_search": 30, "total_execution_time": 10,
    "param_grid": None, "n_estimators_for_pred_interval": 30, "bootstrap_for_pred_interval": True,
    "prediction_percentile": 95, "aggr_type_for_pred_interval": "median",
    "n_leaders_for_ensemble": 5, "max_samples_for_pred_interval": 1.0, "ensemble_type": "voting",
}
SEARCH_KEYS = list(DEFAULTS)[:11]


class RecordingSearch:
    """Stands in for the search and records the calls it receives."""

    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)

        def record(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return name
        return record


def test_defaults_are_stored_and_build_the_search():
    model = BlendRegressor()
    assert isinstance(model, KLAVEnsemble)
    for key, value in DEFAULTS.items():
        assert getattr(model, key) == value and type(getattr(model, key)) is type(value)
    search = model.auto_regression
    assert isinstance(search, AutoRegression)
    assert [search.get_params()[k] for k in SEARCH_KEYS] == [DEFAULTS[k] for k in SEARCH_KEYS]


def test_search_keyword_replaces_the_search_and_other_keywords_are_dropped():
    search = RecordingSearch()
    with pytest.warns(UserWarning, match="'foo'"):
        model = BlendRegressor(auto_regression=search, foo=1)
    assert model.auto_regression is search
    assert not hasattr(model, "foo") and "foo" not in model.get_params()


def test_get_params_holds_the_eighteen_parameters_and_the_search():
    model = BlendRegressor()
    params = model.get_params()
    assert len(params) == 19 and params["auto_regression"] is model.auto_regression
    copy = clone(model)
    assert isinstance(copy.auto_regression, AutoRegression)
    assert copy.auto_regression.get_params() == model.auto_regression.get_params()


@pytest.mark.parametrize("key, value", [("total_execution_time", 0.05), ("cv", 2),
                                        ("execution_time_per_pipeline", 0.02),
                                        ("stages", [[Candidate("ridge", Ridge())]]),
                                        ("num_options_per_pipeline_for_random_search", 1)])
def test_search_settings_set_after_construction_reach_the_search_at_fit(key, value):
    """Settings of a clone changed by `set_params` (as a grid search does) are the
    ones the search runs with."""
    model = clone(BlendRegressor(stages=[[Candidate("linear", LinearRegression())]], cv=3,
                                 total_execution_time=0.1, execution_time_per_pipeline=0.05,
                                 n_leaders_for_ensemble=1, n_estimators_for_pred_interval=1,
                                 execution_platform="single_node_random_search"))
    model.set_params(**{key: value})
    assert getattr(model, key) is value
    X = np.arange(60.0).reshape(30, 2)
    model.fit(X, X @ [1.0, 2.0])
    assert getattr(model.auto_regression, key) is value


@pytest.mark.parametrize("leaders, estimators, single", [
    (1, 1, True), (1, 2, False), (2, 1, False), (1.0, 1, True),
    # a bool or a Decimal counts as the number it equals
    (True, True, True), (Decimal(1), np.True_, True), (Decimal(2), True, False)])
def test_single_model_needs_one_leader_and_one_estimator(leaders, estimators, single):
    search = RecordingSearch()
    model = BlendRegressor(n_leaders_for_ensemble=leaders,
                           n_estimators_for_pred_interval=estimators, auto_regression=search)
    X = np.zeros((4, 2))
    assert model.fit(X, np.zeros(4)) is model
    model.predict(X)
    assert [c[0] for c in search.calls] == (
        ["fit", "predict"] if single else ["fit_voting_ensemble", "predict_voting_ensemble"])
    if single:
        with pytest.raises(Exception) as err:
            model.predict_proba(X)
        assert str(err.value) == Messages.get_message(message_id="TAVORITSLIBS0052E")
    else:
        assert model.predict_proba(X) == "predict_voting_ensemble_interval"


@pytest.mark.parametrize("given, passed", [(500, 1.0), (400, 400), (0.8, 0.8), (1.0, 1.0),
                                           (np.int64(500), np.int64(500))])
def test_sample_setting_is_clamped_to_the_rows_of_x(given, passed):
    search = RecordingSearch()
    model = BlendRegressor(max_samples_for_pred_interval=given, auto_regression=search)
    X, y = np.zeros((400, 2)), np.zeros(400)
    model.fit(X, y)
    name, args, kwargs = search.calls[0]
    assert name == "fit_voting_ensemble" and args[0] is X and args[1] is y and args[2] == 5
    assert kwargs == {"n_estimators": 30, "aggr_type": "median", "bootstrap": True,
                      "max_samples": passed}
    assert type(kwargs["max_samples"]) is type(passed)


class RefusingSearch(RecordingSearch):
    """A search that refuses X as the search's data check does."""

    def fit(self, X, y):
        raise ValueError("search refuses X")

    def fit_voting_ensemble(self, X, *args, **kwargs):
        raise ValueError("search refuses X")


@pytest.mark.parametrize("settings, error, fragment", [
    # the row count is read only where an integer sample setting is clamped
    ({"n_leaders_for_ensemble": 1, "n_estimators_for_pred_interval": 1}, ValueError,
     "search refuses"),
    ({}, ValueError, "search refuses"),
    ({"max_samples_for_pred_interval": 10}, TypeError, "Expected sequence or array-like"),
])
def test_rows_of_x_are_read_only_for_the_sample_clamp(settings, error, fragment):
    model = BlendRegressor(auto_regression=RefusingSearch(), **settings)
    with pytest.raises(error, match=fragment):
        model.fit(5, [1.0])


@pytest.mark.parametrize("ensemble_type", ["stacked", "Voting", "anything"])
def test_other_ensemble_types_use_the_stacked_operations(ensemble_type):
    search = RecordingSearch()
    model = BlendRegressor(ensemble_type=ensemble_type, prediction_percentile=80,
                           auto_regression=search)
    X = np.zeros((4, 2))
    model.fit(X, np.zeros(4)).predict(X)
    model.predict_proba(X)
    assert [c[0] for c in search.calls] == [
        "fit_stacked_ensemble", "predict_stacked_ensemble", "predict_stacked_ensemble_interval"]
    assert search.calls[-1][2] == {"prediction_percentile": 80}


@pytest.mark.parametrize("ensemble_type", ["voting", "stacked"])
def test_fits_predicts_and_pickles_end_to_end(ensemble_type):
    rng = np.random.default_rng(0)
    X = rng.normal(size=(120, 3))
    y = X @ [1.0, -2.0, 0.5] + rng.normal(scale=0.2, size=120)
    stages = [[Candidate("ridge", Ridge(), {"alpha": [0.1, 10.0]}),
               Candidate("tree", DecisionTreeRegressor(random_state=0), {"max_depth": [2, 4]})]]
    model = BlendRegressor(stages=stages, cv=3, total_execution_time=0.2,
                           execution_time_per_pipeline=0.1, n_leaders_for_ensemble=2,
                           n_estimators_for_pred_interval=5, ensemble_type=ensemble_type,
                           execution_platform="single_node_random_search").fit(X, y)
    pred = model.predict(X[:10])
    bounds = model.predict_proba(X[:10])
    assert pred.shape == (10,) and bounds.shape == (10, 2)
    assert np.mean(np.abs(pred - y[:10])) < 0.5
    assert np.all((bounds[:, 0] < pred) & (pred < bounds[:, 1]))
    copy = pickle.loads(pickle.dumps(model))
    np.testing.assert_allclose(copy.predict_proba(X[:10]), bounds)


def test_search_is_built_with_the_search_settings_only_and_no_seed():
    """Beyond the eleven search settings the search keeps its own defaults: a fixed
    seed would take the randomness of the search out of the caller's hands."""
    search = BlendRegressor(cv=3, total_execution_time=0.5).auto_regression
    params, own_defaults = search.get_params(), AutoRegression().get_params()
    assert params["cv"] == 3 and params["total_execution_time"] == 0.5
    assert {k: v for k, v in params.items() if k not in SEARCH_KEYS} == {
        k: v for k, v in own_defaults.items() if k not in SEARCH_KEYS}


@pytest.mark.parametrize("leaders, estimators", [(5, 30), (2, 1)])
def test_ensemble_fit_without_data_is_also_the_error_of_reading_its_rows(leaders, estimators):
    # an ensemble reads the rows of X before the search sees it
    model = BlendRegressor(n_leaders_for_ensemble=leaders,
                           n_estimators_for_pred_interval=estimators,
                           auto_regression=RecordingSearch())
    with pytest.raises(AttributeError, match="X must be an array-like"):
        model.fit(None, [1.0])


def test_fit_accepts_lists_refuses_none_and_marks_the_model_fitted():
    from sklearn.exceptions import NotFittedError
    from sklearn.utils.validation import check_is_fitted
    model = BlendRegressor(stages=[[LinearRegression()]], cv=2, total_execution_time=0.05,
                           execution_time_per_pipeline=0.02, n_leaders_for_ensemble=1,
                           n_estimators_for_pred_interval=1)
    with pytest.raises(NotFittedError):
        model.predict([[1.0, 2.0]])
    with pytest.raises(NotFittedError):
        check_is_fitted(model)
    with pytest.raises(ValueError, match="X must be an array-like"):
        model.fit(None, [1.0])
    X = [[float(i), float(i % 3)] for i in range(20)]
    model.fit(X, [row[0] + row[1] for row in X])
    check_is_fitted(model)
    assert model.n_features_in_ == 2
    np.testing.assert_allclose(model.predict([[4.0, 1.0]]), [5.0])
