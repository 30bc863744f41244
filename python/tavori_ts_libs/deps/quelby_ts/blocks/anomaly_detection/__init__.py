"""Anomaly detection (deps.quelby_ts.blocks)."""
