"""Klav (deps)."""
