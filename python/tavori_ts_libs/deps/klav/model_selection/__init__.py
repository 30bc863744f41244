"""Model selection (deps.klav)."""
