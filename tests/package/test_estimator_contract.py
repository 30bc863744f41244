"""One contract over every public estimator, transformer, detector and forecaster
class of the package, in the spirit of scikit-learn's ``check_estimator``.

The classes are found by walking the package (the module walk of
``test_conventions_sweep``): every class defined in one of its modules, with a
public name, that derives from scikit-learn's ``BaseEstimator`` or has both
``fit`` and ``get_params``.  Each is built from a small recipe (a generic
one: a short positive seasonal series of two columns with a target, and a
table of overrides for the classes that need other data or arguments) and
must keep these checks:

- "clone": a clone fitted on the same data gives the same result;
- "round trip": ``set_params(**get_params())`` is accepted and changes nothing;
- "set_params <key>": for every ``get_params`` key set to another valid value,
  an object given the value through ``set_params`` and then fitted gives the
  result of one constructed with it, and ``get_params`` reports it;
- "unknown key": a key that names nothing is refused with ``ValueError`` and
  leaves the object as it was;
- "pickle": a fitted object pickled and loaded gives the same result.

A class whose own behaviour differs on purpose is listed in ``EXEMPT`` with
the reason, a single check of a class in ``EXEMPT_CHECKS``, a setting that is
not varied in its recipe's ``fixed``.  Every fit starts from the same state of
the global random generators, which some classes draw from.  The checks run in
child interpreters, one per group of modules (importing modules changes
process state, see ``test_conventions_sweep``); this file, run as a script, is
the child and prints one JSON report, which also notes the settings varied,
those not varied (no other valid value found) and those that changed nothing
on the recipe's data.
"""
import contextlib
import copy
import importlib
import importlib.util
import inspect
import io
import json
import os
import pickle
import subprocess
import sys
import time
import warnings
from pathlib import Path

import pytest

_HERE = Path(__file__).resolve().parent
_spec = importlib.util.spec_from_file_location("_conventions_sweep", _HERE / "test_conventions_sweep.py")
sweep = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(sweep)

PACKAGE = sweep.PACKAGE
PACKAGE_DIR = sweep.PACKAGE_DIR


def _groups():
    """The sweep's module groups, the two largest split by their subpackages."""
    groups = []
    for group in sweep.GROUPS:
        folder = PACKAGE_DIR / group
        subpackages = sorted(p.name for p in folder.iterdir()
                             if p.is_dir() and (p / "__init__.py").is_file()) \
            if group in ("deps", "klav") else []
        groups.extend([group] + [f"{group}/{name}" for name in subpackages])
    return groups


GROUPS = _groups()


def _group_modules(group):
    """Dotted names of the modules of ``group`` ("a/b": the subpackage b of a;
    plain "a" of a split group: its modules outside the subpackages)."""
    head, _, sub = group.partition("/")
    names = sweep._module_names(head)
    subs = [g.partition("/")[2] for g in GROUPS if g.startswith(head + "/")]
    if sub:
        prefix = f"{PACKAGE}.{head}.{sub}"
        return [n for n in names if n == prefix or n.startswith(prefix + ".")]
    return [n for n in names
            if not any(n == f"{PACKAGE}.{head}.{s}" or n.startswith(f"{PACKAGE}.{head}.{s}.")
                       for s in subs)]


# ----------------------------------------------------------------------
# Classes whose behaviour differs from the contract on purpose
# ----------------------------------------------------------------------

_WRAPPER_MIXIN = ("a mixin whose constructor refuses to run until a subclass names the "
                  "wrapped class in _WRAPPED_CLASS")
_TRAINED_BLOCK = ("a data-library transform block: the class method train returns a new "
                  "block whose settings are what it learnt; fit refuses and points to train")
