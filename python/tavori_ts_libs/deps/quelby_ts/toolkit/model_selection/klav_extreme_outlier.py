"""
Block implementation that wraps klav.anomaly_detection.pipeline_helpers.ExtremeOutlier
"""
from tavori_ts_libs.deps.klav.anomaly_detection.pipeline_helpers import (
    ExtremeOutlier as WrappedEstimator,
)
from tavori_ts_libs.deps.quelby_ts.toolkit.model_selection.base import CrossValidator


class ExtremeOutlier(CrossValidator):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
