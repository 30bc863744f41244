"""Toolkit (deps.quelby_core)."""
