"""
Block implementation that wraps klav.anomaly_detection.algorithms.extended_isolation_forest.ExtendedIsolationForest
"""
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.extended_isolation_forest import (
    ExtendedIsolationForest as WrappedEstimator,
)
from tavori_ts_libs.deps.quelby_core import block
from tavori_ts_libs.deps.quelby_ts.blocks.anomaly_detection.base import KLAVAnomalyDetectorMixin
from tavori_ts_libs.deps.quelby_ts.blocks.sklearn_mixins import (
    SKLearnEstimatorMixin,
    SKLearnPredictorMixin,
)

__all__ = ["ExtendedIsolationForest"]


@block("0373b6d5-45fb-45c8-b6a1-a470747ea7b5",
       "Block wrapper for klav.anomaly_detection.algorithms.extended_isolation_forest.ExtendedIsolationForest",
       "0.0.1")
class ExtendedIsolationForest(KLAVAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__

    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "ExtendedIsolationForest":
        """Fit the detector on ``X`` and ``y``."""
        return super().fit(X, y)
