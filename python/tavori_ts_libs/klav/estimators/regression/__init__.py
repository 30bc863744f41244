"""Regression (klav.estimators)."""