EXEMPT = {
    f"{PACKAGE}.deps.quelby_ts.blocks.sklearn_mixins.SKLearnEstimatorMixin": _WRAPPER_MIXIN,
    f"{PACKAGE}.deps.quelby_ts.workflows.sklearn_mixins.SKLearnWorkflowMixin": _WRAPPER_MIXIN,
    f"{PACKAGE}.deps.quelby_ts.workflows.anomaly_detection.base.SKLearnAnomalyDetectorWorkflowMixin":
        _WRAPPER_MIXIN,
    f"{PACKAGE}.deps.quelby_ts.estimator_adapters.SKLearnEstimatorBaseMixin": _WRAPPER_MIXIN,
    f"{PACKAGE}.deps.quelby_ts.blocks.transformers.zolt_transform_base.StatefulZoltTransformerBase":
        _TRAINED_BLOCK + "; a base: its subclasses name the transform",
    f"{PACKAGE}.deps.quelby_ts.blocks.transformers.zolt_transformers.ZScore": _TRAINED_BLOCK,
    f"{PACKAGE}.deps.klav.preprocessing.transformer.DualTransformer":
        "a base of the value transformers: transform and its inverse are its subclasses'",
    f"{PACKAGE}.deps.klav.series_prep.augmentor._base.BaseAugmentor":
        "a base of the augmentors: transform is its subclasses'",
    f"{PACKAGE}.deps.klav.series_prep.models.base.StateSpaceTransformer":
        "a base of the state-space models: fit and transform are its subclasses'",
    f"{PACKAGE}.klav.imputers.base.TSImputer":
        "a base of the imputers: it learns the column count; transform is its subclasses'",
    f"{PACKAGE}.klav.imputers._lag_matrix.LagMatrixImputer":
        "a base of the lag-row imputers: its subclasses store order and impute",
}

# Single checks a class keeps otherwise on purpose, by class and check, with the reason.
EXEMPT_CHECKS = {}


# ----------------------------------------------------------------------
# Recipes
# ----------------------------------------------------------------------

def _series(n=60, columns=2, seed=0):
    """Positive, trending, seasonal columns with a little noise."""
    import numpy as np
    rng = np.random.default_rng(seed)
    t = np.arange(n)[:, None]
    return (20 + 0.05 * t + 3 * np.sin(2 * np.pi * t / 12 + np.arange(columns))
            + rng.normal(0, 0.3, (n, columns)))


def _default_data():
    X = _series()
    return X, X[:, 0].copy()


def _with_gaps():
    import numpy as np
    X = _series()
    X[[5, 17, 30, 31, 44], 0] = np.nan
    X[[9, 40], 1] = np.nan
    return X, None


def _two_targets():
    X = _series()
    return X, X.copy()


def _linear():
    from sklearn.linear_model import LinearRegression
    return LinearRegression()


def _quick_blend():
    """A search over one linear candidate: fast, and the same on any machine load."""
    from tavori_ts_libs.klav.estimators.regression.ensemble_builder import BlendRegressor
    from tavori_ts_libs.klav.joint_optimizers.auto.auto_regression import AutoRegression
    from tavori_ts_libs.klav.joint_optimizers.utils.regression_dag import Candidate
    return BlendRegressor(stages=[[Candidate("linear", _linear())]], cv=2,
                          auto_regression=AutoRegression(random_state=0), **_QUICK)


_QUICK = dict(total_execution_time=0.002, execution_time_per_pipeline=0.001,
              n_leaders_for_ensemble=1, n_estimators_for_pred_interval=2,
              execution_platform="single_node_random_search")


def _flatten(lookback=3):
    from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import Flatten
    return Flatten([0], [0], lookback_win=lookback)


def _forecast_steps():
    return [("lr", _linear())]


def _sliding(est, X):
    return est.predict(X, prediction_type="sliding")


def _scores_and_labels(est, X):
    return (est.anomaly_score(X, prediction_type="sliding"),
            est.predict(X, prediction_type="sliding"))


def _small_boosters(est, X, y):
    from xgboost import XGBRegressor
    for _, step in est.steps:
        booster = getattr(step, "estimator", step)
        if isinstance(booster, XGBRegressor):
            booster.set_params(n_jobs=1, n_estimators=5)
    est.fit(X)


def _keras_model(input_dimension=(2,)):
    from tavori_ts_libs._compat.keras.engine import Model
    return Model(input_dimension[0], 1, seed=0)


def _keras_classes_model():
    from tavori_ts_libs._compat.keras.engine import Model
    return Model(2, 2, seed=0)


def _window_pipeline():
    from sklearn.impute import SimpleImputer
    from sklearn.pipeline import Pipeline

    from tavori_ts_libs.sklearn.small_data_window_transformers import SmallDataWindowTransformer
    return Pipeline([("window", SmallDataWindowTransformer(lookback_window=3)),
                     ("impute", SimpleImputer()), ("model", _linear())])


