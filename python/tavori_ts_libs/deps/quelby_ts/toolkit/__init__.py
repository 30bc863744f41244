"""Toolkit (deps.quelby_ts)."""
