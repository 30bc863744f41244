"""
Block implementation that wraps klav.anomaly_detection.algorithms.oob.OOB
"""
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.oob import OOB as WrappedEstimator
from tavori_ts_libs.deps.quelby_core import block
from tavori_ts_libs.deps.quelby_ts.blocks.anomaly_detection.base import KLAVAnomalyDetectorMixin
from tavori_ts_libs.deps.quelby_ts.blocks.sklearn_mixins import (
    SKLearnEstimatorMixin,
    SKLearnPredictorMixin,
)

__all__ = ["OOB"]


@block("899d75f8-f096-4fc5-9da5-f0e53dd838c7",
       "Block wrapper for klav.anomaly_detection.algorithms.oob.OOB",
       "0.0.1")
class OOB(KLAVAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__

    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "OOB":
        """Fit the detector on ``X`` and ``y``."""
        return super().fit(X, y)