def _rebuild_steps():
    from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import (
        TimeTensorTransformer,
    )
    return [("windows", TimeTensorTransformer([0], [0])), ("model", _PCAReconstructor())]


class _PCAReconstructor:
    """Windows rebuilt from their first principal component (a plain model with
    fit and predict)."""

    def fit(self, X, y=None):
        import numpy as np
        from sklearn.decomposition import PCA
        X = np.asarray(X, dtype=float)
        self.pca_ = PCA(n_components=1).fit(X.reshape(len(X), -1))
        return self

    def predict(self, X):
        import numpy as np
        X = np.asarray(X, dtype=float)
        flat = self.pca_.inverse_transform(self.pca_.transform(X.reshape(len(X), -1)))
        return flat.reshape(X.shape)

    def get_params(self, deep=True):
        return {}

    def set_params(self, **params):
        return self


_WINDOW_FEATURES = dict(args={"lookback_win": 4}, values={"lookback_win": [5, 6]})
_EXOGENOUS = dict(args={"feature_col_index": [0, 1], "target_col_index": [0], "lookback_win": 2})
_ENSEMBLER = dict(
    args=lambda: dict(feature_columns=[0], target_columns=[0], lookback_win=2, pred_win=1,
                      dag_granularity="tiny", n_jobs=1, init_time_optimization=True,
                      estimator=_quick_blend(), **_QUICK),
    fixed={"init_time_optimization": "False runs the ensembler's own search, cut short by its "
                                     "time budget: its result follows the machine's load"})

