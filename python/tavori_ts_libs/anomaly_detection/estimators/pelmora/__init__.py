"""Pelmora (anomaly_detection.estimators)."""
