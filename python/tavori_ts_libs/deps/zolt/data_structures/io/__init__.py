"""Io (deps.zolt.data_structures)."""
