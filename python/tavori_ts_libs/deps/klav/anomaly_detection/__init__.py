"""Anomaly detection (deps.klav)."""
