"""Performance (deps.quelby_core.toolkit)."""
