import pickle
import time

import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin, clone
from sklearn.ensemble import ExtraTreesRegressor
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.model_selection import KFold
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.tree import DecisionTreeRegressor

from tavori_ts_libs.klav.joint_optimizers.auto.auto_regression import (AutoRegression,
                                                                      _build_pipeline, _OptionSource,
                                                                      _rank)
from tavori_ts_libs.klav.joint_optimizers.utils.pass_through import PassThrough
from tavori_ts_libs.klav.joint_optimizers.utils.regression_dag import Candidate

MINUTE = 60.0


class Sleepy(BaseEstimator, RegressorMixin):
    """Mean regressor whose fit takes ``delay`` seconds."""

    def __init__(self, delay=0.1, a=0):
        self.delay = delay
        self.a = a

    def fit(self, X, y):
        time.sleep(self.delay)
        self.mean_ = np.mean(y, axis=0)
        return self

    def predict(self, X):
        return np.tile(self.mean_, (len(X), 1)).squeeze()


class Broken(BaseEstimator, RegressorMixin):
    def fit(self, X, y):
        raise RuntimeError("cannot fit")

    def predict(self, X):
        raise RuntimeError("cannot predict")


def linear_data(n=240, k=1, noise=0.1, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 4))
    W = rng.normal(size=(4, k))
    Y = X @ W + rng.normal(scale=noise, size=(n, k))
    return X, (Y[:, 0] if k == 1 else Y)


def small_stages():
    return [[Candidate("none", PassThrough()), Candidate("standard_scaler", StandardScaler())],
            [Candidate("ridge", Ridge(), {"alpha": [0.01, 1.0, 100.0]}),
             Candidate("tree", DecisionTreeRegressor(random_state=0), {"max_depth": [1, 2, 4]})]]


def search(**kw):
    settings = dict(stages=small_stages(), total_execution_time=0.5,
                    execution_time_per_pipeline=0.2, cv=3, random_state=0)
    settings.update(kw)
    return AutoRegression(**settings)


def test_search_ranks_by_cross_validated_score_and_refits_the_best():
    X, y = linear_data()
    model = search().fit(X, y)
    board = model.leaderboard_
    assert board["score"].is_monotonic_decreasing
    assert model.best_score_ == board["score"].iloc[0]
    assert "ridge" in model.best_pipeline_  # linear data: a linear model wins
    # 4 pipelines, each its defaults and the 3 values of its space (fewer than 10 options)
    assert model.n_options_tried_ == 4 * 4
    reference = Pipeline([(n, clone(s)) for n, s in model.best_estimator_.model_.steps])
    np.testing.assert_allclose(model.predict(X[:10]), reference.fit(X, y).predict(X[:10]))


@pytest.mark.parametrize("platform, expected", [
    ("single_node_complete_search", 4 * 4),   # defaults + the whole 3-value grid
    ("single_node_random_search", 4 * 2),     # two options per pipeline
    ("single_node_intelligent_search", 4 * 3),
])
def test_platforms_choose_how_many_options_each_pipeline_gets(platform, expected):
    X, y = linear_data(n=60)
    model = search(execution_platform=platform, num_options_per_pipeline_for_random_search=2,
                   num_option_per_pipeline_for_intelligent_search=3).fit(X, y)
    assert model.n_options_tried_ == expected


def test_cluster_platform_runs_options_side_by_side_with_joblib():
    X, y = linear_data(n=60)
    model = search(execution_platform="spark_node_random_search", n_jobs=2,
                   num_options_per_pipeline_for_random_search=2).fit(X, y)
    assert model.n_options_tried_ == 8 and model.predict(X).shape == (60,)


def reproducible_stages():
    """Choices whose results depend on the option draws and on unseeded randomness."""
    return [[Candidate("none", PassThrough())],
            [Candidate("ridge", Ridge(), {"alpha": list(np.logspace(-3, 3, 25))}),
             Candidate("forest", ExtraTreesRegressor(n_estimators=5),
                       {"max_features": [0.3, 0.5, 0.7, 1.0], "min_samples_leaf": [1, 2, 4]})]]


