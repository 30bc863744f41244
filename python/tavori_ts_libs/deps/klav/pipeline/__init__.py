"""Pipeline (deps.klav)."""
