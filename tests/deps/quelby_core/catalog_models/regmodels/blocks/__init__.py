"""Test blocks."""
