"""Transformers (klav)."""
