"""Anomaly-detector blocks (deps.quelby_ts.blocks)."""
from tavori_ts_libs.deps.quelby_ts.blocks.anomaly_detection.klav_kde import KDE
from tavori_ts_libs.deps.quelby_ts.blocks.anomaly_detection.klav_lof_nearest_neighbor import (
    LOFNearestNeighborAnomalyModel,
)
from tavori_ts_libs.deps.quelby_ts.blocks.anomaly_detection.klav_spad import SPAD
from tavori_ts_libs.deps.quelby_ts.blocks.anomaly_detection.klav_extended_isolation_forest import (
    ExtendedIsolationForest,
)
from tavori_ts_libs.deps.quelby_ts.blocks.anomaly_detection.klav_oob import OOB
from tavori_ts_libs.deps.quelby_ts.blocks.anomaly_detection.klav_anomaly_ensembler import (
    AnomalyEnsembler,
)
from tavori_ts_libs.deps.quelby_ts.blocks.anomaly_detection.klav_covariance_anomaly import (
    CovarianceAnomaly,
)

__all__ = [
    "AnomalyEnsembler",
    "CovarianceAnomaly",
    "ExtendedIsolationForest",
    "KDE",
    "LOFNearestNeighborAnomalyModel",
    "OOB",
    "SPAD",
]
