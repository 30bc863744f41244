"""Quelby ts (anomaly_detection.estimators)."""
