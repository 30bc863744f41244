"""Pelmora."""
