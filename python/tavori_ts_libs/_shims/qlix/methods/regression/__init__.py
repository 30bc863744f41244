"""Regression forecasters."""