def test_the_copies_of_a_seeded_ensemble_do_not_depend_on_how_many_options_were_tried():
    # A budget that ends the search sooner tries fewer options; with the same
    # leader the resampled copies, and so the intervals, stay the same.
    X, y = linear_data(n=80)
    stages = [[Candidate("ridge", Ridge(), {"alpha": [1000.0, 2000.0, 4000.0]})]]
    fits = [search(stages=stages, num_options_per_pipeline_for_random_search=options
                   ).fit_voting_ensemble(X, y, 1, n_estimators=4) for options in (2, 3)]
    assert [m.n_options_tried_ for m in fits] == [2, 3]
    assert fits[0].leaders_ == fits[1].leaders_
    np.testing.assert_array_equal(*[m.predict_voting_ensemble_interval(X[:5]) for m in fits])


def test_a_seed_makes_two_fits_give_the_same_leaderboard_and_forecasts():
    X, y = linear_data(n=80, noise=0.5)
    fits = [search(stages=reproducible_stages(), num_options_per_pipeline_for_random_search=4,
                   random_state=7).fit_voting_ensemble(X, y, 2, n_estimators=4)
            for _ in range(2)]
    boards = [m.leaderboard_[["pipeline", "params", "score"]] for m in fits]
    assert boards[0].astype(str).equals(boards[1].astype(str))
    np.testing.assert_array_equal(*[m.predict_voting_ensemble_interval(X[:5]) for m in fits])
    np.testing.assert_array_equal(*[m.predict_voting_ensemble(X[:5]) for m in fits])


def test_unknown_platform_level_and_param_grid_names_are_refused():
    X, y = linear_data(n=30)
    with pytest.raises(ValueError, match="execution_platform"):
        search(execution_platform="laptop").fit(X, y)
    with pytest.raises(ValueError, match="level"):
        AutoRegression(level="huge").fit(X, y)
    with pytest.raises(ValueError, match="param_grid"):
        search(param_grid={"nothing": {"a": [1]}}).fit(X, y)


@pytest.mark.parametrize("kw, message", [
    ({"cv": []}, "no .train, test. folds"),
    ({"cv": True}, "cv must be a number of folds"),
    ({"cv": 2.5}, "cv must be a number of folds"),
    ({"cv": "kfold"}, "cv must be a number of folds"),
    ({"cv": [(np.arange(10), np.arange(0))]}, "test part"),
    ({"cv": [(np.arange(10), np.arange(30, 50))]}, "test part"),
    ({"cv": [np.arange(10)]}, "pairs"),
    ({"total_execution_time": -1}, "total_execution_time"),
    ({"total_execution_time": float("nan")}, "total_execution_time"),
    ({"execution_time_per_pipeline": "1"}, "execution_time_per_pipeline"),
    ({"num_options_per_pipeline_for_random_search": 0}, "num_options_per_pipeline"),
    ({"num_option_per_pipeline_for_intelligent_search": 2.5}, "num_option_per_pipeline"),
    ({"n_jobs": 0, "execution_platform": "spark_node_random_search"}, "n_jobs"),
    ({"n_jobs": "2", "execution_platform": "spark_node_random_search"}, "n_jobs"),
    ({"param_grid": {"ridge": {"alpha": 3}}}, "'alpha' a non-empty list"),
    ({"param_grid": {"ridge": {"alpha": []}}}, "'alpha' a non-empty list"),
    ({"param_grid": {"ridge": [0.1, 1.0]}}, "space of the stage choice 'ridge'"),
    ({"param_grid": [("ridge", {"alpha": [1.0]})]}, "param_grid must be a dict"),
    ({"save_prefix": None}, "save_prefix"),
])
def test_settings_that_cannot_give_a_search_are_refused(kw, message):
    X, y = linear_data(n=40)
    with pytest.raises((ValueError, TypeError), match=message):
        search(**kw).fit(X, y)


@pytest.mark.parametrize("bad", [np.nan, np.inf])
def test_missing_or_infinite_inputs_are_refused_naming_x(bad):
    X, y = linear_data(n=40)
    X_bad = X.copy()
    X_bad[3, 1] = bad
    with pytest.raises(ValueError, match="Input X contains"):
        search().fit(X_bad, y)
    model = search(total_execution_time=0).fit(X, y)
    with pytest.raises(ValueError, match="Input X contains"):
        model.predict(X_bad)


