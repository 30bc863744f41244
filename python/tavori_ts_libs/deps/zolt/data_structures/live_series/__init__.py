"""Live series (deps.zolt.data_structures)."""
