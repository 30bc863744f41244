"""Functions (deps.zolt)."""
