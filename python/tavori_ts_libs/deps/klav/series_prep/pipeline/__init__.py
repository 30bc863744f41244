"""Pipeline (deps.klav.series_prep)."""
