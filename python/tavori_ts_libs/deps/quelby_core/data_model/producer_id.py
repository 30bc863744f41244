"""Who produced a saved module: the display name and version of its class."""
from typing import NamedTuple

__all__ = ["ProducerId"]


class ProducerId(NamedTuple):
    """Immutable pair (``name``, ``version``), both texts, such as ("W flow", "0.0.1")."""

    name: str
    version: str
