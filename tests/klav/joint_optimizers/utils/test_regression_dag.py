import numpy as np
import pytest
from sklearn.base import clone
from sklearn.ensemble import HistGradientBoostingRegressor
from sklearn.multioutput import MultiOutputRegressor, RegressorChain
from threadpoolctl import threadpool_limits
from xgboost import XGBRegressor

from tavori_ts_libs.klav.joint_optimizers.utils import regression_dag as dag
from tavori_ts_libs.klav.joint_optimizers.utils.regression_dag import Candidate

LISTS = ["tiny_reg_dag", "flat_reg_dag", "multi_output_tiny_dag", "multi_output_flat_dag",
         "optimised_multi_output_flat_dag", "regression_chain_flat_dag",
         "regression_chain_tiny_dag", "mimo_flat_dag", "complete_mino_flat_dag", "xgb_dag",
         "lgbm_dag", "xgboost_multi_dag", "lgbm_multi_dag"]
JOB_GETTERS = ["get_multi_output_tiny_dag", "get_multi_output_flat_dag",
               "get_optimised_multi_output_flat_dag", "get_xgboost_multi_dag", "get_lgbm_multi_dag"]


def _final_estimator(candidate):
    est = candidate.estimator
    if isinstance(est, MultiOutputRegressor):
        return est.estimator
    if isinstance(est, RegressorChain):
        return est.base_estimator
    return est


@pytest.mark.parametrize("name", LISTS)
def test_stage_lists_are_stages_of_candidates_with_valid_spaces(name):
    stages = getattr(dag, name)
    assert isinstance(stages, list) and stages
    for stage in stages:
        assert stage and all(isinstance(c, Candidate) for c in stage)
        assert len({c.name for c in stage}) == len(stage)
        for c in stage:
            params = c.estimator.get_params()
            for key, values in c.space.items():
                assert key in params and isinstance(values, list) and values


@pytest.mark.parametrize("name", LISTS)
def test_every_regressor_of_a_list_fits_two_outputs(name):
    # Each final choice, with its defaults and with the last value of every
    # hyperparameter, must fit and predict a two-column target.
    rng = np.random.default_rng(0)
    X = rng.normal(size=(40, 4))
    Y = np.column_stack([X[:, 0], X[:, 1] - X[:, 2]])
    with threadpool_limits(limits=1):  # no thread pools fighting over the cores
        for c in getattr(dag, name)[-1]:
            for params in ({}, {k: v[-1] for k, v in c.space.items()}):
                est = clone(c.estimator).set_params(**params)
                if not isinstance(est, (MultiOutputRegressor, RegressorChain)) and \
                        not est._get_tags().get("multioutput", False):
                    est = MultiOutputRegressor(est)
                assert est.fit(X, Y).predict(X).shape == (40, 2)


@pytest.mark.parametrize("getter", JOB_GETTERS)
def test_job_getters_hand_their_job_count_to_the_wrappers_and_build_fresh_objects(getter):
    first, second = getattr(dag, getter)(3), getattr(dag, getter)(3)
    wrappers = [c.estimator for c in first[-1]]
    assert all(isinstance(w, MultiOutputRegressor) and w.n_jobs == 3 for w in wrappers)
    assert first[-1][0].estimator is not second[-1][0].estimator


def test_flat_getter_takes_no_argument_and_matches_the_flat_list():
    flat = dag.get_flat_dag()
    assert [[c.name for c in s] for s in flat] == [[c.name for c in s] for s in dag.flat_reg_dag]


def test_xgboost_and_lgbm_lists_use_their_boosters():
    assert isinstance(_final_estimator(dag.xgb_dag[-1][0]), XGBRegressor)
    assert isinstance(_final_estimator(dag.xgboost_multi_dag[-1][0]), XGBRegressor)
    # LightGBM is not installable: histogram gradient boosting stands in for it.
    assert isinstance(_final_estimator(dag.lgbm_dag[-1][0]), HistGradientBoostingRegressor)
    assert isinstance(_final_estimator(dag.lgbm_multi_dag[-1][0]), HistGradientBoostingRegressor)
    assert not any(isinstance(_final_estimator(c), XGBRegressor) for c in dag.flat_reg_dag[-1])


def test_chain_lists_chain_and_level_table_builds_lists():
    assert all(isinstance(c.estimator, RegressorChain) for c in dag.regression_chain_tiny_dag[-1])
    for build in dag.STAGE_LEVELS.values():
        assert all(isinstance(c, Candidate) for stage in build() for c in stage)
