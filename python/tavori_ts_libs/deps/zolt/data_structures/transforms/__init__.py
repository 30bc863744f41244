"""Transforms (deps.zolt.data_structures)."""
