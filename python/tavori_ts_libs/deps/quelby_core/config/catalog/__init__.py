"""Catalog (deps.quelby_core.config)."""
