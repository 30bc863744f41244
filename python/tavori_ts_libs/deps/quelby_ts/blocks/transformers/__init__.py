"""Transformers (deps.quelby_ts.blocks)."""
