"""Forecasting (deps.zolt.data_structures)."""
