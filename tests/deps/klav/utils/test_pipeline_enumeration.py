import logging
import random
import warnings
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.decomposition import PCA, KernelPCA
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.model_selection import GridSearchCV, ParameterGrid
from sklearn.preprocessing import StandardScaler

from tavori_ts_libs.deps.klav.pipeline.klav_param_grid import KLAVParamGrid
from tavori_ts_libs.deps.klav.utils import pipeline_helpers as ph
from tavori_ts_libs.klav.joint_optimizers.auto.auto_regression import (AutoRegression,
                                                                        _build_pipeline)
from tavori_ts_libs.klav.joint_optimizers.utils import regression_dag as dag

LOGGER_NAME = "tavori_ts_libs.deps.klav.utils.pipeline_helpers"
STAGE_LISTS = ["default_reg_dag", "tiny_reg_dag", "flat_reg_dag", "multi_output_tiny_dag",
               "multi_output_flat_dag", "optimised_multi_output_flat_dag",
               "regression_chain_flat_dag", "regression_chain_tiny_dag", "mimo_flat_dag",
               "complete_mino_flat_dag", "xgb_dag", "lgbm_dag", "xgboost_multi_dag",
               "lgbm_multi_dag"]


def _paths():
    return [[("scaler", StandardScaler()), ("lr", LinearRegression())],
            [("pca", PCA()), ("lr", LinearRegression())],
            [("lr", Ridge())]]


def _described(pipe):
    return [(name, type(est).__name__, sorted((k, repr(v)) for k, v in est.get_params().items()))
            for name, est in pipe.steps]


# ------------------------------------------------------------- the search's paths
@pytest.mark.parametrize("name", STAGE_LISTS)
def test_grids_of_the_search_stage_lists_match_the_search_and_suit_parameter_grid(name):
    stages = getattr(dag, name)
    specs = AutoRegression(stages=stages)._specs(n_rows=10)
    paths = dag.stage_paths(stages)
    assert specs == paths  # the search takes its paths from the same enumeration
    space = {k: v for path in paths for k, v in dag.path_space(path).items()}
    pipelines, grids = ph.gen_pipeline_and_grid([dag.path_steps(p) for p in paths],
                                                KLAVParamGrid(default_param_grid=space))
    assert len(pipelines) == len(specs)
    for spec, pipe, grid in zip(specs, pipelines, grids):
        assert _described(pipe) == _described(_build_pipeline(spec, {}))
        assert grid == dag.path_space(spec)
        combos = ParameterGrid(grid)
        assert len(combos) == int(np.prod([len(v) for v in grid.values()]))
        clone(pipe).set_params(**combos[len(combos) - 1])


def test_stage_paths_vary_the_last_stage_fastest_and_name_repeated_steps_by_position():
    paths = dag.stage_paths(dag.get_flat_dag())
    assert len(paths) == 3 * 2 * 12
    assert [c.name for c in paths[0]] == ["none", "none", "linear_regression"]
    assert [c.name for c in paths[1]] == ["none", "none", "ridge"]
    assert [n for n, _ in dag.path_steps(paths[0])] == ["none", "none_1", "linear_regression"]
    assert dag.path_space(paths[1]) == {"ridge__alpha": [0.01, 0.1, 1.0, 10.0, 100.0]}


def test_grid_search_runs_on_the_enumerated_tiny_pipelines():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(30, 3))
    y = X @ [1.0, -2.0, 0.5] + rng.normal(scale=0.1, size=30)
    tiny = dag.stage_paths(dag.get_tiny_dag())
    paths = [dag.path_steps(p) for p in tiny if p[-1].name == "ridge"]
    space = {k: v for p in tiny for k, v in dag.path_space(p).items()}
    pipelines, grids = ph.gen_pipeline_and_grid(paths, KLAVParamGrid(default_param_grid=space))
    for pipe, grid in zip(pipelines, grids):
        search = GridSearchCV(pipe, grid, cv=3).fit(X, y)
        assert set(search.best_params_) == {"ridge__alpha"}
        assert len(search.cv_results_["params"]) == 5


# --------------------------------------------------------------------- generator
def test_generator_builds_each_path_lazily_with_a_copy_of_the_init_params():
    init = {"memory": None}
    gen = ph.pipeline_and_grid_generator(_paths(), None, pipeline_init_param=init)
    first = next(gen)
    rest = list(gen)
    assert [p.steps[0][0] for p, _ in [first] + rest] == ["scaler", "pca", "lr"]
    assert all(g == {} and p.memory is None for p, g in [first] + rest)
    assert init == {"memory": None}


