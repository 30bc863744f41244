"""Observations (deps.zolt.data_structures)."""
