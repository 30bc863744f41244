"""Data model (deps.quelby_core)."""
