"""Minimal local implementation of the stage lists of the regression pipeline search.

A stage list is a list of stages; a stage is a list of `Candidate` choices. The
search builds one pipeline per combination of one choice from each stage, in
stage order: for example a scaler (or none), an optional feature reducer, then a
regressor. Each candidate carries a small hyperparameter space, a dict from the
estimator's parameter name to a list of values, ordered from small to large so
that a local search can step between neighbours.

The module-level lists are shared values; the ``get_*`` builders return fresh
lists with new estimator objects and hand their job count to the multi-output
wrappers. LightGBM is not available here, so the ``lgbm`` lists use
scikit-learn's histogram gradient boosting, the same kind of learner.
"""
import itertools
from collections import namedtuple

from sklearn.decomposition import PCA
from sklearn.ensemble import (ExtraTreesRegressor, GradientBoostingRegressor,
                              HistGradientBoostingRegressor, RandomForestRegressor)
from sklearn.kernel_ridge import KernelRidge
from sklearn.linear_model import ElasticNet, Lasso, LinearRegression, Ridge
from sklearn.multioutput import MultiOutputRegressor, RegressorChain
from sklearn.neighbors import KNeighborsRegressor
from sklearn.preprocessing import MinMaxScaler, StandardScaler
from sklearn.svm import SVR
from sklearn.tree import DecisionTreeRegressor
from xgboost import XGBRegressor

from tavori_ts_libs.klav.joint_optimizers.utils.pass_through import PassThrough

__all__ = [
    "Candidate", "STAGE_LEVELS", "stage_paths", "path_steps", "path_space",
    "default_reg_dag", "tiny_reg_dag", "flat_reg_dag", "multi_output_tiny_dag",
    "multi_output_flat_dag", "optimised_multi_output_flat_dag", "regression_chain_flat_dag",
    "regression_chain_tiny_dag", "mimo_flat_dag", "complete_mino_flat_dag", "xgb_dag",
    "lgbm_dag", "xgboost_multi_dag", "lgbm_multi_dag",
    "get_default_dag", "get_tiny_dag", "get_flat_dag", "get_multi_output_tiny_dag",
    "get_multi_output_flat_dag", "get_optimised_multi_output_flat_dag",
    "get_xgboost_multi_dag", "get_lgbm_multi_dag",
]

#: One choice of a stage: a step name, an unfitted estimator, its hyperparameter
#: space and the largest number of training rows it is tried on (None: no limit;
#: kernel models grow with the square of the rows and are skipped beyond it).
Candidate = namedtuple("Candidate", ["name", "estimator", "space", "max_rows"],
                       defaults=({}, None))


# ----------------------------------------------------------------------- paths
def stage_paths(stages):
    """Every path through ``stages``: one choice of each stage, in stage order.

    Paths come in `itertools.product` order (the last stage varies fastest).
    """
    return [tuple(path) for path in itertools.product(*stages)]


def path_steps(path):
    """The (step name, estimator) steps of a path of `Candidate` or (name, estimator) entries.

    A name already used earlier in the path gets "_" and its position appended,
    so every step name of the pipeline is unique.
    """
    names = []
    for i, entry in enumerate(path):
        names.append(entry[0] if entry[0] not in names else f"{entry[0]}_{i}")
    return [(name, entry[1]) for name, entry in zip(names, path)]


def path_space(path):
    """The hyperparameter space of a path's pipeline: {"step__parameter": values}."""
    return {f"{name}__{key}": values
            for (name, _), candidate in zip(path_steps(path), path)
            for key, values in candidate.space.items()}


# ---------------------------------------------------------------- transformers
def _none():
    return Candidate("none", PassThrough())


def _standard():
    return Candidate("standard_scaler", StandardScaler())


def _min_max():
    return Candidate("min_max_scaler", MinMaxScaler())


def _pca():
    return Candidate("pca", PCA(n_components=0.95), {"n_components": [0.8, 0.9, 0.95, 0.99]})


# ------------------------------------------------------------------ regressors
def _linear():
    return Candidate("linear_regression", LinearRegression())


def _ridge():
    return Candidate("ridge", Ridge(), {"alpha": [0.01, 0.1, 1.0, 10.0, 100.0]})


def _lasso():
    return Candidate("lasso", Lasso(alpha=0.01, max_iter=5000),
                     {"alpha": [0.0001, 0.001, 0.01, 0.1, 1.0]})


