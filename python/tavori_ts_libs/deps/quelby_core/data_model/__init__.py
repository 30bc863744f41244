"""Data model (deps.quelby_core)."""
from .producer_id import ProducerId  # noqa: F401
