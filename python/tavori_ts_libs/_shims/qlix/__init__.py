"""Forecasting toolkit: forecasters of series columns (linear regression, L2F)."""
