"""Label querying (deps.klav)."""