@pytest.mark.parametrize("sample", [0, -0.5, 1.5])
def test_generator_refuses_a_bad_sample_at_the_first_request(sample):
    gen = ph.pipeline_and_grid_generator([], None, sample=sample)
    with pytest.raises(Exception, match=r"sample must be between in range \(0,1\]"):
        next(gen)


@pytest.mark.parametrize("sample", [1, True, np.float32(1.0), Decimal("1"), Fraction(1), np.array(1.0)])
def test_a_sample_of_one_takes_every_path_whatever_its_number_type(sample):
    paths = [[("lr", Ridge(alpha=a))] for a in range(3)]
    assert len(list(ph.pipeline_and_grid_generator(paths, None, sample))) == 3


def test_seeded_sampling_repeats_and_takes_paths_whose_draw_is_at_most_sample():
    paths = [[("lr", Ridge(alpha=a))] for a in range(20)]
    random.seed(3)
    first = [p.steps[0][1].alpha for p, _ in ph.pipeline_and_grid_generator(paths, None, 0.5)]
    random.seed(3)
    draws = [random.random() for _ in paths]
    assert first == [a for a, r in enumerate(draws) if r <= 0.5]
    assert 0 < len(first) < 20


# ------------------------------------------------------------- matching and logs
@pytest.mark.parametrize("key, unmatched", [
    ("kernelpca__n_components", ["lr"]),  # holds "pca__" too, so it matches the step "pca" as well
    ("pca__n_components", ["kernelpca", "lr"]),
    ("lr__alpha", ["kernelpca", "pca"]),
])
def test_step_is_matched_by_its_name_and_separator_anywhere_in_a_key(caplog, key, unmatched):
    paths = [[("kernelpca", KernelPCA()), ("pca", PCA()), ("lr", Ridge())]]
    grid = KLAVParamGrid(default_param_grid={key: [2, 3]})
    with caplog.at_level(logging.INFO, logger=LOGGER_NAME):
        _, grids = ph.gen_pipeline_and_grid(paths, grid)
    assert grids == [{key: [2, 3]}]
    (record,) = caplog.records
    listed = record.getMessage().split(": ", 1)[1].split(", ")
    assert sorted(listed) == unmatched


def test_no_match_logs_info_and_warning_and_empty_defaults_log_nothing(caplog):
    with caplog.at_level(logging.INFO, logger=LOGGER_NAME):
        ph.gen_pipeline_and_grid(_paths()[2:], KLAVParamGrid(default_param_grid={"x__y": [1]}))
        assert [r.levelname for r in caplog.records] == ["INFO", "WARNING"]
        assert caplog.records[1].getMessage() == \
            "None of the grid parameters matched for the given stages."
        caplog.clear()
        pipes, grids = ph.gen_pipeline_and_grid(_paths(), KLAVParamGrid(default_param_grid={}))
        assert len(pipes) == 3 and grids == [{}, {}, {}]
        assert ph.gen_pipeline_and_grid([], KLAVParamGrid()) == ([], [])
    assert caplog.records == []


# ----------------------------------------------------------------- stage checks
@pytest.mark.parametrize("stages", [[], [[]], [[("a", Ridge())], (("b", Ridge()),)],
                                    ([("a", Ridge())],), None])
def test_stage_check_refuses_bad_shapes(stages):
    with pytest.raises(Exception, match="Stages should be a list of lists"):
        ph.check_klav_pipeline_stages(stages)


@pytest.mark.parametrize("stages", [[[("a", Ridge())], [("b", PCA())]], [[1]]])
def test_stage_check_accepts_lists_of_non_empty_lists(stages):
    assert ph.check_klav_pipeline_stages(stages) is None


def test_random_state_warning_only_for_pairs_whose_random_state_is_unset():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ph.check_custom_stage_random_state([[("pca", PCA())]])
        ph.check_custom_stage_random_state([[("pca", PCA(random_state=0)),
                                             ("lr", LinearRegression()), PCA(), ("x",)]])
    assert [str(w.message) for w in caught] == ["random_state argument not set for PCA"]
    assert caught[0].category is UserWarning


class _Indexed:
    """Iterable through indexing alone (no __iter__), as the interpreter allows."""

    def __init__(self, *items):
        self.items = items

    def __getitem__(self, i):
        return self.items[i]


@pytest.mark.parametrize("stages", [
    _Indexed([("pca", PCA())]),          # the stage lists
    [_Indexed(("pca", PCA()))],          # one stage list
])
def test_random_state_check_walks_any_iterable(stages):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ph.check_custom_stage_random_state(stages)
    assert [str(w.message) for w in caught] == ["random_state argument not set for PCA"]
