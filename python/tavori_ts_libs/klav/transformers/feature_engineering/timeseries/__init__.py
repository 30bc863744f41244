"""Timeseries (klav.transformers.feature_engineering)."""