# Per-class recipe entries, by class name or by full dotted name (the latter wins):
#   args: constructor arguments (or a function giving them); data: () -> (X, y);
#   fit: (est, X, y) -> None; output: (est, X) -> result;
#   values: {key: [other valid values]}; fixed: {key: why the key is not varied}.
RECIPES = {
    "KerasRegressor": dict(args=lambda: {"model": _keras_model, "input_dimension": (2,),
                                         "epochs": 3}),
    "KerasClassifier": dict(
        args=lambda: {"model": _keras_classes_model, "epochs": 3},
        data=lambda: (_series(), (_series()[:, 0] > 20).astype(int))),
    "Base": dict(args=lambda: {"steps": _forecast_steps(), "lookback_win": 3},
                 fit=lambda est, X, y: est.fit(X), output=_scores_and_labels),
    "ForecastDetector": dict(args=lambda: {"steps": _forecast_steps(), "lookback_win": 3},
                             fit=lambda est, X, y: est.fit(X), output=_scores_and_labels),
    "Forecaster": dict(args=lambda: {"steps": _forecast_steps(), "lookback_win": 3},
                       fit=lambda est, X, y: est.fit(X)),
    "BoostedDetector": dict(args={"lookback_win": 5}, fit=_small_boosters, output=_sliding),
    "RegressionForecastDetector": dict(args={"lookback_win": 5}, fit=lambda est, X, y: est.fit(X),
                                       output=_sliding),
    "NeuralDetector": dict(
        args=lambda: {"steps": [_forecast_detector(3), _forecast_detector(5)]},
        fit=lambda est, X, y: est.fit(X), output=_sliding),
    "RebuildDetector": dict(args=lambda: {"steps": _rebuild_steps(), "lookback_win": 4},
                            fit=lambda est, X, y: est.fit(X), output=_scores_and_labels),
    "ExtendedLocalOutlierFactor": dict(args={"novelty": True, "n_neighbors": 10}),
    "GeneralDetector": dict(args=lambda: {"base_learner": _isolation_forest()}),
    "MovingWindowDetector": dict(
        args=lambda: {"base_learner": _isolation_forest(), "train_window_size": 20,
                      "buffer_window_size": 2, "test_window_size": 5, "jump": 8, "verbose": 0},
        fit=lambda est, X, y: est.fit(X)),
    "KLAVPipeline": dict(args=lambda: {"stages": [[("none", _pass_through())],
                                                  [("lr", _linear())]]}),
    "XYScaler": dict(args=lambda: {"base_scaler": _standard_scaler()}, data=_two_targets),
    "MinMaxXYScaler": dict(data=_two_targets),
    "StandardXYScaler": dict(data=_two_targets),
    "TavoriTSPipeline": dict(args=lambda: {"steps": [("scale", _standard_scaler()),
                                                     ("lr", _linear())]}),
    "TavoriWindowTransformedTargetRegressor": dict(
        args=lambda: {"feature_columns": [0, 1], "target_columns": [0],
                      "regressor": _window_pipeline(), "lookback_window": 3,
                      "prediction_horizon": 2},
        fit=lambda est, X, y: est.fit(X, None)),
    "AdvancedSummaryStatistics": _WINDOW_FEATURES,
    "FFTFeatures": _WINDOW_FEATURES,
    "HigherOrderStatistics": _WINDOW_FEATURES,
    "SummaryStatistics": _WINDOW_FEATURES,
    "TimeSeriesFeatureUnion": _WINDOW_FEATURES,
    "WaveletFeatures": _WINDOW_FEATURES,
    "RandomTimeSeriesFeatures": _WINDOW_FEATURES,
    "customTimeSeriesFeatures": dict(args={"lookback_win": 4, "func_list": ["identity"],
                                           "pd_func_list": ["mean", "max"]},
                                     values={"lookback_win": [5, 6],
                                             "func_list": [["identity", "mean"]],
                                             "pd_func_list": [["min"]]}),
    "DifferenceNormalizedFlatten": dict(args={"lookback_win": 3}),
    "DifferenceFlattenX": _EXOGENOUS,
    "LocalizedFlattenX": _EXOGENOUS,
    "NormalizedFlattenX": _EXOGENOUS,
    "BlendRegressor": dict(args=lambda: dict(stages=_one_candidate(), cv=2,
                                             auto_regression=_auto_regression(), **_QUICK)),
    "AutoRegression": dict(args=lambda: dict(stages=_one_candidate(), cv=2, random_state=0,
                                             **{k: v for k, v in _QUICK.items()
                                                if k in ("total_execution_time",
                                                         "execution_time_per_pipeline",
                                                         "execution_platform")})),
    "StackRegressor": dict(args=lambda: {"base_models": [_linear()], "meta_model": _linear()}),
    "KLAVTimeSeriesEstimator": dict(
        args=lambda: {"steps": [("flat", _flatten()), ("lr", _linear())],
                      "feature_columns": [0], "target_columns": [0], "lookback_win": 3},
        fit=lambda est, X, y: est.fit(X),
        fixed={"lookback_win": "set_params also sets the first step's look-back, which the "
                               "constructor leaves to the caller's steps",
               "pred_win": "set_params also sets the pred_win of every window step, which the "
                           "constructor leaves to the caller's steps"}),
    "FlatWindowEnsembler": _ENSEMBLER,
    "DifferenceFlatWindowEnsembler": _ENSEMBLER,
    "LocalizedFlatWindowEnsembler": _ENSEMBLER,
    "T2RForecaster": dict(args={"prediction_win": 3}, fit=lambda est, X, y: est.fit(X)),
    "CrossTargetForecaster": dict(args={"target_columns": [0, 1], "prediction_win": 3},
                                  fit=lambda est, X, y: est.fit(X)),
    "PredictiveImputer": dict(args=lambda: {"base_model": _small_forest()}),
    "predictive": dict(args=lambda: {"base_model": _small_forest()}),
    "PelMoraForecaster": dict(args={"prediction_horizon": 3}, fit=lambda est, X, y: est.fit(X)),
}


def _forecast_detector(lookback):
    from tavori_ts_libs.deps.klav.series_prep.pipeline import ForecastDetector
    return ForecastDetector([("lr", _linear())], target_columns=[0], lookback_win=lookback,
                            store_lookback_history=True)


def _isolation_forest():
    from sklearn.ensemble import IsolationForest
    return IsolationForest(n_estimators=10, random_state=0)


def _small_forest():
    from sklearn.ensemble import RandomForestRegressor
    return RandomForestRegressor(n_estimators=5, n_jobs=1, random_state=0)


def _pass_through():
    from tavori_ts_libs.klav.joint_optimizers.utils.pass_through import PassThrough
    return PassThrough()


def _standard_scaler():
    from sklearn.preprocessing import StandardScaler
    return StandardScaler()


