"""Remotes (deps.quelby_core.beta)."""
