"""Quelby core (deps)."""
from .module import ModuleBase  # noqa: F401
