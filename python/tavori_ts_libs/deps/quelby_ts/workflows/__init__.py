"""Workflows (deps.quelby_ts)."""
