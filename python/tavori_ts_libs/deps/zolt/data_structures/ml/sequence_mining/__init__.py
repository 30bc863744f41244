"""Sequence mining (deps.zolt.data_structures.ml)."""
