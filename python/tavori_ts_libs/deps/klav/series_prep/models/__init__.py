"""Models (deps.klav.series_prep)."""
