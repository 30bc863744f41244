"""Algorithms (deps.klav.anomaly_detection)."""
