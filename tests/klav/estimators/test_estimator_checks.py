"""scikit-learn's estimator checks, run one by one on every public estimator
family of the estimator modules.

The checks that assume rows are independent samples, or that contradict the
behaviour these estimators are built to have, are listed with the reason;
every other check must pass.
"""
import warnings

import pytest
from sklearn.linear_model import LinearRegression
from sklearn.utils.estimator_checks import check_estimator

from tavori_ts_libs.klav.estimators.regression.ensemble_builder import BlendRegressor
from tavori_ts_libs.klav.estimators.regression.stacked_fit import StackRegressor
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import (
    DifferenceFlatWindowEnsembler,
    FlatWindowEnsembler,
    KLAVTimeSeriesEstimator,
    LocalizedFlatWindowEnsembler,
)
from tavori_ts_libs.klav.joint_optimizers.auto.auto_regression import AutoRegression
from tavori_ts_libs.klav.joint_optimizers.utils.regression_dag import Candidate
from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import Flatten

# Searches that finish in a fraction of a second; two ensemble copies so that
# the prediction intervals the checks call exist.
_QUICK = dict(total_execution_time=0.002, execution_time_per_pipeline=0.001,
              n_leaders_for_ensemble=1, n_estimators_for_pred_interval=2,
              execution_platform="single_node_random_search")


def _blend():
    # a search object of the caller's own, seeded, so that the resampled
    # ensemble copies (and so the idempotence checks) repeat
    return BlendRegressor(stages=[[Candidate("linear", LinearRegression())]], cv=2,
                          auto_regression=AutoRegression(random_state=0), **_QUICK)


def _ensembler(cls):
    # keeps the bound single-candidate regressor (init_time_optimization): a
    # search over the ensembler's stages cut short by its budget would make the
    # idempotence checks depend on the machine's load
    return cls([0], [0], 2, 1, dag_granularity="tiny", n_jobs=1, init_time_optimization=True,
               estimator=_blend(), **_QUICK)


_WINDOWED = {
    # the constructors and fit keep the attributes the estimators document
    "check_no_attributes_set_in_init": "the constructor sets the scorer, the step map and "
                                       "the bookkeeping attributes the estimator documents",
    "check_dont_overwrite_parameters": "fit binds transformer_steps, estimator and the "
                                       "default splitter cv (and rebuilds an ensembler's steps)",
    "check_estimators_overwrite_params": "fit fits the steps in place and binds the "
                                         "reported final regressor, as a pipeline does",
    "check_set_params": "set_params stores deep copies of the values it is given",
    "check_parameters_default_constructible": "the column roles (and an ensembler's window "
                                              "settings) have no default",
    # rows are time steps in order, not independent samples
    "check_methods_sample_order_invariance": "predict forecasts the steps after the last "
                                             "window; row order defines the windows",
    "check_methods_subset_invariance": "a forecast reads the window before it, not one row",
    "check_fit2d_1sample": "one row holds no window; refused with catalogue message "
                           "TAVORITSLIBS0029E",
    "check_estimators_empty_data_messages": "an empty series holds no window; refused with "
                                            "catalogue message TAVORITSLIBS0029E",
    "check_estimators_nan_inf": "missing values are refused with catalogue message "
                                "TAVORITSLIBS0067E; infinite values are series values",
    "check_fit1d": "a 1-D input is one series",
    "check_fit2d_predict1d": "a 1-D input is one series",
}

_BLEND = {
    "check_no_attributes_set_in_init": "the constructor builds the pipeline search, which "
                                       "is also reported as the parameter auto_regression",
    "check_estimators_overwrite_params": "the search object given as auto_regression is the "
                                         "one fitted",
    "check_regressors_no_decision_function": "predict_proba gives prediction intervals",
    "check_estimator_sparse_data": "predict_proba gives (lower, upper) intervals, not class "
                                   "probabilities",
    "check_supervised_y_2d": "a 2-D target is a multi-output target of the search",
}

_STACK = {
    "check_parameters_default_constructible": "the base models and the meta model have no "
                                              "default",
    "check_supervised_y_2d": "y reaches the base and meta models as given; whether a column "
                             "target is raveled is theirs to decide",
    "check_regressor_data_not_an_array": "X is joined to the meta features by numpy's hstack "
                                         "as given, which an array-like that refuses numpy's "
                                         "array functions refuses too",
}

FAMILIES = {
    "KLAVTimeSeriesEstimator": (
        lambda: KLAVTimeSeriesEstimator([("w", Flatten([0], [0], lookback_win=2)),
                                         ("r", _blend())], [0], [0], lookback_win=2),
        _WINDOWED),
    "FlatWindowEnsembler": (lambda: _ensembler(FlatWindowEnsembler), _WINDOWED),
    "DifferenceFlatWindowEnsembler": (lambda: _ensembler(DifferenceFlatWindowEnsembler),
                                      _WINDOWED),
    "LocalizedFlatWindowEnsembler": (lambda: _ensembler(LocalizedFlatWindowEnsembler),
                                     _WINDOWED),
    "BlendRegressor": (_blend, _BLEND),
    "StackRegressor": (lambda: StackRegressor([LinearRegression()], LinearRegression()),
                       _STACK),
}


def _check_name(check):
    return getattr(check, "func", check).__name__


def _cases():
    cases = []
    for family, (make, _) in FAMILIES.items():
        seen = {}
        for _, check in check_estimator(make(), generate_only=True):
            name = _check_name(check)
            seen[name] = seen.get(name, 0) + 1
            cases.append(pytest.param(family, name, seen[name] - 1,
                                      id=f"{family}-{name}-{seen[name] - 1}"))
    return cases


CASES = _cases()


def test_every_listed_check_exists():
    names = {case.values[1] for case in CASES}
    for _, not_applicable in FAMILIES.values():
        assert set(not_applicable) <= names


@pytest.mark.parametrize("family, check_name, occurrence", CASES)
def test_estimator_check(family, check_name, occurrence):
    make, not_applicable = FAMILIES[family]
    if check_name in not_applicable:
        pytest.skip(not_applicable[check_name])
    checks = [(est, check) for est, check in check_estimator(make(), generate_only=True)
              if _check_name(check) == check_name]
    estimator, check = checks[occurrence]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        check(estimator)
