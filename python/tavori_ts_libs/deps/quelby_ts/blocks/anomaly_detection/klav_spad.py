"""
Block implementation that wraps klav.anomaly_detection.algorithms.spad.SPAD
"""
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.spad import SPAD as WrappedEstimator
from tavori_ts_libs.deps.quelby_core import block
from tavori_ts_libs.deps.quelby_ts.blocks.anomaly_detection.base import KLAVAnomalyDetectorMixin
from tavori_ts_libs.deps.quelby_ts.blocks.sklearn_mixins import (
    SKLearnEstimatorMixin,
    SKLearnPredictorMixin,
)

__all__ = ["SPAD"]


@block("21a5ee6b-b96c-4d8d-a800-70013f3cc76d",
       "Block wrapper for klav.anomaly_detection.algorithms.spad.SPAD",
       "0.0.1")
class SPAD(KLAVAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__

    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "SPAD":
        """Fit the detector on ``X`` and ``y``."""
        return super().fit(X, y)