def _one_candidate():
    from tavori_ts_libs.klav.joint_optimizers.utils.regression_dag import Candidate
    return [[Candidate("linear", _linear())]]


def _auto_regression():
    from tavori_ts_libs.klav.joint_optimizers.auto.auto_regression import AutoRegression
    return AutoRegression(random_state=0)


# Other values to try for a setting holding text or None, by setting name (any
# class); the first that builds and fits is used.
OTHER_VALUES = {
    "algorithm": ["arima", "hw", "bats", "brute", "kd_tree", "arpack", "randomized"],
    "algorithm_type": ["multiplicative", "additive"],
    "metric": ["manhattan", "euclidean"],
    "kernel": ["rbf", "poly", "epanechnikov", "linear"],
    "aggregation": ["max", "mean"],
    "trend": ["Difference", "Linear"],
    "distance_metric": ["euclidean", "mse"],
    "scoring_method": ["iid", "Chi-Square", "Contextual-Anomaly"],
    "distr": ["uniform", "gaussian"],
    "kind": ["multiplicative", "additive"],
    "method": ["nearest", "linear", "nm", "lbfgs"],
    "init": ["random", "nndsvd", "nndsvda"],
    "svd_solver": ["full", "auto"],
    "interpolator_type": ["next", "linear", "prev"],
    "imputer_fill_type": ["mean", "value"],
    "initial_strategy": ["median", "mean"],
    "imputation_order": ["descending", "ascending"],
    "ensemble_type": ["stacked", "voting"],
    "aggr_type_for_pred_interval": ["mean", "median"],
    "multistep_prediction_strategy": ["recursive", "multioutput"],
    "data_transformation_scheme": ["log", "mean_division"],
    "n_intervals": ["log", "sqrt", 2],
    "baseline_feature": ["mean", "identity"],
    "lookback_win": [3, 4],
    "contamination": [0.1, 0.2],
    "random_state": [1, 0],
    "bandwidth": [0.5, 1.0],
    "n_bins": [5, 8],
    "support_fraction": [0.8, 0.9],
    "extension_level": [0, 1],
    "run_mode": ["integration", "test"],
    "verbosity": ["high", "low"],
    "scoring": ["neg_mean_absolute_error", "r2"],
    "time_column": [0, -1],
    "target_columns": [[1], [0]],
    "feature_columns": [[0, 1], [1]],
    "target_col_index": [[1], [0]],
    "feature_col_index": [[0, 1], [1]],
    "look_ahead_fcol_index": [[1]],
    "look_ahead_fcolumns": [[1]],
    "lookback_window": [3, 4],
    "random_sample_size": [20, 30],
    "batch_size": [10, 20],
    "n_nearest_features": [1],
    "enable_fillna": [True, False],
    "predict_function": ["score_samples", "decision_function"],
    "scoring_noise_adjustment": [0.5],
    "drift_outlier_ts": [[10, 20]],
    "timestamps": [[10, 20]],
}
OTHER_VALUES["trend"] += ["n", "ct"]


def _recipe(cls):
    qualname = f"{cls.__module__}.{cls.__qualname__}"
    recipe = dict(RECIPES.get(cls.__qualname__, {}))
    recipe.update(RECIPES.get(qualname, {}))
    return recipe


def _constructor_names(cls):
    try:
        return inspect.signature(cls).parameters
    except (TypeError, ValueError):
        return {}


def _base_arguments(cls, recipe):
    """Arguments to build ``cls`` with: the recipe's, the sweep's samples for
    required ones, one worker, and a fixed seed for a seed left unset."""
    parameters = _constructor_names(cls)
    arguments = {}
    for name, p in parameters.items():
        if p.kind not in (p.POSITIONAL_OR_KEYWORD, p.KEYWORD_ONLY):
            continue
        if p.default is p.empty and name in sweep.ARGUMENT_SAMPLES:
            arguments[name] = copy.deepcopy(sweep.ARGUMENT_SAMPLES[name])
        if name == "n_jobs":
            arguments[name] = 1
    given = recipe.get("args", {})
    given = given() if callable(given) else given
    arguments.update(given)
    # a seed left unset (also one a wrapper takes through **kwargs) is fixed
    try:
        params = cls(**copy.deepcopy(arguments)).get_params(deep=False)
    except Exception:  # noqa: BLE001 - construction failures are reported by the checks
        params = {}
    for name in ("random_state", "seed"):
        if name in params and params[name] is None and name not in given:
            arguments[name] = 0
    return arguments


