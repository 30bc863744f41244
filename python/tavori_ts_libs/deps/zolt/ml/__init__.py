"""Ml (deps.zolt)."""
