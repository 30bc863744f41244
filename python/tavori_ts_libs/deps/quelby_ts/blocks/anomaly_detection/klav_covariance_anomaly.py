"""
Block implementation that wraps klav.anomaly_detection.algorithms.covariance_anomaly.CovarianceAnomaly
"""
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.covariance_anomaly import (
    CovarianceAnomaly as WrappedEstimator,
)
from tavori_ts_libs.deps.quelby_core import block
from tavori_ts_libs.deps.quelby_ts.blocks.anomaly_detection.base import KLAVAnomalyDetectorMixin
from tavori_ts_libs.deps.quelby_ts.blocks.sklearn_mixins import (
    SKLearnEstimatorMixin,
    SKLearnPredictorMixin,
)

__all__ = ["CovarianceAnomaly"]


@block("926d83e9-1971-4a1b-a723-04b8d47eec12",
       "Block wrapper for klav.anomaly_detection.algorithms.covariance_anomaly.CovarianceAnomaly",
       "0.0.1")
class CovarianceAnomaly(KLAVAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__

    _WRAPPED_CLASS = WrappedEstimator
