"""Zolt (deps)."""
