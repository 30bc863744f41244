"""Anomaly detection (deps.quelby_ts.workflows)."""
