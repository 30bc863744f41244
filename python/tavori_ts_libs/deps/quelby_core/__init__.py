"""Quelby core (deps)."""
from .module import ModuleBase  # noqa: F401
from .registration import MODULE_REGISTRY, block  # noqa: F401
