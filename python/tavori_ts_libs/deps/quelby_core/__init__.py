"""Quelby core (deps)."""
