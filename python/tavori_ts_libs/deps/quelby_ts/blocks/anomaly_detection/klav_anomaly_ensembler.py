"""
Block implementation that wraps klav.anomaly_detection.algorithms.anomaly_ensembler.AnomalyEnsembler
"""
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.anomaly_ensembler import (
    AnomalyEnsembler as WrappedEstimator,
)
from tavori_ts_libs.deps.quelby_core import block
from tavori_ts_libs.deps.quelby_ts.blocks.anomaly_detection.base import KLAVAnomalyDetectorMixin
from tavori_ts_libs.deps.quelby_ts.blocks.sklearn_mixins import (
    SKLearnEstimatorMixin,
    SKLearnPredictorMixin,
)

__all__ = ["AnomalyEnsembler"]


@block("711e4fa0-bbf5-4069-91df-9a7a9a25d228",
       "Block wrapper for klav.anomaly_detection.algorithms.anomaly_ensembler.AnomalyEnsembler",
       "0.0.1")
class AnomalyEnsembler(KLAVAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__

    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "AnomalyEnsembler":
        """Fit the detector on ``X`` and ``y``."""
        return super().fit(X, y)
