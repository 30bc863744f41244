"""Preprocessing (klav.transformers)."""
