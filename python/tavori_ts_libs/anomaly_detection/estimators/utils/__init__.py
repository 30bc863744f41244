"""Utils (anomaly_detection.estimators)."""
