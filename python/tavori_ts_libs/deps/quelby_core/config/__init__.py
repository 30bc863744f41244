"""Config (deps.quelby_core)."""
