"""Streams (deps.quelby_core.data_model)."""
