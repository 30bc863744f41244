"""Catalog (deps.quelby_core.beta)."""
from .commit_record import CommitRecord  # noqa: F401
