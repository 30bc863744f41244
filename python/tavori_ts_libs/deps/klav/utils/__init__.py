"""Utils (deps.klav)."""
