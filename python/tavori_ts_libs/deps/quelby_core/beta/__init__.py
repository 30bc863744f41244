"""Beta (deps.quelby_core)."""
