"""Windowed forecasting estimators.

`KLAVTimeSeriesEstimator` joins lag-window transformer steps (which turn a
series matrix into window rows and their targets) to a final regressor.  It
maps the series through an optional value scheme before windowing and maps the
predictions back afterwards, keeps the last look-back rows of the training
series for later forecasts, and predicts by forecast, sliding window,
multi-step (multi-output or recursive) strategies and prediction intervals.

`FlatWindowEnsembler`, `DifferenceFlatWindowEnsembler` and
`LocalizedFlatWindowEnsembler` build their own two steps: a flattener and the
automatic ensembling regressor `BlendRegressor`.

The classes live in private modules by concern and are published here; each
reports this module as its own, the path under which saved estimators are
found when they are loaded.  Besides the four classes the module binds the
names the estimator is built from, and nothing else.
"""
# The names the estimator is built from, in this order.
import copy  # noqa: F401
from typing import List, Optional  # noqa: F401

import numpy as np  # noqa: F401
import pandas as pd  # noqa: F401
from sklearn.base import BaseEstimator  # noqa: F401
from sklearn.utils.validation import check_array  # noqa: F401
from tavori_ts_libs.klav.transformers.feature_engineering.base import TargetTransformer  # noqa: F401
from tavori_ts_libs.klav.estimators.regression.ensemble_builder import BlendRegressor  # noqa: F401
from tavori_ts_libs.klav.estimators.utils.series_prep import (  # noqa: F401
    check_model_type_is_dl,
    check_object_is_estimator,
)
from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import (  # noqa: F401
    Flatten,
    DifferenceFlatten,
    LocalizedFlatten,
    DifferenceFlattenX,
    LocalizedFlattenX,
    NormalizedFlatten,
    DifferenceNormalizedFlatten,
)
from sklearn.metrics import get_scorer  # noqa: F401
from joblib import Parallel, delayed  # noqa: F401
from multiprocessing import cpu_count  # noqa: F401
from tavori_ts_libs.klav.estimators.utils.series_prep import (  # noqa: F401
    prepare_regressor,
    get_optimized_n_jobs,
)
from tavori_ts_libs.utils.messages.messages import Messages  # noqa: F401
from tavori_ts_libs.utils.score import Score  # noqa: F401
from tavori_ts_libs.klav.estimators.utils.series_prep import get_max_lookback  # noqa: F401

# The public classes.
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators._estimator import (
    KLAVTimeSeriesEstimator,
)
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators._ensemblers import (
    FlatWindowEnsembler,
    DifferenceFlatWindowEnsembler,
    LocalizedFlatWindowEnsembler,
)

__all__ = [
    "KLAVTimeSeriesEstimator",
    "FlatWindowEnsembler",
    "DifferenceFlatWindowEnsembler",
    "LocalizedFlatWindowEnsembler",
]

for _cls in (KLAVTimeSeriesEstimator, FlatWindowEnsembler, DifferenceFlatWindowEnsembler,
             LocalizedFlatWindowEnsembler):
    _cls.__module__ = __name__

# Importing the private modules bound them here as well; they stay reachable by
# their full names (``import ...klav_estimators._value_schemes``).
for _name in ("_checks", "_step_kinds", "_value_schemes", "_prediction", "_multistep",
              "_intervals", "_estimator", "_ensemblers"):
    globals().pop(_name, None)
del _cls, _name
