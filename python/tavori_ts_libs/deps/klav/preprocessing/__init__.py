"""Preprocessing (deps.klav)."""
