"""Imputers (klav)."""
