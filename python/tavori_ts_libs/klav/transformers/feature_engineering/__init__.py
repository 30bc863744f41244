"""Feature engineering (klav.transformers)."""
