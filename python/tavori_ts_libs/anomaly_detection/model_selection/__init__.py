"""Model selection (anomaly_detection)."""