def _elastic_net():
    return Candidate("elastic_net", ElasticNet(alpha=0.01, max_iter=5000),
                     {"alpha": [0.0001, 0.001, 0.01, 0.1, 1.0], "l1_ratio": [0.1, 0.5, 0.9]})


def _forest_space():
    return {"n_estimators": [50, 100, 200], "max_depth": [5, 10, 20, None],
            "min_samples_leaf": [1, 2, 5], "max_features": [0.33, 0.66, 1.0]}


def _random_forest(n_estimators=100):
    return Candidate("random_forest",
                     RandomForestRegressor(n_estimators=n_estimators, n_jobs=1, random_state=0),
                     _forest_space())


def _extra_trees():
    return Candidate("extra_trees",
                     ExtraTreesRegressor(n_estimators=100, n_jobs=1, random_state=0),
                     _forest_space())


def _decision_tree():
    return Candidate("decision_tree", DecisionTreeRegressor(random_state=0),
                     {"max_depth": [3, 5, 10, None], "min_samples_leaf": [1, 5, 10, 20]})


def _hist_gradient_boosting(name="hist_gradient_boosting"):
    return Candidate(name, HistGradientBoostingRegressor(random_state=0),
                     {"learning_rate": [0.03, 0.1, 0.3], "max_iter": [100, 200, 400],
                      "max_leaf_nodes": [7, 15, 31, 63], "l2_regularization": [0.0, 0.1, 1.0]})


def _gradient_boosting():
    return Candidate("gradient_boosting", GradientBoostingRegressor(random_state=0),
                     {"n_estimators": [50, 100, 200], "learning_rate": [0.03, 0.1, 0.3],
                      "max_depth": [2, 3, 5], "subsample": [0.7, 1.0]})


def _k_neighbors():
    return Candidate("k_neighbors", KNeighborsRegressor(),
                     {"n_neighbors": [3, 5, 10, 20], "weights": ["uniform", "distance"]})


def _svr():
    return Candidate("svr", SVR(),
                     {"C": [0.1, 1.0, 10.0, 100.0], "epsilon": [0.01, 0.1, 0.5],
                      "gamma": ["scale", 0.01, 0.1]}, 5000)


def _kernel_ridge():
    return Candidate("kernel_ridge", KernelRidge(kernel="rbf"),
                     {"alpha": [0.01, 0.1, 1.0], "gamma": [0.001, 0.01, 0.1]}, 3000)


def _xgboost():
    return Candidate("xgboost",
                     XGBRegressor(n_estimators=200, max_depth=5, learning_rate=0.1,
                                  tree_method="hist", n_jobs=1, random_state=0, verbosity=0),
                     {"n_estimators": [100, 200, 400], "max_depth": [3, 5, 7],
                      "learning_rate": [0.03, 0.1, 0.3], "subsample": [0.7, 1.0],
                      "colsample_bytree": [0.7, 1.0]})


def _multi_output(candidate, n_jobs):
    """One model per output column, fitted by ``n_jobs`` jobs."""
    return Candidate("multi_output_" + candidate.name,
                     MultiOutputRegressor(candidate.estimator, n_jobs=n_jobs),
                     {"estimator__" + k: v for k, v in candidate.space.items()},
                     candidate.max_rows)


def _chain(candidate):
    """Outputs predicted in turn, each model also seeing the earlier outputs."""
    return Candidate("regression_chain_" + candidate.name,
                     RegressorChain(candidate.estimator),
                     {"base_estimator__" + k: v for k, v in candidate.space.items()},
                     candidate.max_rows)


def _native_multi_output_regressors():
    return [_linear(), _ridge(), _lasso(), _elastic_net(), _random_forest(), _extra_trees(),
            _decision_tree(), _k_neighbors(), _kernel_ridge()]


# ---------------------------------------------------------------- stage lists
def get_default_dag():
    """The search's own stage list: a scaler or none, then eight regressor families."""
    return [[_none(), _standard()],
            [_linear(), _ridge(), _lasso(), _random_forest(), _extra_trees(),
             _hist_gradient_boosting(), _k_neighbors(), _svr()]]


