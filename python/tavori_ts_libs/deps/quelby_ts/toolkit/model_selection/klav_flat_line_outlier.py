"""
Block implementation that wraps klav.anomaly_detection.pipeline_helpers.FlatLineOutlier
"""
from tavori_ts_libs.deps.klav.anomaly_detection.pipeline_helpers import (
    FlatLineOutlier as WrappedEstimator,
)
from tavori_ts_libs.deps.quelby_ts.toolkit.model_selection.base import CrossValidator


class FlatLineOutlier(CrossValidator):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
