"""Algorithms (deps.zolt.ml.causal_modeling)."""
