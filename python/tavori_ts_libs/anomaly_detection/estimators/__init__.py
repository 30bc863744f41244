"""Estimators (anomaly_detection)."""
