"""Utils (deps.klav.series_prep)."""
