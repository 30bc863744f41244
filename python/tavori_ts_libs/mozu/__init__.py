"""Mozu."""