def _fit(est, recipe, X, y):
    # some classes draw from the global generators (a feature bundle, the paths
    # a search samples): each fit starts from the same draw
    import random

    import numpy as np
    random.seed(0)
    np.random.seed(0)
    fit = recipe.get("fit")
    if fit is not None:
        fit(est, X, y)
        return est
    try:
        parameters = inspect.signature(est.fit).parameters
    except (TypeError, ValueError):
        parameters = {"y": None}
    if "y" in parameters or len(parameters) > 1 or any(
            p.kind == p.VAR_POSITIONAL for p in parameters.values()):
        est.fit(X, y)
    else:
        est.fit(X)
    return est


_OUTPUT_METHODS = ("predict", "transform", "score_samples", "decision_function", "anomaly_score")


def _output(est, recipe, X):
    output = recipe.get("output")
    if output is not None:
        return output(est, X)
    for name in _OUTPUT_METHODS:
        method = getattr(est, name, None)
        if callable(method):
            return method(X)
    raise AssertionError(f"{type(est).__name__} has none of {_OUTPUT_METHODS}")


def _same(got, want, what="result"):
    """Raise AssertionError unless two results hold the same values."""
    import numpy as np
    import pandas as pd
    if isinstance(want, (pd.DataFrame, pd.Series)):
        want = want.to_numpy()
        got = got.to_numpy() if isinstance(got, (pd.DataFrame, pd.Series)) else got
    if isinstance(want, (tuple, list)) and not (
            isinstance(want, list) and want and not isinstance(want[0], (list, tuple, np.ndarray))):
        if not isinstance(got, (tuple, list)) or len(got) != len(want):
            raise AssertionError(f"{what}: {type(got).__name__} of {len(got)} != {len(want)} parts")
        for i, (g, w) in enumerate(zip(got, want)):
            _same(g, w, f"{what}[{i}]")
        return
    if isinstance(want, dict):
        if not isinstance(got, dict) or set(got) != set(want):
            raise AssertionError(f"{what}: keys differ")
        for key in want:
            _same(got[key], want[key], f"{what}[{key!r}]")
        return
    if want is None or isinstance(want, (str, bool)):
        if got != want:
            raise AssertionError(f"{what}: {got!r} != {want!r}")
        return
    want_array, got_array = np.asarray(want), np.asarray(got)
    if want_array.shape != got_array.shape:
        raise AssertionError(f"{what}: shape {got_array.shape} != {want_array.shape}")
    if want_array.dtype.kind in "biufc" and got_array.dtype.kind in "biufc":
        np.testing.assert_allclose(got_array.astype(float), want_array.astype(float),
                                   rtol=1e-7, atol=1e-10, equal_nan=True, err_msg=what)
    elif not (want_array == got_array).all():
        raise AssertionError(f"{what}: values differ")


def _same_setting(got, want):
    """Whether two setting values are the same: the same object, equal, or of equal text."""
    if got is want:
        return True
    try:
        if bool(got == want):
            return True
    except Exception:  # noqa: BLE001 - arrays and odd objects compare by text below
        pass
    return type(got) is type(want) and repr(got) == repr(want)


def _other_values(cls, key, value, recipe):
    """Candidate other valid values of the setting ``key`` now holding ``value``."""
    if key in recipe.get("values", {}):
        return list(recipe["values"][key])
    if isinstance(value, bool):
        return [not value]
    if isinstance(value, int):
        return [value + 1, value * 2, value + 2] if value > 0 else [value + 1, 2, 1]
    if isinstance(value, float):
        return [value * 2, value / 2, value + 1.0]
    if isinstance(value, str) or value is None or key in OTHER_VALUES:
        return [v for v in OTHER_VALUES.get(key, []) if not _same_setting(v, value)]
    if callable(getattr(value, "get_params", None)) and callable(getattr(value, "set_params", None)):
        return _other_estimators(value)
    return []