def get_tiny_dag():
    """Six quick pipelines: no scaler or a standard scaler, then ridge, a small forest or k-neighbours."""
    return [[_none(), _standard()], [_ridge(), _random_forest(50), _k_neighbors()]]


def get_flat_dag():
    """Every scaler, reducer and regressor family (without XGBoost), all combinations."""
    return [[_none(), _standard(), _min_max()],
            [_none(), _pca()],
            [_linear(), _ridge(), _lasso(), _elastic_net(), _random_forest(), _extra_trees(),
             _decision_tree(), _hist_gradient_boosting(), _gradient_boosting(), _k_neighbors(),
             _svr(), _kernel_ridge()]]


def get_multi_output_tiny_dag(n_jobs):
    """The tiny regressors, each wrapped to fit one model per output with ``n_jobs`` jobs."""
    return [[_none(), _standard()],
            [_multi_output(c, n_jobs) for c in (_ridge(), _random_forest(50), _k_neighbors())]]


def get_multi_output_flat_dag(n_jobs):
    """The flat regressors, each wrapped to fit one model per output with ``n_jobs`` jobs."""
    flat = get_flat_dag()
    return flat[:-1] + [[_multi_output(c, n_jobs) for c in flat[-1]]]


def get_optimised_multi_output_flat_dag(n_jobs):
    """The families that lead most often on lag-window rows, one model per output."""
    return [[_none(), _standard()],
            [_multi_output(c, n_jobs) for c in
             (_ridge(), _extra_trees(), _hist_gradient_boosting(), _k_neighbors())]]


def get_xgboost_multi_dag(n_jobs):
    """XGBoost, one model per output fitted with ``n_jobs`` jobs."""
    return [[_none(), _pca()], [_multi_output(_xgboost(), n_jobs)]]


def get_lgbm_multi_dag(n_jobs):
    """Histogram gradient boosting, one model per output fitted with ``n_jobs`` jobs."""
    return [[_none(), _pca()], [_multi_output(_hist_gradient_boosting("lgbm"), n_jobs)]]


def _xgb():
    return [[_none(), _pca()], [_xgboost()]]


def _lgbm():
    return [[_none(), _pca()], [_hist_gradient_boosting("lgbm")]]


def _regression_chain_tiny():
    return [[_none(), _standard()],
            [_chain(c) for c in (_ridge(), _random_forest(50), _k_neighbors())]]


def _regression_chain_flat():
    return [[_none(), _standard(), _min_max()], [_none(), _pca()],
            [_chain(c) for c in (_linear(), _ridge(), _random_forest(), _extra_trees(),
                                 _hist_gradient_boosting(), _k_neighbors(), _svr())]]


def _mimo_flat():
    """Regressors that map all inputs to all outputs with one model."""
    return [[_none(), _standard(), _min_max()], [_none(), _pca()],
            _native_multi_output_regressors()]


def _complete_mino_flat():
    """All multi-output strategies: joint models, one model per output and chains."""
    single_output = [_svr(), _hist_gradient_boosting(), _gradient_boosting(), _xgboost()]
    return [[_none(), _standard(), _min_max()], [_none(), _pca()],
            _native_multi_output_regressors()
            + [_multi_output(c, 1) for c in single_output]
            + [_chain(c) for c in (_ridge(), _svr(), _hist_gradient_boosting())]]


default_reg_dag = get_default_dag()
tiny_reg_dag = get_tiny_dag()
flat_reg_dag = get_flat_dag()
multi_output_tiny_dag = get_multi_output_tiny_dag(1)
multi_output_flat_dag = get_multi_output_flat_dag(1)
optimised_multi_output_flat_dag = get_optimised_multi_output_flat_dag(1)
regression_chain_flat_dag = _regression_chain_flat()
regression_chain_tiny_dag = _regression_chain_tiny()
mimo_flat_dag = _mimo_flat()
complete_mino_flat_dag = _complete_mino_flat()
xgb_dag = _xgb()
lgbm_dag = _lgbm()
xgboost_multi_dag = get_xgboost_multi_dag(1)
lgbm_multi_dag = get_lgbm_multi_dag(1)

#: Stage lists that the search's ``level`` names when it is given no stages.
STAGE_LEVELS = {
    "default": get_default_dag,
    "tiny": get_tiny_dag,
    "flat": get_flat_dag,
    "xgboost": _xgb,
    "lgbm": _lgbm,
}
