"""Ml (deps.zolt.data_structures)."""
