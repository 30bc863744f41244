"""Quelby core (deps)."""
from tavori_ts_libs.deps.quelby_core.registration import MODULE_REGISTRY, block  # noqa: E402,F401
