"""Series prep (deps.klav)."""
