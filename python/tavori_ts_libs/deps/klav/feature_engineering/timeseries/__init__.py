"""Timeseries (deps.klav.feature_engineering)."""
