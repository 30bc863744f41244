"""Lag-window transformers.

`TimeTensorTransformer` cuts a series matrix (rows are time steps in time order,
columns are series) into look-back windows, the target rows that follow each
window and the rows of look-ahead columns over the same horizon; `Flatten` turns
every window into one regression row.  The cutting itself is done by the C++
gather of ``tavori_ts_libs._native.window``: each block is a list of taps (a row
offset from the window position and a column) gathered for every window in one
pass, keeping the element type of the data.

The per-series flatteners (`LocalizedFlatten`, `NormalizedFlatten`,
`DifferenceFlatten`, `DifferenceNormalizedFlatten`) give one regression row per
window and series, window by window and series by series; the ones that change
values build their rows, targets and per-row statistics in one pass of
``_native.window.series_rows`` and invert predictions with the statistics of
their latest ``transform`` (or, through their stateless pair, with statistics
the caller carries).  The exogenous flatteners (`LocalizedFlattenX`,
`DifferenceFlattenX`, `NormalizedFlattenX`) join such rows of the target series
to the flattened window of the other feature columns, or to the look-ahead
values over the horizon.

The window feature extractors (`WaveletFeatures`, `FFTFeatures`,
`SummaryStatistics`, `AdvancedSummaryStatistics`, `HigherOrderStatistics`,
`TimeSeriesFeatureUnion`, `customTimeSeriesFeatures`, `RandomTimeSeriesFeatures`)
summarise every window into one row of named features: functions of the window
feature function map `mapper` and pandas aggregations, applied to each window
column.  Built-in features are computed for all windows at once by
``tavori_ts_libs._native.features``; a caller's own mapper (assigned to this
module's ``mapper``) or feature row builder runs once per window as a joblib
task.  `RandomTimeTensorTransformer` cuts windows at randomly drawn window ends
for training.

The classes live in private modules by concern (``_windows``, ``_flatteners``,
``_exogenous``, ``_features``, ``_random``, with the shared ``_gather`` and
``_checks``); every public class names this module as its own, so pickles
refer to this path only.
"""
from tavori_ts_libs.klav.transformers.feature_engineering.timeseries.function_map import mapper

from ._exogenous import DifferenceFlattenX, LocalizedFlattenX, NormalizedFlattenX
from ._features import (
    FUNC_LIST_ASS,
    FUNC_LIST_FFT,
    FUNC_LIST_HOF,
    FUNC_LIST_UNION,
    FUNC_LIST_WT,
    PD_FUNC_LIST_HOF,
    PD_FUNC_LIST_SS,
    PD_FUNC_LIST_UNION,
    AdvancedSummaryStatistics,
    FFTFeatures,
    HigherOrderStatistics,
    SummaryStatistics,
    TimeSeriesFeatureUnion,
    WaveletFeatures,
    customTimeSeriesFeatures,
)
from ._flatteners import (
    DifferenceFlatten,
    DifferenceNormalizedFlatten,
    LocalizedFlatten,
    NormalizedFlatten,
)
from ._random import RandomTimeSeriesFeatures, RandomTimeTensorTransformer
from ._windows import Flatten, TimeTensorTransformer

__all__ = [
    "TimeTensorTransformer", "Flatten",
    "LocalizedFlatten", "NormalizedFlatten", "DifferenceFlatten", "DifferenceNormalizedFlatten",
    "LocalizedFlattenX", "DifferenceFlattenX", "NormalizedFlattenX",
    "WaveletFeatures", "FFTFeatures", "SummaryStatistics", "AdvancedSummaryStatistics",
    "HigherOrderStatistics", "TimeSeriesFeatureUnion", "customTimeSeriesFeatures",
    "RandomTimeTensorTransformer", "RandomTimeSeriesFeatures",
    "PD_FUNC_LIST_SS", "FUNC_LIST_ASS", "FUNC_LIST_WT", "FUNC_LIST_FFT", "FUNC_LIST_HOF",
    "PD_FUNC_LIST_HOF", "FUNC_LIST_UNION", "PD_FUNC_LIST_UNION", "mapper",
]

# Pickles and reprs name the public module, whichever private module holds the
# class, so that objects saved before the split (and after) load by this path.
for _name in __all__:
    _obj = globals()[_name]
    if isinstance(_obj, type):
        _obj.__module__ = __name__
del _name, _obj
