"""Klav."""
