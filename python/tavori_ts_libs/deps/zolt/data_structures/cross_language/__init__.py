"""Cross language (deps.zolt.data_structures)."""
