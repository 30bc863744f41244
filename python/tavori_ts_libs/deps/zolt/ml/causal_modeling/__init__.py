"""Causal modeling (deps.zolt.ml)."""
