"""Forecasting methods of the toolkit."""
