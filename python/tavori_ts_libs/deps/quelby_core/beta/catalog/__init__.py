"""Catalog (deps.quelby_core.beta)."""
from .commit_record import CommitRecord  # noqa: F401
from .repository import Repository  # noqa: F401
