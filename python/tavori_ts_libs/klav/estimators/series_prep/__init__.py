"""Series prep (klav.estimators)."""
