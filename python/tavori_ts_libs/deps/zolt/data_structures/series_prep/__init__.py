"""Series prep (deps.zolt.data_structures)."""
