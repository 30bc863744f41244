"""Test forecasting blocks."""
