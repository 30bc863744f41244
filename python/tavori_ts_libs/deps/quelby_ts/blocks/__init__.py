"""Blocks (deps.quelby_ts)."""
