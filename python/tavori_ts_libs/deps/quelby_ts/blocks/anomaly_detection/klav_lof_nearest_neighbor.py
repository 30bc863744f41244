"""
Block implementation that wraps klav.anomaly_detection.algorithms.LOFNearestNeighborAnomalyModel
"""
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms import (
    LOFNearestNeighborAnomalyModel as WrappedEstimator,
)
from tavori_ts_libs.deps.quelby_core import block
from tavori_ts_libs.deps.quelby_ts.blocks.anomaly_detection.base import KLAVAnomalyDetectorMixin
from tavori_ts_libs.deps.quelby_ts.blocks.sklearn_mixins import (
    SKLearnEstimatorMixin,
    SKLearnPredictorMixin,
)

__all__ = ["LOFNearestNeighborAnomalyModel"]


@block("6649b473-0e5a-40cd-be0c-ff7370a2ef35",
       "Block wrapper for klav.anomaly_detection.algorithms.LOFNearestNeighborAnomalyModel",
       "0.0.1")
class LOFNearestNeighborAnomalyModel(KLAVAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__

    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "LOFNearestNeighborAnomalyModel":
        """Fit the detector on ``X`` and ``y``."""
        return super().fit(X, y)