@pytest.mark.parametrize("values", [[5.0, 50.0], np.array([5.0, 50.0]), range(5, 51, 45)])
def test_param_grid_replaces_the_space_of_a_choice(values):
    X, y = linear_data(n=60)
    model = search(execution_platform="single_node_complete_search",
                   param_grid={"ridge": {"alpha": values}}).fit(X, y)
    alphas = {r["params"].get("ridge__alpha") for r in model.results_ if "ridge" in r["pipeline"]}
    assert alphas == {None, 5.0, 50.0}


def test_total_budget_stops_the_search_in_time():
    X, y = linear_data(n=60)
    stages = [[Candidate("sleepy", Sleepy(0.05), {"a": list(range(50))})]]
    start = time.monotonic()
    model = search(stages=stages, total_execution_time=1.0 / MINUTE,
                   execution_time_per_pipeline=1.0).fit(X, y)
    elapsed = time.monotonic() - start
    # 50 options x 3 folds x 0.05 s would take 7.5 s
    assert 1 < model.n_options_tried_ < 50
    assert elapsed < 1.0 + 1.0  # a fold or two past the budget at most


def test_pipeline_budget_moves_the_search_on_to_other_pipelines():
    X, y = linear_data(n=60)
    stages = [[Candidate("none", PassThrough())],
              [Candidate("slow", Sleepy(0.05), {"a": list(range(50))}),
               Candidate("ridge", Ridge(), {"alpha": [0.1, 1.0, 10.0]})]]
    model = search(stages=stages, total_execution_time=3.0 / MINUTE,
                   execution_time_per_pipeline=0.5 / MINUTE).fit(X, y)
    tried = [r["pipeline"] for r in model.results_]
    assert sum("slow" in p for p in tried) < 10
    assert sum("ridge" in p for p in tried) == 4  # defaults and three values
    assert "ridge" in model.best_pipeline_


class SlowTree(DecisionTreeRegressor):
    """Decision tree whose fit takes ``delay`` seconds longer."""

    def __init__(self, delay=0.02, random_state=0):
        super().__init__(random_state=random_state)
        self.delay = delay

    def fit(self, X, y, **kw):
        time.sleep(self.delay)
        return super().fit(X, y, **kw)


def test_an_option_running_past_the_budget_does_not_take_the_time_kept_for_the_best():
    # The sleepy option's first fold (its cost unknown beforehand) ends past the
    # budget; the refit of the clearly best tree must still be the one returned.
    rng = np.random.default_rng(0)
    X = rng.uniform(-1, 1, size=(120, 2))
    y = np.sign(X[:, 0]) + 0.01 * rng.normal(size=120)
    stages = [[Candidate("tree", SlowTree()), Candidate("lr", LinearRegression()),
               Candidate("sleepy", Sleepy(2.0))]]
    model = search(stages=stages, total_execution_time=1.0 / MINUTE).fit(X, y)
    assert "tree" in model.leaderboard_["pipeline"].iloc[0]
    assert "tree" in model.best_pipeline_


def test_zero_budget_still_returns_a_fitted_model():
    X, y = linear_data(n=40)
    model = search(total_execution_time=0).fit(X, y)
    assert model.n_options_tried_ == 1
    assert model.predict(X).shape == (40,)


def test_failing_options_lose_and_are_reported():
    X, y = linear_data(n=60)
    stages = [[Candidate("broken", Broken()), Candidate("ridge", Ridge())]]
    model = search(stages=stages).fit(X, y)
    board = model.leaderboard_
    assert "ridge" in model.best_pipeline_
    assert board.loc[board["pipeline"].str.contains("broken"), "error"].str.contains(
        "cannot fit").all()


