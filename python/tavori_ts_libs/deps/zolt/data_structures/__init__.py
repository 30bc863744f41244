"""Data structures (deps.zolt)."""
