"""Catalog (deps.quelby_core.beta)."""
