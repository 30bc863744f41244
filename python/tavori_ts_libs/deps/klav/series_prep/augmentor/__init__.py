"""Augmentor (deps.klav.series_prep)."""
