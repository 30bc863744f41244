"""Utils (klav.estimators)."""
