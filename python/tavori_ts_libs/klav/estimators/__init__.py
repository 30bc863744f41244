"""Estimators (klav)."""