def _other_estimators(estimator):
    """Copies of a wrapped estimator, each with one number or flag of its own changed."""
    from sklearn.base import clone
    try:
        own = estimator.get_params(deep=False)
    except Exception:  # noqa: BLE001 - an object that cannot list its settings is not varied
        return []
    others = []
    for name in sorted(own):
        value = own[name]
        if name in ("n_jobs", "verbose", "random_state") or value is None:
            continue
        if isinstance(value, (bool, int, float)):
            for other in _other_values(None, name, value, {})[:1]:
                try:
                    others.append(clone(estimator).set_params(**{name: other}))
                except Exception:  # noqa: BLE001 - not settable so: the next setting
                    pass
        if len(others) == 2:
            break
    return others


def _fresh(cls, arguments):
    return cls(**copy.deepcopy(arguments))


def _check_class(cls):
    """The contract's failures for ``cls`` (texts by check) and notes on what was
    not varied."""
    from sklearn.base import clone

    recipe = _recipe(cls)
    arguments = _base_arguments(cls, recipe)
    imputer = any(word in cls.__module__ for word in ("imputer", "interpolator"))
    X, y = (recipe.get("data") or (_with_gaps if imputer else _default_data))()
    failures, notes = {}, {"varied": [], "not varied": {}, "no effect": []}

    def attempt(check, func):
        try:
            return func()
        except Exception as exc:  # noqa: BLE001 - every failure is reported
            failures[check] = f"{type(exc).__name__}: {exc}"[:400]
            return None

    def fitted(est):
        _fit(est, recipe, X, y)
        return _output(est, recipe, X)

    est = attempt("construct", lambda: _fresh(cls, arguments))
    if est is None:
        return failures, notes
    # pickled right after fit: predicting moves some detectors on
    blob = attempt("fit", lambda: pickle.dumps(_fit(est, recipe, X, y)))
    if "fit" in failures:
        return failures, notes
    reference = attempt("fit", lambda: _output(est, recipe, X))
    if "fit" in failures:
        return failures, notes

    attempt("clone", lambda: _same(fitted(clone(_fresh(cls, arguments))), reference))
    attempt("clone of fitted", lambda: _same(fitted(clone(est)), reference))
    attempt("pickle", lambda: _same(_output(pickle.loads(blob), recipe, X), reference))

    def round_trip():
        other = _fresh(cls, arguments)
        before = other.get_params(deep=False)
        other.set_params(**other.get_params(deep=True))
        after = other.get_params(deep=False)
        differ = sorted(k for k in set(before) | set(after)
                        if k not in before or k not in after or not _same_setting(after[k], before[k]))
        assert not differ, f"changed: {differ}"
    attempt("round trip", round_trip)

    def unknown_key():
        other = _fresh(cls, arguments)
        before = repr(other.get_params(deep=False))
        try:
            other.set_params(no_such_setting_xq=5)
        except ValueError:
            pass
        else:
            raise AssertionError("set_params(no_such_setting_xq=5) was accepted")
        assert not hasattr(other, "no_such_setting_xq"), "the key was stored"
        assert repr(other.get_params(deep=False)) == before, "settings changed"
    attempt("unknown key", unknown_key)

    params = attempt("get_params", lambda: _fresh(cls, arguments).get_params(deep=False)) or {}
    fixed = recipe.get("fixed", {})
    for key, value in params.items():
        if key in fixed:
            notes["not varied"][key] = fixed[key]
            continue
        candidates = _other_values(cls, key, value, recipe)
        for other_value in candidates:
            try:
                built = _fresh(cls, {**arguments, key: other_value})
                want = fitted(built)
            except Exception:  # noqa: BLE001 - not a valid value here: try the next
                continue

            def by_set_params():
                est = _fresh(cls, arguments).set_params(**{key: copy.deepcopy(other_value)})
                reported = est.get_params(deep=False).get(key, "<missing>")
                assert _same_setting(reported, other_value), \
                    f"get_params reports {reported!r}, not {other_value!r}"
                _same(fitted(est), want)
            attempt(f"set_params {key}", by_set_params)
            notes["varied"].append(key)
            try:
                _same(want, reference)
                notes["no effect"].append(key)
            except AssertionError:
                pass
            break
        else:
            notes["not varied"][key] = ("no valid other value found" if candidates
                                        else "no other value derived")
    return failures, notes


