"""Feature engineering (deps.klav)."""
