"""
Block implementation that wraps klav.anomaly_detection.algorithms.kde.KDE
"""
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.kde import KDE as WrappedEstimator
from tavori_ts_libs.deps.quelby_core import block
from tavori_ts_libs.deps.quelby_ts.blocks.anomaly_detection.base import KLAVAnomalyDetectorMixin
from tavori_ts_libs.deps.quelby_ts.blocks.sklearn_mixins import (
    SKLearnEstimatorMixin,
    SKLearnPredictorMixin,
)

__all__ = ["KDE"]


@block("24b2407e-0d21-474b-9582-87a57daf5f9a",
       "Block wrapper for klav.anomaly_detection.algorithms.kde.KDE",
       "0.0.1")
class KDE(KLAVAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__

    _WRAPPED_CLASS = WrappedEstimator

    def fit(self, X, y=None) -> "KDE":
        """Fit the detector on ``X``; ``y`` is accepted and not passed on."""
        return super().fit(X)
