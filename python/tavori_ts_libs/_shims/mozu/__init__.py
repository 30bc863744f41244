"""Minimal local implementation of the operator-combinator library `mozu`."""
