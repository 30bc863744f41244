"""Forecast detector (anomaly_detection.estimators.quelby_ts)."""
