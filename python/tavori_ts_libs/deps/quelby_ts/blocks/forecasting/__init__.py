"""Forecasting (deps.quelby_ts.blocks)."""
