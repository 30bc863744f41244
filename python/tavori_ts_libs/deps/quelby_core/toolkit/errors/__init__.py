"""Errors (deps.quelby_core.toolkit)."""
