"""Sklearn."""