def _classes(modules):
    from sklearn.base import BaseEstimator
    seen = []
    for module in modules:
        for attr, cls in vars(module).items():
            if (attr.startswith("_") or not inspect.isclass(cls) or cls in seen
                    or cls.__module__ != module.__name__ or cls.__qualname__.startswith("_")):
                continue
            if issubclass(cls, BaseEstimator) or (callable(getattr(cls, "fit", None))
                                                 and callable(getattr(cls, "get_params", None))):
                seen.append(cls)
    return seen


def _child(group):
    warnings.simplefilter("ignore")
    report = {"skipped_modules": {}, "import_failures": {}, "classes": {}}
    names = _group_modules(group)
    with_jvm = sweep._jvm_available()
    modules = []
    for name in names:
        if name in sweep.SKIPPED_MODULES:
            report["skipped_modules"][name] = sweep.SKIPPED_MODULES[name]
            continue
        if name in sweep.JVM_MODULES and not with_jvm:
            report["skipped_modules"][name] = "JPype or the engine jar is missing"
            continue
        sink = io.StringIO()
        try:
            with contextlib.redirect_stdout(sink), contextlib.redirect_stderr(sink):
                modules.append(importlib.import_module(name))
        except BaseException as exc:  # noqa: BLE001 - SystemExit included
            report["import_failures"][name] = f"{type(exc).__name__}: {exc}"[:300]
    for cls in _classes(modules):
        qualname = f"{cls.__module__}.{cls.__qualname__}"
        if qualname in EXEMPT:
            report["classes"][qualname] = {"status": "exempt", "reason": EXEMPT[qualname]}
            continue
        if inspect.isabstract(cls):
            report["classes"][qualname] = {"status": "exempt",
                                           "reason": "abstract: its subclasses are checked"}
            continue
        if os.environ.get("CONTRACT_PROGRESS"):
            print(f"   start {qualname}", file=sys.stderr, flush=True)
        sink = io.StringIO()
        start = time.perf_counter()
        with contextlib.redirect_stdout(sink), contextlib.redirect_stderr(sink):
            failures, notes = _check_class(cls)
        seconds = round(time.perf_counter() - start, 2)
        if os.environ.get("CONTRACT_PROGRESS"):
            print(f"{seconds:8.2f}s {qualname}", file=sys.stderr, flush=True)
        report["classes"][qualname] = {"status": "checked", "failures": failures, "notes": notes,
                                       "seconds": seconds}
    return report


def _run(group):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(PACKAGE_DIR.parent)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
    env.setdefault("MPLBACKEND", "Agg")
    # small data: one thread per numerical library, as the groups run side by side
    env.update({name: "1" for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS",
                                       "MKL_NUM_THREADS")})
    out = subprocess.run([sys.executable, __file__, group], capture_output=True, text=True,
                         env=env, timeout=300)
    assert out.returncode == 0, f"the contract run of {group} crashed:\n{out.stderr[-3000:]}"
    return json.loads(out.stdout.strip().splitlines()[-1])


def _unexpected(qualname, failures):
    return {check: text for check, text in failures.items() if (qualname, check) not in EXEMPT_CHECKS}


@pytest.mark.parametrize("group", GROUPS)
def test_every_class_keeps_the_contract(group):
    report = _run(group)
    assert report["import_failures"] == {}
    bad = {q: _unexpected(q, c["failures"]) for q, c in report["classes"].items()
           if c["status"] == "checked"}
    assert {q: f for q, f in bad.items() if f} == {}
    # every listed class of the group's modules was found by the walk
    modules = set(_group_modules(group))
    listed = set(EXEMPT) | {q for q, _ in EXEMPT_CHECKS}
    assert {q for q in listed if q.rpartition(".")[0] in modules} <= set(report["classes"])


def test_listed_classes_exist():
    for qualname in list(EXEMPT) + [q for q, _ in EXEMPT_CHECKS] + [
            q for q in RECIPES if "." in q]:
        module, _, name = qualname.rpartition(".")
        path = PACKAGE_DIR.parent / Path(*module.split("."))
        assert path.with_suffix(".py").is_file() or (path / "__init__.py").is_file(), qualname


if __name__ == "__main__":
    result = _child(sys.argv[1])
    sys.stdout.write("\n" + json.dumps(result, default=str) + "\n")
