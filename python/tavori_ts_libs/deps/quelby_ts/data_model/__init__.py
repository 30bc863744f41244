"""Data model (deps.quelby_ts)."""
