"""Quelby core (deps)."""
from .module import ModuleBase  # noqa: F401
from .root import MODULE_REGISTRY, block, load, __getattr__  # noqa: F401,E402
