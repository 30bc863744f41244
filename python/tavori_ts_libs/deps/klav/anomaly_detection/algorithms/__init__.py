"""Anomaly-detection algorithms (deps.klav.anomaly_detection): detectors whose
``fit`` returns the detector and whose ``predict`` gives an anomaly score per
row, higher for more anomalous rows."""
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms._lof_nearest_neighbor import (
    LOFNearestNeighborAnomalyModel,
)

__all__ = ["LOFNearestNeighborAnomalyModel"]
