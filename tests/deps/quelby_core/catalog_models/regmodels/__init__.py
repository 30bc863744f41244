"""Framework models for the asset registry tests; its library version is in ``lib_config``."""
from . import lib_config  # noqa: F401
