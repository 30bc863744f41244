"""Augmentors (deps.quelby_ts.blocks)."""
