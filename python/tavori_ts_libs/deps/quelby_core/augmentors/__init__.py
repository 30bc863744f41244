"""Augmentors of the framework: objects that make altered copies of records."""
from .base import AugmentorBase

__all__ = ["AugmentorBase"]
