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
found when they are loaded.
"""
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators._ensemblers import (
    DifferenceFlatWindowEnsembler,
    FlatWindowEnsembler,
    LocalizedFlatWindowEnsembler,
)
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators._estimator import (
    KLAVTimeSeriesEstimator,
)
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators._value_schemes import (  # noqa: F401
    _get_inv_log_transform,
    _get_log_transform,
    anscombe_fun,
    fisher_fun,
    reci_fun,
    sqrt_fun,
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
del _cls
