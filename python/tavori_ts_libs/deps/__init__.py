"""Deps."""
