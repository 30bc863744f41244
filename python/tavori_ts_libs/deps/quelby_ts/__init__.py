"""Quelby ts (deps)."""
