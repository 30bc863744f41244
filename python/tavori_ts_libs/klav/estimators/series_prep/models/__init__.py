"""Models (klav.estimators.series_prep)."""