def test_ranking_puts_complete_results_first_best_first_and_keeps_the_leaders_predictions():
    ranked, kept = [], 3
    scores = [(-3.0, True), (-1.0, False), (-2.0, True), (-0.5, True), (-2.0, True), (-9.0, True)]
    drawn = [0, 1, 4, 3, 2, 5]  # the results arrive in another order than their options were drawn
    for i, (score, complete) in enumerate(scores):
        _rank(ranked, {"id": i, "score": score, "complete": complete, "order": drawn[i],
                       "oof": np.zeros(2)}, kept)
    assert [r["id"] for r in ranked] == [3, 4, 2, 0, 5, 1]  # ties in the order drawn
    assert [r["oof"] is not None for r in ranked] == [True] * kept + [False] * 3


@pytest.mark.parametrize("kind", ["random_search", "intelligent_search", "complete_search"])
def test_a_space_of_more_than_2_to_the_64_options_still_gives_every_option_asked_for(kind):
    space = {f"p{i}": list(range(16)) for i in range(16)}  # 16 ** 16 == 2 ** 64 options
    source = _OptionSource(space, kind, 10, np.random.RandomState(0))
    options = [source.next() for _ in range(10)]
    assert None not in options and len({repr(o) for o in options}) == 10


def test_a_search_whose_every_option_fails_warns_instead_of_passing_silently():
    X, y = linear_data(n=12)
    stages = [[Candidate("ridge", Ridge())]]
    one_row_folds = [(np.arange(i), np.array([i])) for i in range(8, 12)]  # r2 of one row: NaN
    with pytest.warns(UserWarning, match="every option of the search failed"):
        model = search(stages=stages, cv=one_row_folds, scoring="r2").fit(X, y)
    assert model.predict(X).shape == (12,)


def test_large_data_skips_choices_with_a_row_limit():
    X, y = linear_data(n=80)
    stages = [[Candidate("limited", Ridge(), {}, 50), Candidate("ridge", Ridge())]]
    model = search(stages=stages).fit(X, y)
    assert all("limited" not in r["pipeline"] for r in model.results_)


@pytest.mark.parametrize("cv", [2, KFold(3), [(np.arange(30), np.arange(30, 40))]])
def test_cv_accepts_counts_splitters_and_index_pairs(cv):
    X, y = linear_data(n=40)
    model = search(cv=cv, scoring="neg_mean_squared_error").fit(X, y)
    assert model.best_score_ <= 0
    assert model.predict(X).shape == (40,)


def test_very_short_data_is_scored_in_sample():
    X, y = linear_data(n=2)
    assert search().fit(X, y).predict(X).shape == (2,)


@pytest.fixture(scope="module")
def ensembles():
    """Voting and stacked ensembles of a two-output target, and a one-output one."""
    X, Y = linear_data(n=200, k=2, noise=0.5, seed=1)
    voting = search(random_state=1).fit_voting_ensemble(X, Y, 3, n_estimators=8)
    stacked = search(random_state=1).fit_stacked_ensemble(X, Y, 3, n_estimators=8)
    x, y = linear_data(n=400, k=1, noise=0.5, seed=2)
    x, y, x_new, y_new = x[:200], y[:200], x[200:], y[200:]
    single = search(random_state=1).fit_voting_ensemble(x, y, 2, n_estimators=8)
    single.new_data = (x_new, y_new)
    return X, Y, voting, stacked, x, y, single


def test_voting_ensemble_averages_the_leaders_refitted_on_all_rows(ensembles):
    X, Y, voting, *_ = ensembles
    leaders = voting.leaders_
    assert len(leaders) == 3
    assert len({r["pipeline"] for r in leaders}) == 3  # the best option of three pipelines
    manual = [_build_pipeline(voting.specs_[r["spec"]], r["params"]).fit(X, Y).predict(X[:20])
              for r in leaders]
    np.testing.assert_allclose(voting.predict_voting_ensemble(X[:20]), np.mean(manual, axis=0),
                               rtol=1e-6, atol=1e-8)


def test_stacked_ensemble_weights_the_leaders_with_non_negative_meta_weights(ensembles):
    X, Y, _, stacked, *_ = ensembles
    stack = stacked.stacked_ensemble_[0]
    meta = stack.meta_model_
    assert np.all(meta.coef_ >= 0)
    features = np.column_stack([m.predict(X[:20]) for m in stack.base_models_])
    np.testing.assert_allclose(stacked.predict_stacked_ensemble(X[:20]),
                               features @ meta.coef_.T + meta.intercept_)


