"""Minimal local implementation of the time-series data library's package root.

Importing it starts nothing: there is no JVM, and the C++ engine classes are
loaded on first use through the context that ``_get_context`` returns.
"""
from tavori_ts_libs.deps.zolt import forecasters
from tavori_ts_libs.deps.zolt.data_structures.context import get_or_create as _get_context

__all__ = ["forecasters"]
