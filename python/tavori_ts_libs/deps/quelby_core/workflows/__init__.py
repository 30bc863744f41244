"""Workflows (deps.quelby_core)."""