def test_interval_layout_follows_the_target_shape(ensembles):
    X, Y, voting, stacked, x, y, single = ensembles
    assert voting.predict_voting_ensemble(X[:7]).shape == (7, 2)
    assert voting.predict_voting_ensemble_interval(X[:7]).shape == (2, 7, 2)
    assert stacked.predict_stacked_ensemble_interval(X[:7]).shape == (2, 7, 2)
    assert single.predict_voting_ensemble(x[:7]).shape == (7,)
    bounds = single.predict_voting_ensemble_interval(x[:7])
    assert bounds.shape == (7, 2)
    lower, upper = bounds.T
    assert np.all(lower < single.predict_voting_ensemble(x[:7]))
    assert np.all(single.predict_voting_ensemble(x[:7]) < upper)


def test_intervals_cover_new_data_at_about_their_percentile(ensembles):
    *_, single = ensembles
    x_new, y_new = single.new_data  # the same relation, rows not seen in training
    for percentile, low, high in [(90, 0.82, 0.98), (50, 0.38, 0.65)]:
        lower, upper = single.predict_voting_ensemble_interval(
            x_new, prediction_percentile=percentile).T
        coverage = np.mean((lower <= y_new) & (y_new <= upper))
        assert low <= coverage <= high, (percentile, coverage)


def test_wider_percentile_gives_wider_intervals(ensembles):
    *_, x, y, single = ensembles
    narrow = np.diff(single.predict_voting_ensemble_interval(x[:20], 50), axis=1)
    wide = np.diff(single.predict_voting_ensemble_interval(x[:20], 99), axis=1)
    assert np.all(wide > narrow)


@pytest.mark.parametrize("percentile", [0, 101, float("nan"), "95", None])
def test_a_percentile_outside_0_to_100_is_refused(ensembles, percentile):
    *_, x, y, single = ensembles
    with pytest.raises(ValueError, match="prediction_percentile"):
        single.predict_voting_ensemble_interval(x[:3], percentile)


def test_fitted_ensembles_pickle(ensembles):
    X, Y, voting, stacked, *_ = ensembles
    for model, method in [(voting, "predict_voting_ensemble_interval"),
                          (stacked, "predict_stacked_ensemble_interval")]:
        copy = pickle.loads(pickle.dumps(model))
        np.testing.assert_allclose(getattr(copy, method)(X[:5]), getattr(model, method)(X[:5]))


def test_without_out_of_bag_rows_intervals_use_held_out_residuals():
    X, y = linear_data(n=80, noise=0.5)
    model = search().fit_voting_ensemble(X, y, 2, n_estimators=3, bootstrap=False,
                                         max_samples=1.0)
    lower, upper = model.predict_voting_ensemble_interval(X[:10]).T
    assert np.all(upper - lower > 0.5)  # the noise, not just the copies' tiny spread


@pytest.mark.parametrize("kw, message", [
    ({"max_samples": 500}, "max_samples"),
    ({"max_samples": 1.5}, "max_samples"),
    ({"aggr_type": "mode"}, "aggr_type"),
    ({"n_estimators": 0}, "n_estimators"),
    ({"n_estimators": True}, "n_estimators"),
])
def test_ensemble_settings_are_checked(kw, message):
    X, y = linear_data(n=40)
    with pytest.raises(ValueError, match=message):
        search().fit_voting_ensemble(X, y, 2, **kw)


def test_integer_max_samples_sets_the_rows_of_each_copy():
    X, y = linear_data(n=60)
    model = search(stages=[[Candidate("lr", LinearRegression())]]).fit_voting_ensemble(
        X, y, 1, n_estimators=2, max_samples=10, bootstrap=False)
    assert model.predict_voting_ensemble_interval(X[:3]).shape == (3, 2)


def test_predicting_before_fitting_is_refused():
    from sklearn.exceptions import NotFittedError
    with pytest.raises(NotFittedError):
        search().predict(np.zeros((2, 4)))
    with pytest.raises(NotFittedError):
        search().predict_stacked_ensemble_interval(np.zeros((2, 4)))
