"""Utils (anomaly_detection)."""
